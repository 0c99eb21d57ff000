// The reference screen's logic without a display: the rules of its panes, zoom and titles by
// tables; searching against the real kiwix-serve; the order in which searches publish (with an
// engine double that decides when each search finishes); opening hits, books and cited
// articles with their highlight.

#include "app/reference/ReferenceReaderState.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "app/shell/AppModel.h"
#include "core/reference/KiwixServeService.h"
#include "core/storage/Error.h"
#include "tests/app/reference/ReaderTestModel.h"
#include "tests/fixtures/HelperBinFolder.h"
#include "tests/fixtures/TestZims.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

using State = ManagedProcess::State;
using ListContent = ReferenceReaderState::ListContent;
using DetailContent = ReferenceReaderState::DetailContent;
using Command = LibraryScreen::ReaderCommand;

// Sets just the title, book and path, the fields these tests compare or open by. Whatever else a
// hit holds keeps its default.
ReferenceHit hit(std::string book, std::string title, std::string path) {
  ReferenceHit hit;
  hit.bookName = std::move(book);
  hit.title = std::move(title);
  hit.path = std::move(path);
  return hit;
}

// Waits on the GUI thread's event loop until `condition` holds.
bool eventually(const std::function<bool()>& condition) {
  // Queued events run before each check, so that timers and results posted to this thread can take
  // effect before the condition is read.
  return test::waitUntil([&] {
    QCoreApplication::processEvents();
    return condition();
  });
}

// A double of the reference engine whose searches each wait until the test releases their
// text (or fails it), so the test decides the order in which they finish: the real engine's
// order depends on thread scheduling. Addresses follow the Debian kiwix-serve layout.
class GatedSearchEngineDouble final : public ReferenceLibraryService {
 public:
  // Reports running at all times, although start and stop do nothing, so tests with this double
  // need no helper process.
  bool isRunning() const override { return true; }
  std::string engineDescription() const override { return "gated double"; }
  void start(const std::vector<std::filesystem::path>&, std::stop_token) override {}
  void stop() override {}
  std::vector<ReferenceBook> books(std::stop_token) override { return {}; }
  // Records the query, then holds the calling thread until an outcome exists for exactly this
  // text. The stop token is ignored, so even a search nobody wants any more stays held until the
  // test or the destructor decides it.
  std::vector<ReferenceHit> search(std::string_view query,
                                   const std::optional<std::vector<std::string>>&, int limit,
                                   std::stop_token) override {
    std::unique_lock lock(mutex_);
    asked_.emplace_back(query);
    limits_.push_back(limit);
    ++active_;
    // Wakes whoever waits on a change; the test itself polls asked() instead.
    changed_.notify_all();
    // Waiting gives up the mutex, so further searches can enter and be recorded meanwhile. The
    // outcome is looked up by text: releasing "bleeding" leaves a held "bleed" asleep.
    changed_.wait(lock, [&] { return outcomes_.contains(std::string(query)); });
    // Counted down before the outcome is acted on, so a search that throws is counted out too. The
    // lock is kept until the function leaves, so the destructor cannot pass its wait while
    // outcomes_ is still being read here.
    --active_;
    changed_.notify_all();
    if (!outcomes_[std::string(query)]) throw Error("the search failed");
    // The title repeats the query, which lets a test tell which search published the hits on the
    // screen.
    return {hit("fieldguide", std::string(query), "A/x.html")};
  }
  std::string articleText(std::string_view, std::string_view, std::stop_token) override {
    return {};
  }
  std::string articleURL(std::string_view book, std::string_view path) const override {
    return base_ + std::string(book) + "/" + std::string(path);
  }
  std::string mainPageURL(std::string_view book) const override { return base_ + std::string(book); }
  std::string baseURL() const override { return base_; }

