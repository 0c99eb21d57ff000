/*
 * Turns the user's actions and the web view's reports into changes of the shared LibraryScreen,
 * and relays the change signals of that screen and of the app model as list, detail and status
 * signals. A query travels from setQuery through the timer to startSearch, and its result comes
 * back in a handler that compares generation numbers before publishing. An article travels from
 * openArticle to the web view by articleOpened and comes back through navigationFinished, which
 * records the page shown and releases a waiting highlight. What the panes show is computed on
 * demand: the const members gather current values and hand them to static overloads that read no
 * state of the object.
 */
#include "app/reference/ReferenceReaderState.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QUrl>

#include "app/shell/AppModel.h"
#include "core/reference/KiwixServeService.h"
#include "core/storage/Log.h"
#include "core/storage/UserFacingError.h"
#include "core/text/Unicode.h"

namespace lh {
namespace {

// Zoom moves in steps of exactly one tenth: repeated additions of 0.1 would drift (0.6 would
// become 0.6000000000000001 and stop short of the bound).
double tenths(double value) { return std::round(value * 10.0) / 10.0; }

// `text` stays empty for the kinds sent without one, such as back, forward and print.
LibraryScreen::ReaderCommand command(LibraryScreen::ReaderCommand::Kind kind, std::string text = {}) {
  LibraryScreen::ReaderCommand command;
  command.kind = kind;
  command.text = std::move(text);
  return command;
}

// Addresses compare as URLs: the web view may write an address with other escapes than the
// engine did, and a jump to an anchor is the same page.
bool sameAddress(const std::string& a, const std::string& b) {
  const auto url = [](const std::string& text) {
    // Dropping the fragment makes "/b/p#s2" equal to "/b/p"; normalizing the path makes "/b/./p"
    // equal to "/b/p" as well.
    return QUrl(QString::fromStdString(text)).adjusted(QUrl::RemoveFragment | QUrl::NormalizePathSegments);
  };
  return url(a) == url(b);
}

}  // namespace

ReferenceReaderState::ReferenceReaderState(AppModel& model, QObject* parent)
    : ReferenceReaderState(model, model.kiwix(), parent) {}

ReferenceReaderState::ReferenceReaderState(AppModel& model, ReferenceLibraryService& engine,
                                           QObject* parent)
    : QObject(parent), model_(model), screen_(model.libraryScreen()), engine_(engine) {
  // Starting a single-shot timer that is already running restarts it, so each change of the query
  // pushes the search back by the full delay.
  searchTimer_.setSingleShot(true);
  searchTimer_.setInterval(searchDelay);
  connect(&searchTimer_, &QTimer::timeout, this, &ReferenceReaderState::startSearch);

  connect(&screen_, &LibraryScreen::queryChanged, this, &ReferenceReaderState::listChanged);
  connect(&screen_, &LibraryScreen::hitsChanged, this, &ReferenceReaderState::listChanged);
  connect(&screen_, &LibraryScreen::searchingChanged, this, &ReferenceReaderState::listChanged);
  connect(&screen_, &LibraryScreen::articleChanged, this, &ReferenceReaderState::detailChanged);
  connect(&screen_, &LibraryScreen::articleChanged, this, &ReferenceReaderState::statusChanged);
  connect(&screen_, &LibraryScreen::selectedBookChanged, this,
          &ReferenceReaderState::statusChanged);
  connect(&model_, &AppModel::booksChanged, this, &ReferenceReaderState::listChanged);
  connect(&model_, &AppModel::booksChanged, this, &ReferenceReaderState::statusChanged);
  // Direct connections run in the order they were made, so the article's address has moved to the
  // new server before the detail and status listeners read it.
  connect(&model_, &AppModel::kiwixStateChanged, this, &ReferenceReaderState::followServerAddress);
  connect(&model_, &AppModel::kiwixStateChanged, this, &ReferenceReaderState::detailChanged);
  connect(&model_, &AppModel::kiwixStateChanged, this, &ReferenceReaderState::statusChanged);
  // AppModel::open sets the pending article before its highlight, in one step: the article is
  // taken once that step is over, so that its highlight comes with it.
  connect(&model_, &AppModel::pendingArticleChanged, this,
          &ReferenceReaderState::takePendingArticle, Qt::QueuedConnection);
}

// The screen is not owned here and lives on, so a searching flag left set would go on showing a
// search that has no one to end it. A non-empty map means that a search has not yet reported back.
ReferenceReaderState::~ReferenceReaderState() {
  for (auto& [generation, search] : searches_) search.cancel();
  if (!searches_.empty()) screen_.setSearching(false);
}

void ReferenceReaderState::shown() {
  searchTimer_.start();
  takePendingArticle();
}

// --- Search ------------------------------------------------------------------------------------

void ReferenceReaderState::setQuery(std::string query) {
  screen_.setQuery(std::move(query));
  searchTimer_.start();
}

void ReferenceReaderState::searchNow() {
  // Without this, a delay still running would start a second search for the same text.
  searchTimer_.stop();
  startSearch();
}

// Starts a search for the trimmed query under a new number. Earlier searches are not cancelled
// here; they run on and their results are dropped. If searches 1 and 2 are under way and 2 ends
// first, it equals searchGeneration_ and is published; when 1 ends later, 1 differs from 2 and its
// hits or failure are ignored.
void ReferenceReaderState::startSearch() {
  const std::uint64_t generation = ++searchGeneration_;
  const std::string text(Unicode::trimmingHorizontalWhitespace(screen_.query()));
  if (text.empty()) {
    // Newer than any search under way: their hits are no longer wanted.
    screen_.setHits({});
    screen_.setSearching(false);
    emit searchFinished(generation, true);
    return;
  }
  screen_.setSearching(true);
  // The worker captures the engine and a copy of the text, not this object or the screen, which
  // belong to the GUI thread. The engine therefore has to outlive the worker's use of it.
  ReferenceLibraryService& engine = engine_;
  auto task = runInBackground(
      this,
      [&engine, text](std::stop_token stop) {
        return engine.search(text, std::nullopt, searchLimit, stop);
      },
      [this, generation](Outcome<std::vector<ReferenceHit>>& outcome) {
        // Outdated searches are removed too, so that the map holds just those still under way, as
        // the destructor expects.
        searches_.erase(generation);
        const bool newest = generation == searchGeneration_;
        if (newest) {
          if (outcome.ok()) {
            screen_.setHits(std::move(outcome.value()));
          } else {
            // A failure leaves the earlier hits in place and is reported through the app model.
            model_.report(UserFacingError::from(outcome.error()));
          }
          // This comes after the hits are set: with a query, no hits and no search under way,
          // listContent answers noArticlesFound, so the reverse order would briefly announce an
          // empty result.
          screen_.setSearching(false);
        }
        emit searchFinished(generation, newest);
      });
  // Keeps the task so that the destructor can cancel it; the result handler removes the entry
  // under the same number.
  searches_.emplace(generation, std::move(task));
}

// --- Opening -----------------------------------------------------------------------------------

void ReferenceReaderState::openHit(const ReferenceHit& hit) {
  openArticle(hit.bookName, hit.path, hit.title);
}

void ReferenceReaderState::openArticle(const std::string& book, const std::string& path,
                                       const std::string& title) {
  // Drops a highlight meant for another article. A caller with a highlight for this one has to set
  // it after this call, as takePendingArticle does.
  pendingHighlight_.reset();
  screen_.setArticleURL(engine_.articleURL(book, path));
  screen_.setArticleTitle(title);
  const auto& books = model_.books();
  const auto found = std::find_if(books.begin(), books.end(),
                                  [&](const ZimBook& candidate) { return candidate.name == book; });
  // A book missing from the app model's list clears the selection, but the article is opened all
  // the same.
  screen_.setSelectedBook(found == books.end() ? std::nullopt : std::optional<ZimBook>(*found));
  emit articleOpened(*screen_.articleURL());
}

void ReferenceReaderState::selectBook(const std::optional<ZimBook>& book) {
  screen_.setSelectedBook(book);
  if (!book) return;
  // Reached only with a book, so clearing the selection keeps a highlight that is still waiting
  // for its page.
  pendingHighlight_.reset();
  screen_.setArticleURL(engine_.mainPageURL(book->name));
  screen_.setArticleTitle(book->displayTitle());
  emit articleOpened(*screen_.articleURL());
}

// Both shown and the queued signal may call this for the same request. The first call copies the
// article and clears it in the model before opening it; a later one finds nothing and returns, so
// the article is not opened twice.
void ReferenceReaderState::takePendingArticle() {
  const auto article = model_.pendingArticle();
  if (!article) return;
  const auto highlight = model_.pendingHighlight();
  model_.setPendingArticle(std::nullopt);
  if (highlight) model_.setPendingHighlight(std::nullopt);
  // The path stands as the title until the page reports its own; a page already shown keeps
  // the title it reported, since it is not loaded again.
  const std::string url = engine_.articleURL(article->book, article->path);
  // Both addresses have to match. If the user opened page A and followed a link to B, the screen's
  // article is still A but the page shown is B; A then has to load again and starts with its path
  // as the title.
  const bool alreadyShown = screen_.articleURL() == url && shownURL_ && sameAddress(*shownURL_, url);
  openArticle(article->book, article->path, alreadyShown ? screen_.articleTitle() : article->path);
  if (!highlight || highlight->empty()) return;
  // Set after openArticle, which clears pendingHighlight_, and with the address that call has just
  // stored.
  pendingHighlight_ = Highlight{*screen_.articleURL(), *highlight};
  // A page already shown may not report another navigation, so the highlight is tried now;
  // otherwise it stays until navigationFinished.
  applyHighlightIfShown();
}

// --- Reports of the web view -------------------------------------------------------------------

void ReferenceReaderState::pageTitleReported(const std::string& title) {
  // An empty title is ignored, so the provisional one given on opening stays visible.
  if (!title.empty()) screen_.setArticleTitle(title);
}

void ReferenceReaderState::navigationFinished(const std::string& url, bool canGoBack,
                                              bool canGoForward) {
  // Recorded first, because applyHighlightIfShown compares the highlight's address with it.
  shownURL_ = url;
  screen_.setNavigationState(canGoBack, canGoForward);
  applyHighlightIfShown();
  emit statusChanged();
}

void ReferenceReaderState::articleLoadingChanged(bool loading) {
  articleLoading_ = loading;
  emit loadingChanged();
  // The end of a load keeps the failure: stopping a timed-out page may itself report false, and
  // the time-out message has to survive that. Only the start of a load clears it.
  if (!loading || !loadFailure_) return;
  loadFailure_.reset();
  emit detailChanged();
}

void ReferenceReaderState::articleLoadTimedOut() {
  loadFailure_ = UserFacingError::timedOut();
  emit detailChanged();
}

void ReferenceReaderState::followServerAddress() {
  const auto& article = screen_.articleURL();
  // The base address is consulted only while the server runs and an article is set.
  if (!article || !kiwixState().isRunning()) return;
  const std::string base = serverBase();
  if (article->starts_with(base)) return;
  // Every address of the reader lies on the server's one origin: the path stays, the origin
  // moves.
  const auto origin = article->find("://");
  // Skips the scheme's own slashes. For "http" the marker is found at 4 and the search for the
  // path starts at 7; starting at 0 would stop at the slash at 5.
  const auto path = article->find('/', origin == std::string::npos ? 0 : origin + 3);
  if (path == std::string::npos) return;
  // The path's leading slash is cut off, so this relies on the base ending in one. Setting the
  // address emits no articleOpened; listeners learn of it through the screen's articleChanged.
  screen_.setArticleURL(base + article->substr(path + 1));
}

void ReferenceReaderState::webViewClosed() {
  // With no page shown, linkToCopy falls back to the article's address, and a pending highlight
  // waits for the next finished navigation.
  shownURL_.reset();
  articleLoading_ = false;
  loadFailure_.reset();
  emit loadingChanged();
}

void ReferenceReaderState::applyHighlightIfShown() {
  if (!pendingHighlight_ || !shownURL_ || !sameAddress(*shownURL_, pendingHighlight_->url)) return;
  // The exchange empties the pending highlight before the command is sent, so a later visit to the
  // same page does not repeat the find.
  sendToWebView(command(LibraryScreen::ReaderCommand::Kind::find,
                        std::exchange(pendingHighlight_, std::nullopt)->text));
}

// --- Toolbar -----------------------------------------------------------------------------------

bool ReferenceReaderState::articleActionsEnabled() const { return screen_.articleURL().has_value(); }

void ReferenceReaderState::find() {
  if (screen_.findText().empty()) return;
  sendToWebView(command(LibraryScreen::ReaderCommand::Kind::find, screen_.findText()));
}

void ReferenceReaderState::zoomSmaller() { screen_.setZoom(smallerZoom(screen_.zoom())); }
void ReferenceReaderState::zoomToActualSize() { screen_.setZoom(1.0); }
void ReferenceReaderState::zoomLarger() { screen_.setZoom(largerZoom(screen_.zoom())); }

void ReferenceReaderState::goBack() {
  sendToWebView(command(LibraryScreen::ReaderCommand::Kind::back));
}
void ReferenceReaderState::goForward() {
  sendToWebView(command(LibraryScreen::ReaderCommand::Kind::forward));
}
void ReferenceReaderState::print() {
  sendToWebView(command(LibraryScreen::ReaderCommand::Kind::print));
}

std::optional<std::string> ReferenceReaderState::linkToCopy() const {
  if (!screen_.articleURL()) return std::nullopt;
  return shownURL_ ? shownURL_ : screen_.articleURL();
}

void ReferenceReaderState::checkForUpdates() { model_.checkForLibraryUpdates(true); }

void ReferenceReaderState::restartLibrary() { model_.restartHelper(false); }

void ReferenceReaderState::sendToWebView(const LibraryScreen::ReaderCommand& command) {
  // While no handler is installed the command is dropped, not kept for later.
  if (screen_.webCommand) screen_.webCommand(command);
}

// --- What the panes show -----------------------------------------------------------------------

ReferenceReaderState::ListContent ReferenceReaderState::listContent() const {
  return listContent(screen_.query(), !screen_.hits().empty(), screen_.searching(),
                     !model_.books().empty(), !model_.damagedBooks().empty());
}

std::vector<BookSection> ReferenceReaderState::bookSections() const {
  return bookSections(model_.books(), !model_.damagedBooks().empty());
}

ReferenceReaderState::DetailContent ReferenceReaderState::detailContent() const {
  return detailContent(screen_.articleURL().has_value(), kiwixState(), model_.rosettaMissing(),
                       loadFailure_.has_value());
}

std::string ReferenceReaderState::serverBase() const { return engine_.baseURL(); }

const ManagedProcess::State& ReferenceReaderState::kiwixState() const {
  return model_.kiwixState();
}

std::string ReferenceReaderState::statusText() const { return statusText(kiwixState()); }

bool ReferenceReaderState::canRestart() const { return canRestart(kiwixState()); }

std::string ReferenceReaderState::statusText(const ManagedProcess::State& kiwixState) {
  if (kiwixState.isRunning()) return "Books are served offline on this computer";
  return kiwixState.description();
}

bool ReferenceReaderState::canRestart(const ManagedProcess::State& kiwixState) {
  const auto kind = kiwixState.kind();
  return kind == ManagedProcess::State::Kind::failed || kind == ManagedProcess::State::Kind::crashed;
}

std::string ReferenceReaderState::navigationTitle() const {
  return screen_.articleTitle().empty() ? "Reference" : screen_.articleTitle();
}

std::string ReferenceReaderState::navigationSubtitle() const {
  // A title with no selected book, as for an article whose book is not listed, gives an empty
  // subtitle instead of the book count.
  if (!screen_.articleTitle().empty()) {
    return screen_.selectedBook() ? screen_.selectedBook()->displayTitle() : "";
  }
  return std::to_string(model_.books().size()) + " books";
}

// --- Pure rules --------------------------------------------------------------------------------

double ReferenceReaderState::smallerZoom(double zoom) {
  // Rounds before comparing with the bound: 1.0 gives 0.9, while 0.6 gives 0.5 and is held at 0.6.
  const double next = tenths(zoom - 0.1);
  return next > minimumZoom ? next : minimumZoom;
}

double ReferenceReaderState::largerZoom(double zoom) {
  // The mirror case: 1.9 gives 2.0, and 2.0 gives 2.1 and is held at 2.0.
  const double next = tenths(zoom + 0.1);
  return next < maximumZoom ? next : maximumZoom;
}

ReferenceReaderState::ListContent ReferenceReaderState::listContent(const std::string& query,
                                                                    bool hasHits, bool searching,
                                                                    bool hasBooks,
                                                                    bool hasDamagedBooks) {
  // Hits come first whether or not a search is running, so the previous ones stay visible while a
  // new search is under way. A first search without hits yet passes both query tests and leaves
  // the book list in place. Damaged books alone are enough to show that list.
  if (!query.empty() && hasHits) return ListContent::hits;
  if (!query.empty() && !searching) return ListContent::noArticlesFound;
  if (!hasBooks && !hasDamagedBooks) return ListContent::noBooks;
  return ListContent::books;
}

ReferenceReaderState::DetailContent ReferenceReaderState::detailContent(
    bool hasArticle, const ManagedProcess::State& kiwixState, bool rosettaMissing,
    bool loadFailed) {
  // A load failure counts only while an article is set and the server runs. Otherwise the server's
  // state decides: after a crash, an open article gives notRunning, while no article gives
  // chooseBook, unless Rosetta is missing, which takes precedence over both.
  if (hasArticle && kiwixState.isRunning()) {
    return loadFailed ? DetailContent::loadFailed : DetailContent::article;
  }
  if (kiwixState.kind() == ManagedProcess::State::Kind::starting) return DetailContent::starting;
  if (rosettaMissing) return DetailContent::rosettaMissing;
  return hasArticle ? DetailContent::notRunning : DetailContent::chooseBook;
}

std::vector<BookSection> ReferenceReaderState::bookSections(const std::vector<ZimBook>& books,
                                                            bool hasDamagedBooks) {
  std::vector<BookSection> sections;
  // This section only marks the place and leaves `books` empty; the damaged books themselves are
  // held by the app model.
  if (hasDamagedBooks) sections.push_back({.kind = BookSection::Kind::damaged});
  // Goes through the books once per role, which gives sections in the order of allCases and keeps
  // the given order of books within each. Roles without books get no section.
  for (const BookRole role : allCases<BookRole>) {
    BookSection section{.kind = BookSection::Kind::role, .role = role};
    for (const ZimBook& book : books) {
      // A book without a role counts as an encyclopaedia.
      if (book.role.value_or(BookRole::encyclopaedic) == role) section.books.push_back(book);
    }
    if (!section.books.empty()) sections.push_back(std::move(section));
  }
  return sections;
}

}  // namespace lh
