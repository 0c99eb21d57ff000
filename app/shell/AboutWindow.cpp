/*
 * Builds the whole window in its constructor; afterwards only the two buttons do anything. The
 * version text and whether the update button is enabled are read once, so a later change does not
 * show in a window already made. Both buttons work through the model, which must outlive the
 * window.
 */
#include "app/shell/AboutWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/AppModel.h"
#include "app/shell/Icons.h"
#include "app/shell/SmallViews.h"
#include "app/updates/AppUpdateCheck.h"
#include "core/storage/Config.h"

namespace lh {

#ifndef LH_BUILD_NUMBER
// The value must be a quoted string, because versionLine() passes it to QStringLiteral.
#define LH_BUILD_NUMBER ""
#endif

QString AboutWindow::versionLine() {
  // The build number is the build's own setting (LH_BUILD_NUMBER); a build without one is 1.
  const QString build = QStringLiteral(LH_BUILD_NUMBER);
  // Both values go in with one call, so a percent sign in the first is not taken for a
  // placeholder. Version 0.1.0 with build 57 gives "Version 0.1.0 (57)".
  return tr("Version %1 (%2)")
      .arg(QString::fromStdString(Config::appVersion()), build.isEmpty() ? QStringLiteral("1") : build);
}

// The flags replace the default title bar buttons: there is a title and a close button, but none
// to minimise or maximise.
AboutWindow::AboutWindow(AppModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      model_(model) {
  setObjectName("aboutWindow");
  setWindowTitle(tr("About Larkspurhold"));
  // Closing only hides the window, so a pointer to it stays valid and it can be shown again.
  setAttribute(Qt::WA_DeleteOnClose, false);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(24, 24, 24, 24);
  row->setSpacing(22);
  // The window takes the size its contents ask for and cannot be resized by the user.
  row->setSizeConstraint(QLayout::SetFixedSize);

  auto* appImage = new QLabel(this);
  appImage->setPixmap(appIcon().pixmap(QSize(96, 96)));
  appImage->setFixedSize(96, 96);
  row->addWidget(appImage, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(8);
  row->addLayout(column);

  auto* name = new QLabel(QStringLiteral("Larkspurhold"), this);
  QFont nameFont = textFont(TextStyle::title);
  nameFont.setWeight(QFont::Bold);
  name->setFont(nameFont);
  column->addWidget(name);

  auto* version = new QLabel(versionLine(), this);
  version->setObjectName("aboutVersion");
  setTextColor(version, secondaryColor(palette()));
  version->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(version);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 4, 0, 0);
  auto* updates = new QPushButton(tr("Check for App Updates…"), this);
  updates->setObjectName("aboutCheckForUpdates");
  updates->setEnabled(model_.canCheckForAppUpdates());
  connect(updates, &QPushButton::clicked, this, [this] { checkForAppUpdates(model_, this); });
  // A doubled ampersand shows as one; a single one would mark a keyboard shortcut.
  auto* credits = new QPushButton(tr("Licenses && Credits"), this);
  credits->setObjectName("aboutLicenses");
  buttons->addWidget(updates);
  buttons->addWidget(credits);
  buttons->addStretch(1);
  column->addLayout(buttons);
  connect(credits, &QPushButton::clicked, this, [this] {
    model_.setSection(Section::settings);
    model_.setSettingsTab(SettingsTab::about);
    close();
  });

  // A licence's name is kept on one line (no-break spaces and hyphen): "CC BY-" at a line's end
  // reads as a fragment.
  auto* creditsLine = new QLabel(
      tr("Copyright © the Larkspurhold contributors. Wikipedia content CC\u00A0BY\u2011SA\u00A04.0. "
         "Map data © OpenStreetMap contributors."),
      this);
  creditsLine->setObjectName("aboutCredits");
  creditsLine->setWordWrap(true);
  creditsLine->setFont(textFont(TextStyle::caption2));
  setTextColor(creditsLine, tertiaryColor(palette()));
  column->addWidget(creditsLine);

  // The row is 520 wide; the column takes what the icon and the margins leave.
  const int columnWidth = 520 - 24 * 2 - 96 - 22;
  // That is 520 - 48 - 96 - 22 = 354. The margins, icon size and spacing are repeated from above,
  // so change them together. The fixed width tells the wrapped text where to break.
  creditsLine->setFixedWidth(columnWidth);
}

}  // namespace lh