  void release(const std::string& query) { finish(query, true); }
  void fail(const std::string& query) { finish(query, false); }
  // Returns a copy made under the lock, because worker threads may append while the test reads.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  std::vector<int> limits() const {
    std::lock_guard lock(mutex_);
    return limits_;
  }
  // A test may end with searches still held. Each query asked without an outcome is marked as
  // failed, so its search wakes and throws; try_emplace leaves outcomes the test has already set
  // as they are.
  ~GatedSearchEngineDouble() override {
    std::unique_lock lock(mutex_);
    for (const auto& query : asked_) outcomes_.try_emplace(query, false);
    changed_.notify_all();
    // Searches still on a worker thread must leave before the double goes.
    changed_.wait(lock, [&] { return active_ == 0; });
  }

 private:
  // An outcome stays in the map once set. It may therefore be given before the search begins, and
  // a later search for the same text passes without being held.
  void finish(const std::string& query, bool ok) {
    std::lock_guard lock(mutex_);
    outcomes_[query] = ok;
    changed_.notify_all();
  }

  // Only joined into addresses and compared as text; the double never connects to it.
  const std::string base_ = "http://127.0.0.1:1/";
  // Guards asked_, limits_, outcomes_ and active_, which the worker threads share with the test's
  // thread. It is mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> asked_;
  std::vector<int> limits_;
  std::map<std::string, bool> outcomes_;
  int active_ = 0;
};

// --- Pure rules ------------------------------------------------------------------------------

TEST(ReferenceReaderRules, ZoomStepsByTenthsWithinItsBounds) {
  struct Case {
    double from;
    double smaller;
    double larger;
  };
  // Values between two tenths are expected to step as if rounded first: 0.65 counts as 0.7, which
  // gives 0.6 and 0.8, and 1.95 counts as 2.0, which gives 1.9 and stays at 2.0.
  const Case cases[] = {
      {1.0, 0.9, 1.1}, {0.7, 0.6, 0.8}, {0.6, 0.6, 0.7}, {0.65, 0.6, 0.8},
      {1.9, 1.8, 2.0}, {2.0, 1.9, 2.0}, {1.95, 1.9, 2.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ReferenceReaderState::smallerZoom(c.from), c.smaller) << c.from;
    EXPECT_DOUBLE_EQ(ReferenceReaderState::largerZoom(c.from), c.larger) << c.from;
  }
  double zoom = 1.0;
  for (int i = 0; i < 4; ++i) zoom = ReferenceReaderState::smallerZoom(zoom);
  // Compared exactly, unlike the table above: four steps down from 1.0 must land on 0.6 itself,
  // and fourteen steps up from there on 2.0, with no rounding error piling up on the way.
  EXPECT_EQ(zoom, 0.6);
  for (int i = 0; i < 14; ++i) zoom = ReferenceReaderState::largerZoom(zoom);
  EXPECT_EQ(zoom, 2.0);
}

TEST(ReferenceReaderRules, ListPaneShowsHitsThenNoResultThenNoBooksThenBooks) {
  struct Case {
    std::string query;
    bool hits, searching, books, damaged;
    ListContent content;
  };
  // Only the empty text counts as no query: it brings the books back even while hits are held,
  // whereas three blanks still give the no-result message. Damaged books alone are enough for the
  // list to be shown.
  const Case cases[] = {
      {"water", true, false, true, false, ListContent::hits},
      {"water", true, true, true, false, ListContent::hits},  // old hits stay while searching
      {"water", false, false, true, false, ListContent::noArticlesFound},
      {"   ", false, false, true, false, ListContent::noArticlesFound},
      {"water", false, true, true, false, ListContent::books},  // first search under way
      {"water", false, true, false, false, ListContent::noBooks},
      {"", true, false, true, false, ListContent::books},
      {"", false, false, false, false, ListContent::noBooks},
      {"", false, false, false, true, ListContent::books},  // only damaged books
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReferenceReaderState::listContent(c.query, c.hits, c.searching, c.books, c.damaged),
              c.content)
        << c.query << c.hits << c.searching << c.books << c.damaged;
  }
}

