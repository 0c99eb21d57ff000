#pragma once
// The Reference screen's logic, apart from its widgets: searching all books as the user types,
// opening hits, books and cited articles, the text size, find, the link to copy, and what the
// list pane, the detail pane and the status row show. It works on the app model's
// LibraryScreen, so everything it sets survives switching sections; the widgets (LibraryView)
// only bind to it and forward the user's actions.
//
// Searching: a change of the query starts a search after 250 ms without further change; Return
// starts it at once. Searches run on worker threads and may finish in any order, so each one
// carries a generation number and only the newest search started may publish its hits, its
// failure or the end of `searching`.
//
// Cited articles: the app model's pending article (with its pending highlight) is taken when
// the screen is shown and whenever it is set. The highlight belongs to that article only: when
// the article is already the page shown, it is found in the page at once; otherwise it waits
// for that article to finish loading, and opening anything else drops it.
//
// Loading: the web view reports when a page starts and stops loading, and when a load took too
// long and was stopped; the detail pane then shows the time-out in place of the article until
// the next load starts (the user opens the article again, or goes back or forward).
//
// Threads: GUI thread only.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/reference/LibraryScreen.h"
#include "app/shell/Background.h"
#include "core/processes/ManagedProcess.h"
#include "core/reference/ReferenceHit.h"
#include "core/storage/UserFacingError.h"
#include "core/storage/ZimBook.h"

namespace lh {

class AppModel;
class ReferenceLibraryService;
struct DamagedBook;

// One section of the book list: damaged books first, then one per role that has books.
struct BookSection {
  enum class Kind { damaged, role };
  Kind kind = Kind::role;
  BookRole role = BookRole::encyclopaedic;  // of role
  std::vector<ZimBook> books{};             // of role, in the app model's order
  bool operator==(const BookSection&) const = default;
};

class ReferenceReaderState : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds searchDelay{250};
  static constexpr int searchLimit = 30;
  static constexpr double minimumZoom = 0.6;
  static constexpr double maximumZoom = 2.0;

  // What the list pane shows, in the order they are chosen.
  enum class ListContent { hits, noArticlesFound, noBooks, books };
  // What the detail pane shows, in the order they are chosen.
  enum class DetailContent {
    article,
    loadFailed,
    starting,
    rosettaMissing,
    chooseBook,
    notRunning
  };

  // Searches go to the app model's reference engine.
  explicit ReferenceReaderState(AppModel& model, QObject* parent = nullptr);
  // Searches go to `engine` (which must outlive this object): for tests that need to decide
  // the order in which searches finish.
  ReferenceReaderState(AppModel& model, ReferenceLibraryService& engine, QObject* parent = nullptr);
  // Cancels the searches under way; `searching` ends with them.
  ~ReferenceReaderState() override;

  AppModel& model() const { return model_; }
  LibraryScreen& screen() const { return screen_; }

  // The screen appears: a query in place is searched again after the delay, and a pending
  // article is opened.
  void shown();

  // --- Search --------------------------------------------------------------------------------
  // Sets the query and (re)starts the delay before its search.
  void setQuery(std::string query);
  // Searches the current query now (Return in the search field).
  void searchNow();

  // --- Opening -------------------------------------------------------------------------------
  void openHit(const ReferenceHit& hit);
  // The article `path` of book `book`, with `title` until the page reports its own.
  void openArticle(const std::string& book, const std::string& path, const std::string& title);
  // Selecting a book opens its main page; clearing the selection changes nothing else.
  void selectBook(const std::optional<ZimBook>& book);
  // Opens the app model's pending article, if any, and takes its highlight with it.
  void takePendingArticle();

  // --- Reports of the web view ---------------------------------------------------------------
  void pageTitleReported(const std::string& title);
  // After each finished navigation: the address of the page shown and its history state.
  void navigationFinished(const std::string& url, bool canGoBack, bool canGoForward);
  // A page started (true) or stopped (false) loading.
  void articleLoadingChanged(bool loading);
  // The page's load did not finish in time and was stopped.
  void articleLoadTimedOut();
  // The web view went away (it is made again when an article is shown).
  void webViewClosed();

  // --- Toolbar -------------------------------------------------------------------------------
  // Find, zoom, print and copy link act on the article; all are enabled while one is set.
  bool articleActionsEnabled() const;
  void find();
  void zoomSmaller();
  void zoomToActualSize();
  void zoomLarger();
  void goBack();
  void goForward();
  void print();
  // The address "Copy Link" puts on the clipboard: the page shown (the user may have followed
  // links since the article was opened), else the article's address; none without an article.
  std::optional<std::string> linkToCopy() const;
  // "Updates" of a damaged book: a library update check the user asked for, whose result
  // opens the library updates sheet.
  void checkForUpdates();
  // "Restart": starts the reference library again.
  void restartLibrary();

  // --- What the panes show -------------------------------------------------------------------
  ListContent listContent() const;
  std::vector<BookSection> bookSections() const;
  DetailContent detailContent() const;
  // Whether the article's page is loading.
  bool articleLoading() const { return articleLoading_; }
  // Why the article is not shown, while the detail pane shows loadFailed.
  const std::optional<UserFacingError>& loadFailure() const { return loadFailure_; }
  // The article web view's server root (local-server mode).
  std::string serverBase() const;
  // The state of the reference library as the screen shows it: the app model's.
  const ManagedProcess::State& kiwixState() const;
  std::string statusText() const;
  bool canRestart() const;
  std::string navigationTitle() const;
  std::string navigationSubtitle() const;

  // --- Pure rules (tested by tables) ---------------------------------------------------------
  static double smallerZoom(double zoom);
  static double largerZoom(double zoom);
  static ListContent listContent(const std::string& query, bool hasHits, bool searching,
                                 bool hasBooks, bool hasDamagedBooks);
  static DetailContent detailContent(bool hasArticle, const ManagedProcess::State& kiwixState,
                                     bool rosettaMissing, bool loadFailed);
  // The status row's text, and whether it offers "Restart" (after a crash or a failed start).
  static std::string statusText(const ManagedProcess::State& kiwixState);
  static bool canRestart(const ManagedProcess::State& kiwixState);
  static std::vector<BookSection> bookSections(const std::vector<ZimBook>& books,
                                               bool hasDamagedBooks);

 signals:
  // The list pane's content may have changed (query, hits, searching, books).
  void listChanged();
  // The detail pane's content may have changed (article, library state).
  void detailChanged();
  // The status row, the titles or the toolbar's enabled state may have changed.
  void statusChanged();
  // An article, a hit or a book was opened (also when it is the article already set): the
  // web view shows `url` unless it shows it already.
  void articleOpened(const std::string& url);
  // The article started or stopped loading.
  void loadingChanged();
  // A search started by this state ended: its number and whether it was published.
  void searchFinished(std::uint64_t generation, bool published);

 private:
  struct Highlight {
    std::string url;
    std::string text;
  };

  void startSearch();
  void sendToWebView(const LibraryScreen::ReaderCommand& command);
  void applyHighlightIfShown();
  // Moves the open article to the server's current address once it serves from another port.
  void followServerAddress();

  AppModel& model_;
  LibraryScreen& screen_;
  ReferenceLibraryService& engine_;
  QTimer searchTimer_;
  std::uint64_t searchGeneration_ = 0;
  std::map<std::uint64_t, BackgroundTask> searches_;  // by generation, until each ends
  std::optional<std::string> shownURL_;
  std::optional<Highlight> pendingHighlight_;
  bool articleLoading_ = false;
  std::optional<UserFacingError> loadFailure_;
};

}  // namespace lh
