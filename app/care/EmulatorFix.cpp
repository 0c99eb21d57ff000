/*
 * Builds one of two layouts, chosen once in the constructor and kept for the widget's life. The
 * install layout holds no progress of its own: a click goes straight to the model, and the model's
 * change signal brings refresh() back to redraw from it. The command layout is static apart from
 * its Copy button.
 */
#include "app/care/EmulatorFix.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/AppModel.h"
#include "app/shell/SmallViews.h"
#include "core/care/RosettaStatus.h"

namespace lh {

EmulatorFix::EmulatorFix(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("emulatorFix"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  if (AppModel::canInstallRosetta()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    install_ = new QPushButton(this);
    install_->setObjectName(QStringLiteral("emulatorInstall"));
    connect(install_, &QPushButton::clicked, &model_, &AppModel::installRosetta);
    row->addWidget(install_);
    status_ = styledLabel({}, TextStyle::caption, this, true);
    status_->setObjectName(QStringLiteral("emulatorInstallStatus"));
    row->addWidget(status_, 1);
    column->addLayout(row);
    // Connected only in this branch, because refresh() uses install_ and status_ unchecked and
    // both stay null in the other layout.
    connect(&model_, &AppModel::rosettaChanged, this, &EmulatorFix::refresh);
    // The button has no text until this first call, which also picks up an install already
    // running.
    refresh();
    return;
  }
  column->addWidget(styledLabel(tr("Run this in a terminal while the computer is online:"),
                                TextStyle::callout, this, true));
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  auto* command = new QLabel(QString::fromStdString(RosettaStatus::installCommandLine()), this);
  command->setObjectName(QStringLiteral("emulatorCommand"));
  command->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  command->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(command);
  copy_ = new QPushButton(tr("Copy"), this);
  copy_->setObjectName(QStringLiteral("emulatorCopy"));
  // Copies the label's own text, so the clipboard matches the command on screen.
  connect(copy_, &QPushButton::clicked, this, [this, command] {
    QGuiApplication::clipboard()->setText(command->text());
    copy_->setText(tr("Copied"));
  });
  row->addWidget(copy_);
  row->addStretch(1);
  column->addLayout(row);
}

void EmulatorFix::refresh() {
  const bool installing = model_.installingRosetta();
  install_->setText(installing ? tr("Installing…") : tr("Install Emulator…"));
  // Disabled during an install so a second click cannot request another.
  install_->setEnabled(!installing);
  status_->setText(QString::fromStdString(model_.rosettaInstallStatus()));
  status_->setVisible(installing);
}

}  // namespace lh