TEST(ReferenceReaderRules, DetailPaneShowsTheArticleOnlyWhileTheLibraryRuns) {
  struct Case {
    bool article;
    State state;
    bool rosetta;
    bool loadFailed;
    DetailContent content;
  };
  // Starting wins over an open article, the rosetta flag and a failed load. That flag decides a
  // single row, the one with no article and a stopped library; with the library running the
  // article shows in spite of it.
  const Case cases[] = {
      {true, State::running(), false, false, DetailContent::article},
      {true, State::running(), true, false, DetailContent::article},
      {true, State::starting(), false, false, DetailContent::starting},
      {false, State::starting(), true, false, DetailContent::starting},
      {false, State::stopped(), true, false, DetailContent::rosettaMissing},
      {false, State::running(), false, false, DetailContent::chooseBook},
      {false, State::stopped(), false, false, DetailContent::chooseBook},
      {true, State::stopped(), false, false, DetailContent::notRunning},
      {true, State::crashed(3), false, false, DetailContent::notRunning},
      {true, State::failed("no"), false, false, DetailContent::notRunning},
      // An article whose load timed out shows its failure while the library runs; otherwise
      // the library's own state is what the pane says.
      {true, State::running(), false, true, DetailContent::loadFailed},
      {true, State::stopped(), false, true, DetailContent::notRunning},
      {true, State::starting(), false, true, DetailContent::starting},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReferenceReaderState::detailContent(c.article, c.state, c.rosetta, c.loadFailed),
              c.content)
        << c.article << c.state.description() << c.rosetta << c.loadFailed;
  }
}

TEST(ReferenceReaderRules, BooksAreGroupedByRoleAfterTheDamagedOnes) {
  const ZimBook guide{.name = "guide", .role = BookRole::procedural};
  const ZimBook noRole{.name = "norole"};
  const ZimBook encyclopedia{.name = "enc", .role = BookRole::encyclopaedic};
  const ZimBook manual{.name = "manual", .role = BookRole::procedural};
  // The input order is mixed on purpose. The procedural section must come first although a book
  // without a role leads the list, that book must fall in with the encyclopaedic ones, and within
  // a section the books must keep their input order.
  const std::vector<ZimBook> books{noRole, guide, encyclopedia, manual};

  const auto sections = ReferenceReaderState::bookSections(books, true);
  // Asserted rather than expected, since the lines below index into the sections.
  ASSERT_EQ(sections.size(), 3U);
  EXPECT_EQ(sections[0].kind, BookSection::Kind::damaged);
  EXPECT_EQ(sections[1].role, BookRole::procedural);
  EXPECT_EQ(sections[1].books, (std::vector<ZimBook>{guide, manual}));
  EXPECT_EQ(sections[2].role, BookRole::encyclopaedic);
  EXPECT_EQ(sections[2].books, (std::vector<ZimBook>{noRole, encyclopedia}));

  // With neither books nor damage there is no section at all, not a list of empty ones.
  EXPECT_TRUE(ReferenceReaderState::bookSections({}, false).empty());
  const auto onlyDamaged = ReferenceReaderState::bookSections({}, true);
  ASSERT_EQ(onlyDamaged.size(), 1U);
  EXPECT_EQ(onlyDamaged[0].kind, BookSection::Kind::damaged);
}

TEST(ReferenceReaderRules, StatusOffersRestartAfterACrashOrAFailedStart) {
  struct Case {
    State state;
    std::string text;
    bool restart;
  };
  // The exit code and the failure's own message must reach the text. A library that is merely
  // stopped offers no restart.
  const Case cases[] = {
      {State::running(), "Books are served offline on this computer", false},
      {State::starting(), "Starting…", false},
      {State::stopped(), "Stopped", false},
      {State::crashed(3), "Crashed (exit 3)", true},
      {State::failed("no books"), "Failed: no books", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReferenceReaderState::statusText(c.state), c.text);
    EXPECT_EQ(ReferenceReaderState::canRestart(c.state), c.restart) << c.text;
  }
}

