/*
 * Runs one reusable preview dialog that picks a viewer for each file by its extension. The static
 * show() records the list, creates the window if there is none and hands the files to setFiles,
 * which starts at the first. Buttons and keys then move index_ through showFile, which stops
 * playback, updates the header and switches the stack to the PDF, media, text or error page. The
 * media player is the one page made on demand, so media_ may be null at any time before that.
 */
#include "app/documents/QuickLook.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <string>

#include "app/documents/DocumentViewers.h"
#include "app/shell/SmallViews.h"
#include "app/videos/MediaModule.h"
#include "core/text/Utf8.h"

namespace lh {
namespace {

// Enough text to judge a file by, without reading a huge log whole on the GUI thread.
constexpr std::streamsize kTextPreviewBytes = 2 * 1024 * 1024;

std::vector<std::filesystem::path>& lastFiles() {
  static std::vector<std::filesystem::path> files;
  return files;
}

// The QPointer turns null by itself when the window is destroyed, for instance along with its
// parent, and the next show() then makes a new one.
QPointer<QuickLook>& sharedWindow() {
  static QPointer<QuickLook> window;
  return window;
}

// Gives the last extension with its dot, in lower case: "Report.PDF" becomes ".pdf" and "a.tar.gz"
// becomes ".gz". The unsigned char parameter matters, since std::tolower is undefined for negative
// values other than EOF.
std::string lowerExtension(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// Expects the form lowerExtension returns: lower case, with the leading dot.
bool isMedia(const std::string& extension) {
  static constexpr std::array kinds = {".mp4", ".m4v", ".mkv", ".webm", ".mov", ".avi",
                                       ".mp3", ".m4a", ".ogg", ".opus", ".wav", ".flac"};
  return std::find(kinds.begin(), kinds.end(), extension) != kinds.end();
}

}  // namespace

void QuickLook::show(const std::vector<std::filesystem::path>& files) {
  // Recorded before the empty check, so an empty list clears urls() while a window already open
  // keeps its files.
  lastFiles() = files;
  if (files.empty()) return;
  // The window active at the first show becomes the parent; later calls reuse the dialog and leave
  // its parent alone.
  if (sharedWindow().isNull()) sharedWindow() = new QuickLook(QApplication::activeWindow());
  QuickLook* window = sharedWindow();
  window->setFiles(files);
  // The static show() hides the one inherited from QDialog, so the base has to be named.
  window->QDialog::show();
  window->raise();
  window->activateWindow();
}

const std::vector<std::filesystem::path>& QuickLook::urls() { return lastFiles(); }

QuickLook* QuickLook::shared() { return sharedWindow(); }

QuickLook::QuickLook(QWidget* parent) : QDialog(parent) {
  setObjectName("quickLook");
  setWindowTitle(tr("Preview"));
  // Closing only hides the dialog, which lets the next show() reuse it with its viewers.
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(760, 820);

  title_ = new QLabel(this);
  title_->setFont(textFont(TextStyle::headline));
  title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  title_->setMinimumWidth(200);
  position_ = new QLabel(this);
  setTextColor(position_, secondaryColor(palette()));
  previous_ = new QPushButton(tr("Previous"), this);
  previous_->setObjectName("quickLookPrevious");
  next_ = new QPushButton(tr("Next"), this);
  next_->setObjectName("quickLookNext");
  // Return belongs to the fields of the PDF viewer's toolbar, not to a file step.
  previous_->setAutoDefault(false);
  next_->setAutoDefault(false);
  connect(previous_, &QPushButton::clicked, this, [this] {
    if (index_ > 0) showFile(index_ - 1);
  });
  connect(next_, &QPushButton::clicked, this, [this] {
    // Adding to index_ instead of subtracting from the size avoids unsigned wrap-around when
    // files_ is empty.
    if (index_ + 1 < files_.size()) showFile(index_ + 1);
  });

  stack_ = new QStackedWidget(this);
  pdf_ = new PDFViewer(stack_);
  text_ = new QPlainTextEdit(stack_);
  text_->setReadOnly(true);
  text_->setObjectName("quickLookText");
  error_ = new QLabel(stack_);
  error_->setAlignment(Qt::AlignCenter);
  error_->setWordWrap(true);
  setTextColor(error_, secondaryColor(palette()));
  stack_->addWidget(pdf_);
  stack_->addWidget(text_);
  stack_->addWidget(error_);

  auto* header = new QHBoxLayout;
  header->addWidget(title_, 1);
  header->addWidget(position_);
  header->addWidget(previous_);
  header->addWidget(next_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(header);
  layout->addWidget(stack_, 1);
}

QString QuickLook::currentKind() const {
  QWidget* shown = stack_->currentWidget();
  if (shown == pdf_) return "pdf";
  // Without the null test, an empty stack and a player not yet made would compare equal and be
  // reported as "media".
  if (shown != nullptr && shown == media_) return "media";
  if (shown == text_) return "text";
  return "error";
}

void QuickLook::setFiles(const std::vector<std::filesystem::path>& files) {
  files_ = files;
  showFile(0);
}

// Needs an index inside files_, as at() throws otherwise. setFiles passes 0, which is valid
// because show() turns empty lists away, and the buttons and keys check their bounds first.
void QuickLook::showFile(std::size_t index) {
  index_ = index;
  const std::filesystem::path& file = files_.at(index);
  // Stopping comes before any early return below, so the previous sound or video ends even when
  // the new file cannot be shown.
  stopMedia();
  title_->setText(QString::fromStdString(file.filename().string()));
  position_->setText(files_.size() > 1 ? tr("%1 of %2").arg(index + 1).arg(files_.size())
                                       : QString());
  position_->setVisible(files_.size() > 1);
  previous_->setVisible(files_.size() > 1);
  next_->setVisible(files_.size() > 1);
  previous_->setEnabled(index > 0);
  next_->setEnabled(index + 1 < files_.size());

  std::error_code error;
  // The error_code overload does not throw; a missing file, a directory and a failed lookup all
  // end up here.
  if (!std::filesystem::is_regular_file(file, error)) {
    showError(tr("This file is no longer in the library."));
    return;
  }
  const std::string extension = lowerExtension(file);
  const QString path = QString::fromStdString(file.string());
  if (extension == ".pdf") {
    pdf_->show(file, std::nullopt, 0);
    if (!pdf_->isLoaded()) {
      showError(tr("This PDF cannot be read. It may be damaged or protected by a password."));
      return;
    }
    stack_->setCurrentWidget(pdf_);
    return;
  }
  if (isMedia(extension)) {
    if (!makeMedia()) {
      showError(tr("This file cannot be played: %1").arg(mediaModuleError()));
      return;
    }
    stack_->setCurrentWidget(media_);
    // The player is known here only as a QWidget, so its "play" and "stop" are called by name. A
    // mismatch in name or argument type compiles and fails only at run time.
    QMetaObject::invokeMethod(media_, "play", Q_ARG(QString, path));
    return;
  }
  std::ifstream in(file, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(kTextPreviewBytes), '\0');
  in.read(bytes.data(), kTextPreviewBytes);
  if (in.bad()) {
    showError(tr("This file cannot be read."));
    return;
  }
  // Drops the unused zeros of the buffer: a file of 10 bytes leaves 10 bytes of text.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // The size limit can cut a multi-byte character in half, one reason the bytes pass through
  // utf8Repairing first.
  text_->setPlainText(QString::fromStdString(utf8Repairing(bytes)));
  stack_->setCurrentWidget(text_);
}

bool QuickLook::makeMedia() {
  // Returning early keeps the player from being added to the stack and connected a second time.
  // After a failure media_ stays null, so the next media file tries again.
  if (media_ != nullptr) return true;
  // The media module is loaded here, when a sound or a video is first previewed.
  media_ = makeMediaPreview(stack_);
  if (media_ == nullptr) return false;
  stack_->addWidget(media_);
  // The string form of connect is needed because the player's class is not known here;
  // showPlaybackError must stay a slot taking a QString.
  connect(media_, SIGNAL(failed(QString)), this, SLOT(showPlaybackError(QString)));
  return true;
}

void QuickLook::stopMedia() {
  if (media_ != nullptr) QMetaObject::invokeMethod(media_, "stop");
}

void QuickLook::showPlaybackError(const QString& reason) {
  showError(tr("This file cannot be played: %1").arg(reason));
}

void QuickLook::showError(const QString& text) {
  error_->setText(text);
  stack_->setCurrentWidget(error_);
}

void QuickLook::hideEvent(QHideEvent* event) {
  // Closing the window by its title bar must not leave a video playing unseen.
  stopMedia();
  QDialog::hideEvent(event);
}

void QuickLook::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Escape:
      // Hiding leads to hideEvent, which stops playback.
      hide();
      return;
    case Qt::Key_Left:
    case Qt::Key_Up:
      // At either end of the list the key is still consumed and nothing changes.
      if (index_ > 0) showFile(index_ - 1);
      return;
    case Qt::Key_Right:
    case Qt::Key_Down:
      if (index_ + 1 < files_.size()) showFile(index_ + 1);
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

}  // namespace lh
