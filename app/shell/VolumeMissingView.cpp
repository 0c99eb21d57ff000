/*
 * Builds a column of drive picture, title, path text and two buttons, then keeps two parts of it
 * current: the path text follows the model's libraryChanged, the notice rows its bannersChanged.
 * Both buttons first ask through a replaceable dialog function, and a cancelled dialog changes
 * nothing. Locating then checks the folder, opens it in the model and starts the library services,
 * in that order; starting anew hands over to the model at once.
 */
#include "app/shell/VolumeMissingView.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/shell/AppModel.h"
#include "app/shell/Icons.h"
#include "app/shell/SmallViews.h"
#include "core/storage/LibraryLayout.h"

namespace lh {
namespace {

std::optional<std::filesystem::path> askForLibraryFolder(QWidget* parent) {
  return askForFolder(parent, QObject::tr("Locate Library"),
                      QObject::tr("Choose the Larkspurhold Library folder."), QObject::tr("Open"));
}

bool askToStartNew(QWidget* parent) {
  return confirmAlert(parent, QObject::tr("Start a new library?"),
                      QObject::tr("The current library on the disconnected drive is left "
                                  "untouched; you can switch back to it later from Settings."),
                      QObject::tr("Start New"));
}

}  // namespace

VolumeMissingView::VolumeMissingView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      chooseFolder(askForLibraryFolder),
      confirmStartNew(askToStartNew),
      model_(model) {
  setObjectName("volumeMissingView");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(40, 40, 40, 40);
  outer->addStretch(1);
  auto* column = new QVBoxLayout;
  column->setSpacing(18);
  outer->addLayout(column);
  outer->addStretch(1);

  auto* drive = new QLabel(this);
  drive->setPixmap(
      icon("externaldrive.badge.questionmark", secondaryColor(palette())).pixmap(QSize(64, 64)));
  drive->setFixedSize(64, 64);
  auto* fade = new QGraphicsOpacityEffect(drive);
  drive->setGraphicsEffect(fade);
  // A slow pulse says the app is waiting, not stuck.
  pulse_ = new QVariantAnimation(this);
  // Start and end are equal, so the endless loop has no jump: opacity falls from 1.0 to 0.35 at
  // 1000 ms and is back at 1.0 at 2000 ms, passing 0.675 at 500 ms.
  pulse_->setStartValue(1.0);
  pulse_->setKeyValueAt(0.5, 0.35);
  pulse_->setEndValue(1.0);
  pulse_->setDuration(2000);
  pulse_->setLoopCount(-1);
  // The effect is the connection's context object, so the connection ends with it and the lambda
  // cannot run on a deleted effect.
  connect(pulse_, &QVariantAnimation::valueChanged, fade,
          [fade](const QVariant& value) { fade->setOpacity(value.toDouble()); });
  column->addWidget(drive, 0, Qt::AlignHCenter);

  auto* title = new QLabel(tr("Waiting for your library drive"), this);
  QFont titleFont = textFont(TextStyle::title);
  titleFont.setWeight(QFont::Bold);
  title->setFont(titleFont);
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title, 0, Qt::AlignHCenter);

  paragraph_ = new QLabel(this);
  paragraph_->setObjectName("volumeMissingPath");
  paragraph_->setWordWrap(true);
  paragraph_->setAlignment(Qt::AlignHCenter);
  // A folder name may hold characters that look like markup; as plain text they show as they are.
  paragraph_->setTextFormat(Qt::PlainText);
  paragraph_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextColor(paragraph_, secondaryColor(palette()));
  column->addWidget(paragraph_, 0, Qt::AlignHCenter);

  auto* buttons = new QHBoxLayout;
  auto* locate = new QPushButton(tr("Locate the Library…"), this);
  locate->setObjectName("locateLibraryButton");
  auto* startNew = new QPushButton(tr("Start a New Library…"), this);
  startNew->setObjectName("startNewLibraryButton");
  buttons->addStretch(1);
  buttons->addWidget(locate);
  buttons->addWidget(startNew);
  buttons->addStretch(1);
  column->addLayout(buttons);
  connect(locate, &QPushButton::clicked, this, &VolumeMissingView::locateLibrary);
  connect(startNew, &QPushButton::clicked, this, &VolumeMissingView::confirmNewLibrary);

  banners_ = new QVBoxLayout;
  banners_->setSpacing(8);
  column->addLayout(banners_);

  connect(&model_, &AppModel::libraryChanged, this, &VolumeMissingView::refreshPath);
  connect(&model_, &AppModel::bannersChanged, this, &VolumeMissingView::refreshBanners);
  // The signals tell only of later changes, so the first path and notices are filled in here,
  // after the label and layout they write to exist.
  refreshPath();
  refreshBanners();
}

// The path is read only in the volumeMissing state; in any other state the middle line of the text
// stays empty.
void VolumeMissingView::refreshPath() {
  const LibraryState& state = model_.libraryState();
  const QString path = state.kind == LibraryState::Kind::volumeMissing
                           ? QString::fromStdString(state.path)
                           : QString();
  paragraph_->setText(tr("Your library is at\n") + path +
                      tr("\nbut that drive is not connected. Plug it in and the library opens "
                         "by itself."));
  fitWrappedLabel(paragraph_, 480);
}

void VolumeMissingView::refreshBanners() {
  // The rows are rebuilt from the model's whole list, so the old ones must go first or each
  // refresh would show them again.
  clearLayout(banners_);
  for (const UserFacingError& error : model_.banners()) {
    // The closure keeps its own copy of the error, since it runs long after the loop variable is
    // gone.
    auto* banner = new ErrorBanner(
        error, std::nullopt, [this, error] { model_.dismissBanner(error); }, this);
    banner->setFixedWidth(560);
    banners_->addWidget(banner, 0, Qt::AlignHCenter);
  }
}

void VolumeMissingView::locateLibrary() {
  // An unset function counts as a cancelled dialog; calling it would throw.
  const auto folder = chooseFolder ? chooseFolder(this) : std::nullopt;
  if (!folder) return;
  openChosenFolder(*folder);
}

void VolumeMissingView::openChosenFolder(const std::filesystem::path& folder) {
  if (!LibraryLayout::isLibrary(folder)) {
    model_.report(UserFacingError("Not a library", "That folder is not an Larkspurhold library.",
                                  "Choose the folder named “Larkspurhold Library”."));
    return;
  }
  // Any exception ends here as a notice, because none may escape into Qt's event handling. The
  // return keeps the services from starting on a library that did not open.
  try {
    model_.openLibrary(folder);
  } catch (...) {
    model_.report(UserFacingError::from(std::current_exception()));
    return;
  }
  model_.startLibraryServices();
}

void VolumeMissingView::confirmNewLibrary() {
  // Without a dialog function the answer is no, so a new library is never started unasked.
  if (confirmStartNew && confirmStartNew(this)) model_.startNewLibrary();
}

void VolumeMissingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The constructor only prepares the pulse; it runs while the view is shown, so a hidden view
  // causes no timer work or repaints.
  pulse_->start();
}

void VolumeMissingView::hideEvent(QHideEvent* event) {
  pulse_->stop();
  QWidget::hideEvent(event);
}

}  // namespace lh