// --- The state on an app model ---------------------------------------------------------------

class ReferenceReaderStateTest : public testing::Test {
 protected:
  // Commands meant for the web view are recorded instead, so the tests can check what would be
  // sent and in which order without a view.
  ReferenceReaderStateTest() { screen().webCommand = [this](const Command& c) { commands_.push_back(c); }; }
  // The callback points at this fixture, and commands_ is destroyed before model_, so the screen
  // has to let go of it first.
  ~ReferenceReaderStateTest() override { screen().webCommand = nullptr; }

  LibraryScreen& screen() { return model_->libraryScreen(); }
  // The texts of the find commands in the order they were sent. A highlight reaches the page as
  // such a command, so this shows which quotes were marked and how often.
  std::vector<std::string> finds() const {
    std::vector<std::string> texts;
    for (const Command& c : commands_) {
      if (c.kind == Command::Kind::find) texts.push_back(c.text);
    }
    return texts;
  }

  // Members go in reverse order after the test's own state object has gone: commands_, then
  // engine_, which waits for its held searches, then the model.
  test::ReaderTestModel model_;
  GatedSearchEngineDouble engine_;
  std::vector<Command> commands_;
};

TEST_F(ReferenceReaderStateTest, OnlyTheNewestSearchStartedPublishesItsHits) {
  ReferenceReaderState state(*model_, engine_);
  QSignalSpy finished(&state, &ReferenceReaderState::searchFinished);
  state.setQuery("bleed");
  // Starts the search without the pause that follows typing, so the test controls when each one
  // begins.
  state.searchNow();
  state.setQuery("bleeding");
  state.searchNow();
  // Both searches must have reached the engine before either is released; otherwise the older one
  // might not have begun, and the test would not cover the order it is about.
  ASSERT_TRUE(eventually([&] { return engine_.asked().size() == 2; }));

  engine_.release("bleeding");
  ASSERT_TRUE(eventually([&] { return finished.size() == 1; }));
  ASSERT_EQ(screen().hits().size(), 1U);
  EXPECT_EQ(screen().hits()[0].title, "bleeding");
  EXPECT_FALSE(screen().searching());

  // The older search ends last and fails: neither its hits nor its error reach the screen.
  engine_.fail("bleed");
  // A search that has been overtaken still signals its end, which gives the test a moment at which
  // its result would have been published.
  ASSERT_TRUE(eventually([&] { return finished.size() == 2; }));
  EXPECT_EQ(screen().hits()[0].title, "bleeding");
  // The second argument of the second signal, so it belongs to the older search, the one that
  // failed.
  EXPECT_FALSE(finished[1][1].toBool());
  // An error from an overtaken search stays silent, whereas a failure of the newest one raises a
  // banner, as AFailedSearchKeepsTheHitsAndShowsOneBanner checks.
  EXPECT_TRUE(model_->banners().empty());
  // Each search asks the engine for at most 30 hits.
  EXPECT_EQ(engine_.limits(), (std::vector<int>{30, 30}));
}

TEST_F(ReferenceReaderStateTest, SearchingStaysOnWhileTheNewestSearchRuns) {
  ReferenceReaderState state(*model_, engine_);
  QSignalSpy finished(&state, &ReferenceReaderState::searchFinished);
  state.setQuery("burns");
  state.searchNow();
  state.setQuery("shock");
  state.searchNow();
  ASSERT_TRUE(eventually([&] { return engine_.asked().size() == 2; }));
  // Here the older search ends first and succeeds. Its hits must be dropped, and its end must not
  // switch off the searching flag, which belongs to "shock".
  engine_.release("burns");
  ASSERT_TRUE(eventually([&] { return finished.size() == 1; }));
  EXPECT_TRUE(screen().searching());
  EXPECT_TRUE(screen().hits().empty());
  engine_.release("shock");
  ASSERT_TRUE(eventually([&] { return !screen().searching(); }));
  EXPECT_EQ(screen().hits()[0].title, "shock");
}

