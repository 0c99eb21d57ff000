#pragma once
// The Reference section's screen: on the left the search field, the hits or the books grouped
// by role (damaged books first) and the reference library's status; on the right the article in
// the sandboxed web view with its toolbar (back, forward, find, text size, print, copy link)
// and find bar, or the panel that says why there is none.
//
// The screen only binds to its ReferenceReaderState; the state survives in the app model's
// LibraryScreen when the screen is gone. The web view is made the first time an article is to
// be shown (so the window's first paint never waits for the web engine) and dropped while the
// reference library is not running. While an article loads a thin busy bar runs above it; a
// load that times out shows its failure in place of the article.
//
// Threads: GUI thread only.

#include <QPointer>
#include <QWidget>

#include <chrono>

class QAction;
class QLabel;
class QVBoxLayout;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace lh {

class AppModel;
class BookListModel;
class EmptyState;
class HitListModel;
class ReferenceLibraryService;
class ReferenceReaderState;
class WebView;

class LibraryView : public QWidget {
  Q_OBJECT

 public:
  explicit LibraryView(AppModel& model, QWidget* parent = nullptr);
  // Searches and article addresses come from `engine` (which must outlive the view) instead of
  // the app model's reference library: for tests that need a server the real one cannot be.
  LibraryView(AppModel& model, ReferenceLibraryService& engine, QWidget* parent = nullptr);
  ~LibraryView() override;

  ReferenceReaderState& state() const { return *state_; }
  // The article's web view; null while none is shown.
  WebView* webView() const { return webView_; }
  // How long an article may take to load before its failure is shown; from the next web view.
  void setLoadTimeout(std::chrono::milliseconds timeout) { loadTimeout_ = timeout; }

 public slots:
  // Gives the search field the keyboard focus (the "Search" menu command).
  void focusSearch();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  QWidget* makeListPane();
  QWidget* makeDetailPane();
  void makeToolBarActions();
  void updateList();
  void updateBooks();
  // Shows the trust badge of the last library update check, when there is one.
  void updateCatalogueBadge();
  void syncSelection();
  void updateDetail();
  // The panel for a reference-book engine built for another processor with no emulator here.
  void showEmulatorMissing();
  void updateStatus();
  void updateLoading();
  void ensureWebView();
  void dropWebView();
  void copyLink();

  AppModel& model_;
  ReferenceReaderState* state_;
  HitListModel* hitModel_ = nullptr;
  BookListModel* bookModel_ = nullptr;
  bool selectingBook_ = false;

  QLineEdit* searchField_ = nullptr;
  QProgressBar* searchProgress_ = nullptr;
  QStackedWidget* listStack_ = nullptr;
  QListView* hitList_ = nullptr;
  QListView* bookList_ = nullptr;
  EmptyState* noArticles_ = nullptr;
  EmptyState* noBooks_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QVBoxLayout* badgeSlot_ = nullptr;
  QPushButton* restartButton_ = nullptr;

  QLabel* titleLabel_ = nullptr;
  QLabel* subtitleLabel_ = nullptr;
  QAction* backAction_ = nullptr;
  QAction* forwardAction_ = nullptr;
  QAction* findAction_ = nullptr;
  QToolButton* textSizeButton_ = nullptr;
  QAction* smallerAction_ = nullptr;
  QAction* actualSizeAction_ = nullptr;
  QAction* largerAction_ = nullptr;
  QAction* printAction_ = nullptr;
  QAction* copyLinkAction_ = nullptr;
  QWidget* findBar_ = nullptr;
  QLineEdit* findField_ = nullptr;
  QStackedWidget* detailStack_ = nullptr;
  QWidget* articlePage_ = nullptr;
  QProgressBar* articleProgress_ = nullptr;
  QWidget* startingPage_ = nullptr;
  EmptyState* detailEmpty_ = nullptr;
  QPointer<WebView> webView_;
  std::chrono::milliseconds loadTimeout_;
};

}  // namespace lh
