#pragma once
// The two viewers of the Documents screen's detail pane. PDFViewer shows a PDF file (QtPdf),
// pages one under another, and jumps to a page when asked; a toolbar above it shows
// "page N of M" with a page field, steps between pages, zooms, and finds a word in the
// document (its logic is PDFViewerState), marking the match shown on its page. TextDocumentViewer
// shows an EPUB or text document as its indexed text, one page or chapter at a time, with a list of
// pages, selectable text and printing.
//
// A jump is asked for with a request number (DocumentsScreen::jumpRequest): a refresh of the
// screen does not jump again, but a citation clicked again does, even to the page already
// jumped to.
//
// Threads: GUI thread only; the page text is read on a worker.

#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "app/documents/PDFViewerState.h"
#include "app/shell/Background.h"
#include "core/documents/LibraryDocument.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPdfDocument;
class QPdfSearchModel;
class QPdfView;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;

namespace lh {

class DocumentService;

class PDFViewer : public QWidget {
  Q_OBJECT
  // Read by name where the viewer's code is not linked (the screenshot tour in the executable).
  Q_PROPERTY(int currentPage READ currentPage)

 public:
  explicit PDFViewer(QWidget* parent = nullptr);
  // Ends the fields' connections before the children go: a field that loses the focus as it is
  // deleted still says its editing finished.
  ~PDFViewer() override;

  // Shows `file` (loading it when it is not the one shown, which forgets the last jump) and,
  // when `page` is given for a request not yet served, goes to that page (from 1). A page
  // outside the document leaves the view where it is.
  void show(const std::filesystem::path& file, std::optional<int> page, std::uint64_t request);

  // Puts the top of `page` (from 1) at the top of the view; nothing for a page outside the
  // document. Every jump goes through here: the toolbar's, a citation's, a find result's.
  void goToPage(int page);

  int pageCount() const;
  // Whether the file last shown opened as a PDF.
  bool isLoaded() const;
  // The page shown, from 1: the page last jumped to until the reader scrolls, then the page
  // across the upper part of the view.
  int currentPage() const;
  QPdfView* view() const { return view_; }
  PDFViewerState& state() const { return *state_; }
  // Where the match shown is marked, in the view's viewport; empty when none is.
  QList<QRectF> markedMatch() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* makeToolbar();
  void jump(int page, std::uint64_t request);
  void runPendingJump();
  void refreshToolbar();
  void takePageField();
  // The factor the pages are drawn at now, also while they fit the width.
  double shownZoom() const;
  void applyZoom();
  void startSearch();
  void searchSomePages();
  void showResult(int index);
  // Marks the match shown where the view draws it now; nothing while no match is shown.
  void markResult();

  PDFViewerState* state_;
  QPdfView* view_;
  QPdfDocument* document_;
  QPdfSearchModel* search_;
  QLineEdit* pageField_;
  QLabel* pageCountLabel_;
  QToolButton* previousPage_;
  QToolButton* nextPage_;
  QToolButton* zoomOut_;
  QToolButton* zoomIn_;
  QToolButton* fitWidth_;
  QLineEdit* findField_;
  QToolButton* previousResult_;
  QToolButton* nextResult_;
  QLabel* resultLabel_;
  std::optional<std::filesystem::path> lastURL_;
  std::optional<std::uint64_t> lastRequest_;
  std::optional<std::pair<int, std::uint64_t>> pendingJump_;
  // The page last jumped to, while the reader has not scrolled away from it: a relayout
  // (the pane resized, a scroll bar coming or going) puts its top back at the top.
  std::optional<int> anchor_;
  bool jumping_ = false;
  // Searches a few pages at a time, so that a long document does not stop the window.
  QTimer* searchTimer_;
  int nextPageToSearch_ = 0;
  class MatchMark;
  MatchMark* matchMark_;
  // What the mark was last placed for.
  struct MarkKey {
    QString file;
    QString term;
    int result = 0;
    bool fitsWidth = true;
    double zoom = 1;
    int viewportWidth = 0;
    bool operator==(const MarkKey&) const = default;
  };
  std::optional<MarkKey> markedFor_;
};

class TextDocumentViewer : public QWidget {
  Q_OBJECT
  // Read by name where the viewer's code is not linked (the screenshot tour in the executable).
  Q_PROPERTY(int current READ current)
  Q_PROPERTY(QString text READ text)

 public:
  explicit TextDocumentViewer(QWidget* parent = nullptr);

  // Shows `document` at `unit` (or page 1): a new document starts at `unit`; the same document
  // moves to `unit` when a new request asks for it.
  void show(const LibraryDocument& document, std::shared_ptr<const DocumentService> service,
            std::optional<int> unit, std::uint64_t request);

  int current() const { return current_; }
  void setCurrent(int page);
  // The text shown: the page's chunks, or "(no text in this page)".
  QString text() const;
  bool showsPageList() const;
  // Prints the title, a blank line and the page's text.
  void printPage();
  // The page list's rows as shown: "Chapter N" at first, "N. <title>" once an EPUB's chapter
  // titles are read.
  QStringList pageListRows() const;

 signals:
  void pageLoaded();

 private:
  void loadPage();
  void loadChapterTitles();

  std::optional<LibraryDocument> document_;
  std::shared_ptr<const DocumentService> service_;
  std::optional<std::uint64_t> lastRequest_;
  int current_ = 1;
  QString text_;
  QListWidget* pages_;
  QLabel* title_;
  QLabel* body_;
  QPushButton* print_;
  QScrollArea* scroll_;
  BackgroundTask load_;
  BackgroundTask titles_;
};

}  // namespace lh