TEST_F(ReferenceReaderStateTest, AFailedSearchKeepsTheHitsAndShowsOneBanner) {
  ReferenceReaderState state(*model_, engine_);
  state.setQuery("water");
  state.searchNow();
  engine_.release("water");
  // Waits for both conditions, so that the next search starts from a settled screen with hits to
  // lose.
  ASSERT_TRUE(eventually([&] { return !screen().hits().empty() && !screen().searching(); }));
  state.setQuery("fire");
  state.searchNow();
  // This may run before the worker has asked for "fire". The double keeps the outcome, so either
  // order gives the same result.
  engine_.fail("fire");
  ASSERT_TRUE(eventually([&] { return !screen().searching(); }));
  EXPECT_EQ(screen().hits()[0].title, "water");
  ASSERT_EQ(model_->banners().size(), 1U);
  // The banner carries the text of the Error thrown by the engine, unchanged.
  EXPECT_EQ(model_->banners()[0].message(), "the search failed");
}

TEST_F(ReferenceReaderStateTest, BlankQueryClearsHitsAndOutrunsASearchUnderWay) {
  ReferenceReaderState state(*model_, engine_);
  state.setQuery("water");
  state.searchNow();
  engine_.release("water");
  ASSERT_TRUE(eventually([&] { return !screen().hits().empty(); }));
  state.setQuery("fire");
  state.searchNow();
  state.setQuery(" \t ");
  // A query of blanks takes effect within the call: the checks below follow without waiting,
  // although "fire" is still held in the engine.
  state.searchNow();
  EXPECT_TRUE(screen().hits().empty());
  EXPECT_FALSE(screen().searching());
  // No library is open in this model, yet the missing result is reported rather than the missing
  // books, because the query is blank but not empty.
  EXPECT_EQ(state.listContent(), ListContent::noArticlesFound);
  // Created only now, after "water" has published, so the signal it waits for is that of the
  // "fire" search.
  QSignalSpy finished(&state, &ReferenceReaderState::searchFinished);
  engine_.release("fire");
  ASSERT_TRUE(eventually([&] { return finished.size() == 1; }));
  // The late success of "fire" must not refill the list that the blank query emptied.
  EXPECT_TRUE(screen().hits().empty());
}

TEST_F(ReferenceReaderStateTest, TypingSearchesOnlyTheLastTextAfterAPause) {
  ReferenceReaderState state(*model_, engine_);
  QSignalSpy finished(&state, &ReferenceReaderState::searchFinished);
  // No events run between these calls, so the pause cannot end in between. Each text replaces the
  // one before, and only "water" is left to search.
  for (const char* text : {"w", "wa", "wat", "wate", "water"}) state.setQuery(text);
  EXPECT_FALSE(screen().searching());
  EXPECT_TRUE(engine_.asked().empty());
  // Given in advance, so the search is not held once the pause ends and the engine is asked.
  engine_.release("water");
  ASSERT_TRUE(eventually([&] { return finished.size() == 1; }));
  EXPECT_EQ(engine_.asked(), std::vector<std::string>{"water"});

  // Showing the screen again searches the query in place again, after the same pause.
  state.shown();
  EXPECT_EQ(engine_.asked().size(), 1U);
  ASSERT_TRUE(eventually([&] { return finished.size() == 2; }));
  // The second search needs no release, since the double still has the outcome for "water".
  EXPECT_EQ(engine_.asked(), (std::vector<std::string>{"water", "water"}));
}

