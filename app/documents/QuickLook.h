#pragma once
// A quick preview of library files, in one window the whole app shares: a PDF is shown with its
// pages in the documents' PDF viewer (with its toolbar), a video or audio file plays, anything else
// is shown as text (the first 2 MiB, damaged UTF-8 repaired). Several files are stepped through
// with the previous/next buttons or the arrow keys; Space or Escape closes the window. A file that
// cannot be read says so in the window.
//
// `show` replaces the files shown and raises the window; `urls` is what was last asked for
// (empty at first). Threads: GUI thread only.

#include <QDialog>

#include <cstddef>
#include <filesystem>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace lh {

class PDFViewer;

class QuickLook : public QDialog {
  Q_OBJECT

 public:
  // Shows `files` (nothing for an empty list) in the shared window, starting at the first.
  static void show(const std::vector<std::filesystem::path>& files);
  // The files last passed to `show`.
  static const std::vector<std::filesystem::path>& urls();
  // The shared window, or null before the first `show`.
  static QuickLook* shared();

  std::size_t currentIndex() const { return index_; }
  // What the window shows for the current file: "pdf", "media", "text" or "error".
  QString currentKind() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private slots:
  void showPlaybackError(const QString& reason);

 private:
  explicit QuickLook(QWidget* parent = nullptr);
  void setFiles(const std::vector<std::filesystem::path>& files);
  void showFile(std::size_t index);
  void showError(const QString& text);
  // Makes the media player unless it is there; false when the media module cannot be loaded.
  bool makeMedia();
  void stopMedia();

  std::vector<std::filesystem::path> files_;
  std::size_t index_ = 0;
  QLabel* title_;
  QLabel* position_;
  QPushButton* previous_;
  QPushButton* next_;
  QStackedWidget* stack_;
  PDFViewer* pdf_;
  // The media module's player, made when a sound or a video is first previewed.
  QWidget* media_ = nullptr;
  QPlainTextEdit* text_;
  QLabel* error_;
};

}  // namespace lh
