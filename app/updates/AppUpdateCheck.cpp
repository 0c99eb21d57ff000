/*
 * Starts the system's update check and turns its result into a message box or an opened software
 * centre. The work after checkForUpdates() happens in a callback, which picks the wording by the
 * kind of result. Both the package manager result and a software centre that does not open end in
 * showPackageManagerCommand().
 */
#include "app/updates/AppUpdateCheck.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "app/shell/AppModel.h"

namespace lh {

namespace {

void showMessage(QWidget* parent, const QString& title, const QString& text,
                 const QString& details = {}) {
  // Made on the heap because open() returns at once; WA_DeleteOnClose frees the box when the user
  // closes it.
  auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
  box->setObjectName(QStringLiteral("appUpdateMessage"));
  box->setInformativeText(details);
  // The command is meant to be copied into a terminal.
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void showPackageManagerCommand(QWidget* parent, const std::string& reason) {
  QString details = QString::fromUtf8(Updater::packageManagerCommand.data(),
                                      static_cast<int>(Updater::packageManagerCommand.size()));
  // A reason goes above the command, separated by a blank line; without one the command stands
  // alone.
  if (!reason.empty()) {
    details = QObject::tr("The system's software updater could not check: %1")
                  .arg(QString::fromStdString(reason)) +
              "\n\n" + details;
  }
  showMessage(parent, QObject::tr("Update Larkspurhold"),
              QObject::tr("Update Larkspurhold with the system's package manager:"), details);
}

}  // namespace

void checkForAppUpdates(AppModel& model, QWidget* parent) {
  if (!model.canCheckForAppUpdates()) return;
  // The widget may be destroyed before the result arrives. The pointer is then null and the
  // message appears without a parent.
  QPointer<QWidget> owner(parent);
  model.updater().checkForUpdates([owner](AppUpdateResult result) {
    QWidget* parent = owner.data();
    switch (result.kind) {
      case AppUpdateResult::Kind::newerOffered:
        return showMessage(parent, QObject::tr("App Update Available"),
                           QObject::tr("Larkspurhold %1 is available.")
                               .arg(QString::fromStdString(result.version)),
                           QObject::tr("The system's software updater installs it with the "
                                       "other updates of this computer."));
      case AppUpdateResult::Kind::upToDate:
        return showMessage(parent, QObject::tr("Larkspurhold Is Up to Date"),
                           QObject::tr("No newer version of Larkspurhold is offered."));
      case AppUpdateResult::Kind::openSoftwareCentre:
        // openUrl() returns false when the address could not be opened, and only then is the
        // command shown.
        if (QDesktopServices::openUrl(QUrl(QString::fromStdString(result.address)))) return;
        return showPackageManagerCommand(parent, {});
      case AppUpdateResult::Kind::updateWithPackageManager:
        return showPackageManagerCommand(parent, result.reason);
    }
  });
}

}  // namespace lh