TEST_F(ReferenceReaderStateTest, ACitedArticleOpensWithItsHighlightOnceItsPageHasLoaded) {
  ReferenceReaderState state(*model_, engine_);
  QSignalSpy opened(&state, &ReferenceReaderState::articleOpened);
  // A citation comes as two calls, the article before its highlight, so the test lets the event
  // loop run instead of expecting the article at once.
  model_->setPendingArticle(PendingArticle{"fieldguide", "A/Severe_bleeding.html"});
  model_->setPendingHighlight("firm pressure");
  ASSERT_TRUE(eventually([&] { return opened.size() == 1; }));
  const std::string url = engine_.articleURL("fieldguide", "A/Severe_bleeding.html");
  EXPECT_EQ(screen().articleURL(), url);
  // A citation brings no title, so the article's path stands in for it.
  EXPECT_EQ(screen().articleTitle(), "A/Severe_bleeding.html");
  // Both parts have been taken from the model, so the same citation is not opened a second time.
  EXPECT_FALSE(model_->pendingArticle());
  EXPECT_FALSE(model_->pendingHighlight());
  // Nothing may be searched for in the page yet, because it has not finished loading.
  EXPECT_TRUE(finds().empty());

  state.navigationFinished(engine_.baseURL() + "fieldguide/A/Other.html", true, false);
  EXPECT_TRUE(finds().empty());  // another page finished: not the one the highlight is for
  state.navigationFinished(url, true, false);
  EXPECT_EQ(finds(), std::vector<std::string>{"firm pressure"});
  state.navigationFinished(url, true, false);
  // The first load used the highlight up, so a reload of the same page does not mark it again.
  EXPECT_EQ(finds().size(), 1U);
}

TEST_F(ReferenceReaderStateTest, ACitationOfThePageShownHighlightsAtOnceEveryTime) {
  ReferenceReaderState state(*model_, engine_);
  QSignalSpy opened(&state, &ReferenceReaderState::articleOpened);
  const std::string url = engine_.articleURL("fieldguide", "A/Shock.html");
  state.openArticle("fieldguide", "A/Shock.html", "Shock");
  // Reports the page as loaded, so the citations below have nothing left to wait for.
  state.navigationFinished(url, false, false);
  // Two quotes from one article in a row. Neither is followed by a navigationFinished call, so
  // each find command must come from the citation itself.
  for (const char* quote : {"pale, cold", "fast weak pulse"}) {
    model_->setPendingArticle(PendingArticle{"fieldguide", "A/Shock.html"});
    model_->setPendingHighlight(quote);
    ASSERT_TRUE(eventually([&] { return !model_->pendingArticle(); }));
  }
  EXPECT_EQ(finds(), (std::vector<std::string>{"pale, cold", "fast weak pulse"}));
  // One signal from openArticle and one from each of the two citations.
  EXPECT_EQ(opened.size(), 3);  // each citation asks the view to show the article
  EXPECT_FALSE(model_->pendingHighlight());
  EXPECT_EQ(screen().articleTitle(), "Shock");  // not reloaded: the page's own title stays
}

TEST_F(ReferenceReaderStateTest, OpeningSomethingElseDropsAWaitingHighlight) {
  ReferenceReaderState state(*model_, engine_);
  model_->setPendingArticle(PendingArticle{"fieldguide", "A/Burns.html"});
  model_->setPendingHighlight("cool running water");
  ASSERT_TRUE(eventually([&] { return !model_->pendingArticle(); }));
  // Opens another article while the quote still waits for the Burns page to load.
  state.openHit(hit("fieldguide", "Shock", "A/Shock.html"));
  state.navigationFinished(engine_.articleURL("fieldguide", "A/Shock.html"), true, false);
  // Reaching the Burns page later, for instance through the history, must not bring the quote
  // back: it was dropped, not put aside.
  state.navigationFinished(engine_.articleURL("fieldguide", "A/Burns.html"), true, false);
  EXPECT_TRUE(finds().empty());
}

TEST_F(ReferenceReaderStateTest, AHighlightWithoutAnArticleIsLeftForItsOwnScreen) {
  ReferenceReaderState state(*model_, engine_);
  state.openArticle("fieldguide", "A/Shock.html", "Shock");
  model_->setPendingHighlight("a saved page's quote");
  state.navigationFinished(engine_.articleURL("fieldguide", "A/Shock.html"), false, false);
  // Gives the state a chance to take the highlight, so that finding it untouched below means
  // something.
  QCoreApplication::processEvents();
  EXPECT_EQ(model_->pendingHighlight(), "a saved page's quote");
  EXPECT_TRUE(finds().empty());
}

TEST_F(ReferenceReaderStateTest, SelectingABookOpensItsMainPage) {
  ReferenceReaderState state(*model_, engine_);
  const ZimBook guide{.name = "fieldguide", .fileName = "fieldguide.zim", .title = "Field Guide"};
  state.selectBook(guide);
  EXPECT_EQ(screen().articleURL(), engine_.mainPageURL("fieldguide"));
  EXPECT_EQ(screen().articleTitle(), "Field Guide");
  EXPECT_EQ(state.navigationTitle(), "Field Guide");
  EXPECT_EQ(state.navigationSubtitle(), "Field Guide");
  // Clearing the selection empties the subtitle but leaves the article open.
  state.selectBook(std::nullopt);
  EXPECT_EQ(screen().articleURL(), engine_.mainPageURL("fieldguide"));
  EXPECT_EQ(state.navigationSubtitle(), "");
  state.selectBook(ZimBook{.name = "untitled", .fileName = "untitled.zim"});
  // A book without a title is shown under its file name.
  EXPECT_EQ(screen().articleTitle(), "untitled.zim");
}

TEST_F(ReferenceReaderStateTest, ToolbarActsOnTheArticle) {
  ReferenceReaderState state(*model_, engine_);
  // With no article open the actions are off, there is no link to copy, and the titles fall back
  // to the screen's name and the number of books.
  EXPECT_FALSE(state.articleActionsEnabled());
  EXPECT_EQ(state.linkToCopy(), std::nullopt);
  EXPECT_EQ(state.navigationTitle(), "Reference");
  EXPECT_EQ(state.navigationSubtitle(), "0 books");

  state.openArticle("fieldguide", "A/Burns.html", "Burns");
  EXPECT_TRUE(state.articleActionsEnabled());
  EXPECT_EQ(state.linkToCopy(), engine_.articleURL("fieldguide", "A/Burns.html"));
  // The user followed a link: the link copied is the page shown.
  const std::string shock = engine_.articleURL("fieldguide", "A/Shock.html");
  // The second argument is what canGoBack reports afterwards.
  state.navigationFinished(shock, true, false);
  EXPECT_EQ(state.linkToCopy(), shock);
  EXPECT_TRUE(screen().canGoBack());

  // No text to find has been set yet, so this call sends nothing. That is why five calls leave
  // four commands.
  state.find();
  screen().setFindText("pulse");
  state.find();
  state.goBack();
  state.goForward();
  state.print();
  ASSERT_EQ(commands_.size(), 4U);
  EXPECT_EQ(commands_[0].kind, Command::Kind::find);
  EXPECT_EQ(commands_[0].text, "pulse");
  EXPECT_EQ(commands_[1].kind, Command::Kind::back);
  EXPECT_EQ(commands_[2].kind, Command::Kind::forward);
  EXPECT_EQ(commands_[3].kind, Command::Kind::print);

  // Four steps reach the lower bound of 0.6 and the other two must stay there.
  for (int i = 0; i < 6; ++i) state.zoomSmaller();
  EXPECT_EQ(screen().zoom(), 0.6);
  state.zoomToActualSize();
  EXPECT_EQ(screen().zoom(), 1.0);
  state.zoomLarger();
  EXPECT_DOUBLE_EQ(screen().zoom(), 1.1);
}

// --- Against the real kiwix-serve ------------------------------------------------------------

TEST(ReferenceReaderSearch, BleedingFindsTheFieldGuidesArticle) {
  // Has to be in place before the library opens, because syncing the books needs kiwix-serve in
  // the bin folder.
  test::BinFolder bin(test::onSearchPath("kiwix-serve"));
  test::ReaderTestModel model;
  // Without an engine argument the state searches through the app model's own service. It is
  // created before the library opens, so it starts out as stopped and has to notice the change.
  ReferenceReaderState state(*model);
  EXPECT_EQ(state.statusText(), "Stopped");
  ASSERT_TRUE(model.openLibraryWithTestBooks());
  ASSERT_TRUE(model->kiwixState().isRunning());
  // The screen follows the state the app model publishes.
  EXPECT_EQ(state.statusText(), "Books are served offline on this computer");
  EXPECT_EQ(state.navigationSubtitle(), "2 books");
  // The leading blanks must not keep the article from being found.
  state.setQuery("  bleeding");
  state.searchNow();
  // The flag is on as soon as searchNow returns, so the wait below cannot end before the search
  // has begun.
  EXPECT_TRUE(model->libraryScreen().searching());
  ASSERT_TRUE(eventually([&] { return !model->libraryScreen().searching(); }));
  // A reference to the screen's own list. The iterator found in it is used until the end of the
  // test, so no other search may publish in the meantime.
  const auto& hits = model->libraryScreen().hits();
  // Looked up by book and title, not by position, because the ranking is up to the engine.
  const auto hit = std::find_if(hits.begin(), hits.end(), [](const ReferenceHit& h) {
    return h.bookName == "fieldguide" && h.title == "Severe bleeding";
  });
  ASSERT_NE(hit, hits.end());
  state.openHit(*hit);
  EXPECT_EQ(model->libraryScreen().articleURL(), model->kiwix().articleURL("fieldguide", hit->path));
  EXPECT_EQ(model->libraryScreen().articleTitle(), "Severe bleeding");
}

// The books moved off a port something else held once it is free again (a restart): the open
// article moves with them, path and all.
TEST(ReferenceReaderSearch, TheOpenArticleFollowsTheBooksToTheirNewPort) {
  test::BinFolder bin(test::onSearchPath("kiwix-serve"));
  test::ReaderTestModel model;
  ReferenceReaderState state(*model);
  // Takes the preferred port before the library opens, which forces kiwix-serve onto another one.
  auto other = std::make_unique<test::PortHolder>(model->kiwix().preferredPort());
  ASSERT_TRUE(model.openLibraryWithTestBooks());
  ASSERT_TRUE(model->kiwixState().isRunning());
  // Confirms the detour took place; without it the restart would move nothing and the checks below
  // would prove nothing.
  ASSERT_NE(model->kiwix().port(), model->kiwix().preferredPort());
  state.openArticle("fieldguide", "A/Burns.html", "Burns");
  EXPECT_EQ(model->libraryScreen().articleURL(),
            model->kiwix().articleURL("fieldguide", "A/Burns.html"));

  // Frees the preferred port, so the restart can go back to it.
  other.reset();
  bool restarted = false;
  model->restartHelper(false, [&] { restarted = true; });
  // Waits for the callback as well as the running state, since the library already counted as
  // running before the restart.
  ASSERT_TRUE(eventually([&] { return restarted && model->kiwixState().isRunning(); }));
  EXPECT_EQ(model->kiwix().port(), model->kiwix().preferredPort());
  // Nobody opened the article again, so its address must have been rewritten to the new port with
  // the book and path kept.
  EXPECT_EQ(model->libraryScreen().articleURL(),
            model->kiwix().articleURL("fieldguide", "A/Burns.html"));
  EXPECT_EQ(model->libraryScreen().articleTitle(), "Burns");
}

}  // namespace
}  // namespace lh
