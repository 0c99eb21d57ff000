// The engine against the real kiwix-serve (Debian's 3.3.0) over the test books, and against
// kiwix_serve_double.py where the real server cannot produce the case: the "/content/" layout
// of later releases, a multi-book search answered 500, and start failures that name no file of
// the list.

#include "core/reference/KiwixServeService.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/processes/LocalHTTP.h"
#include "core/storage/NetworkError.h"
#include "core/storage/UserFacingError.h"
#include "tests/core/processes/LoopbackServer.h"
#include "tests/core/reference/FifoWatchdog.h"
#include "tests/fixtures/HelperBinFolder.h"
#include "tests/fixtures/TestZims.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using test::BinFolder;
using test::onSearchPath;
using test::TempDir;
using test::TestZims::damaged;

// The state changes every helper process of the engine reported, in order.
class StateLog {
 public:
  // The callback keeps a pointer to this log, so the log has to live longer than any process that
  // reports to it. The lock allows a report to come in on one thread while a test counts on
  // another.
  ManagedProcess::Observer observer() {
    return [this](const ManagedProcess::State& state) {
      std::lock_guard lock(mutex_);
      states_.push_back(state);
    };
  }
  // Counts launches, not successes: a helper that starts and then fails still adds one. Two files
  // refused by the server and a final good start therefore count as 3.
  int starts() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count(states_.begin(), states_.end(), ManagedProcess::State::starting()));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ManagedProcess::State> states_;
};

// Gives each test its own engine, preferred port and temporary library. Members are destroyed in
// reverse order, so engine_ goes first, while the log, the book files and the helper's folder
// still exist.
class KiwixServeServiceTest : public testing::Test {
 protected:
  // A copy of a test book in the library's zim folder, under `name`.
  fs::path book(const fs::path& source, const std::string& name) {
    const auto file = library_ / "zim" / name;
    fs::create_directories(file.parent_path());
    // Overwriting lets one test ask for the same book more than once, as the loop in the last test
    // of this file does with fieldGuide(); without the option the second copy would throw.
    fs::copy_file(source, file, fs::copy_options::overwrite_existing);
    return file;
  }
  fs::path fieldGuide() { return book(test::TestZims::fieldGuide(), "fieldguide.zim"); }
  fs::path encyclopedia() { return book(test::TestZims::encyclopedia(), "encyclopedia.zim"); }

  // Redirects are not followed, so a main page shows up here as its own 302 and not as the status
  // of the page it points to.
  static int status(const std::string& url) { return LocalHTTP::get(url, 10).second.statusCode; }

  BinFolder bin_{onSearchPath("kiwix-serve")};
  TempDir library_;
  StateLog states_;  // outlives the engine, whose last stop it still hears
  KiwixServeService engine_{test::unusedPort()};
};

TEST_F(KiwixServeServiceTest, ServesTheUsableBooksAndListsTheDamagedOnes) {
  const auto guide = fieldGuide();
  // The new variable hides the method of the same name from its own initializer onwards, so the
  // call needs "this->" to compile.
  const auto encyclopedia = this->encyclopedia();
  const auto truncated = book(damaged("truncated.zim"), "truncated.zim");
  const auto badMagic = book(damaged("bad-magic.zim"), "bad-magic.zim");
  const auto movedChecksum = book(damaged("bad-checksum-position.zim"), "moved-checksum.zim");

  engine_.start(
      {guide, library_ / "zim" / "missing.zim", truncated, encyclopedia, badMagic, movedChecksum});

  EXPECT_TRUE(engine_.isRunning());
  EXPECT_EQ(engine_.processState(), ManagedProcess::State::running());
  // Served files come back sorted by path, whatever order they were passed in: the guide was first
  // in the list and is second here.
  EXPECT_EQ(engine_.servedFiles(), (std::vector<fs::path>{encyclopedia, guide}));
  // A missing file is not damaged, only dropped.
  EXPECT_EQ(engine_.damagedFiles(),
            (std::map<fs::path, std::string>{
                {truncated, "path index points past the end of the file (truncated download?)"},
                {badMagic, "not a ZIM file (bad magic number)"},
                {movedChecksum, "checksum block missing — the file is truncated or was changed"}}));

  const auto books = engine_.books();
  // Asserted, not just expected, because the next lines index both books. The names are then
  // sorted so that the check does not depend on the catalogue's order.
  ASSERT_EQ(books.size(), 2u);
  std::vector<std::string> names = {books[0].name, books[1].name};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"encyclopedia", "fieldguide"}));
}

TEST_F(KiwixServeServiceTest, StartsAgainWithoutEachFileTheServerRejects) {
  engine_.setStateObserver(states_.observer());
  // These copies pass the engine's own checks and fail only in the server, which is why their
  // reason is rejectedReason and each one costs a launch. The names put one before and one after
  // the good book in the sorted list.
  const auto first = book(damaged("damaged-body.zim"), "a-damaged.zim");
  const auto guide = fieldGuide();
  const auto second = book(damaged("damaged-body.zim"), "z-damaged.zim");

  // Passed in reverse order, with the good book in the middle, so the engine has to drop the right
  // file each time and not simply the first or the last.
  engine_.start({second, guide, first});

  EXPECT_TRUE(engine_.isRunning());
  EXPECT_EQ(engine_.servedFiles(), std::vector<fs::path>{guide});
  EXPECT_EQ(engine_.damagedFiles(),
            (std::map<fs::path, std::string>{{first, KiwixServeService::rejectedReason},
                                             {second, KiwixServeService::rejectedReason}}));
  EXPECT_EQ(states_.starts(), 3);  // one launch per rejected file, then the good one
  EXPECT_EQ(engine_.books().size(), 1u);
}

TEST_F(KiwixServeServiceTest, RestartsOnlyWhenTheSortedFileListChanges) {
  const auto guide = fieldGuide();
  const auto encyclopedia = this->encyclopedia();
  engine_.start({guide, encyclopedia});

  const auto badMagic = book(damaged("bad-magic.zim"), "bad-magic.zim");
  // Attached only after the first start, so the count begins at zero and covers just the calls
  // below.
  engine_.setStateObserver(states_.observer());
  // The order is swapped and an unusable file is added, yet what remains after checking and
  // sorting is still encyclopedia, fieldguide. The running helper can therefore stay.
  engine_.start({encyclopedia, badMagic, guide});

  EXPECT_EQ(states_.starts(), 0);
  EXPECT_TRUE(engine_.isRunning());
  EXPECT_EQ(engine_.damagedFiles().size(), 1u);  // refreshed even though nothing restarted

  // Leaving out one usable book does change the sorted list, which costs exactly one launch. The
  // damaged list describes the latest call only, so the bad file of the previous call is gone from
  // it.
  engine_.start({guide});
  EXPECT_EQ(states_.starts(), 1);
  EXPECT_EQ(engine_.servedFiles(), std::vector<fs::path>{guide});
  EXPECT_TRUE(engine_.damagedFiles().empty());
}

TEST_F(KiwixServeServiceTest, NothingUsableStopsTheHelperWithoutError) {
  engine_.start({fieldGuide()});
  ASSERT_TRUE(engine_.isRunning());
  const auto badMagic = book(damaged("bad-magic.zim"), "bad-magic.zim");

  // One file is missing and the other is unusable, so nothing is left to serve. The helper from
  // the first start must go, or it would keep answering for a book that is no longer wanted.
  engine_.start({library_ / "zim" / "gone.zim", badMagic});

  EXPECT_FALSE(engine_.isRunning());
  EXPECT_EQ(engine_.processState(), ManagedProcess::State::stopped());
  EXPECT_TRUE(engine_.servedFiles().empty());
  // Just the bad-magic file counts; the missing one is dropped without a reason.
  EXPECT_EQ(engine_.damagedFiles().size(), 1u);
  EXPECT_TRUE(engine_.books().empty());
  // A search without a server gives an empty list and does not throw, unlike the article request
  // below.
  EXPECT_TRUE(engine_.search("water", std::nullopt, 10).empty());
  // Article text has no running check: with no server the transfer fails.
  EXPECT_THROW(engine_.articleText("fieldguide", "A/Burns.html"), NetworkError);
  EXPECT_EQ(engine_.recentOutput(), "");
}

TEST_F(KiwixServeServiceTest, SearchesOneBookOrAllAndFallsBackPerBook) {
  engine_.start(
      {fieldGuide(), encyclopedia(), book(test::TestZims::noFullText(), "nofulltext.zim")});

  // The query has blanks and a line break around it, which must not keep the word from matching.
  const auto bleeding = engine_.search("  bleeding\n", std::vector<std::string>{"fieldguide"}, 5);
  ASSERT_FALSE(bleeding.empty());
  EXPECT_EQ(bleeding[0].bookName, "fieldguide");
  EXPECT_EQ(bleeding[0].title, "Severe bleeding");
  EXPECT_EQ(bleeding[0].path, "A/Severe_bleeding.html");
  EXPECT_NE(bleeding[0].snippet.find("bleeding"), std::string::npos);

  // No names: every book of the catalogue, in one request.
  const auto all = engine_.search("water", std::nullopt, 20);
  std::set<std::string> books;
  // The set folds many hits into the books they came from. The third book, which has no full-text
  // index, adds nothing and does not make the joint request fail.
  for (const auto& hit : all) books.insert(hit.bookName);
  EXPECT_EQ(books, (std::set<std::string>{"encyclopedia", "fieldguide"}));

  // A name the server does not know gets the whole request refused (400): each book is then
  // asked alone, in order, and the hits are cut to the limit.
  const auto guideHits = engine_.search("water", std::vector<std::string>{"fieldguide"}, 20);
  const auto fallback = engine_.search(
      "water", std::vector<std::string>{"fieldguide", "no_such_book", "encyclopedia"}, 4);
  ASSERT_EQ(fallback.size(), 4u);
  // Makes sure that the three-element ranges compared below exist.
  ASSERT_GE(guideHits.size(), 3u);
  EXPECT_EQ(std::vector(fallback.begin(), fallback.begin() + 3),
            std::vector(guideHits.begin(), guideHits.begin() + 3));
  // With a limit of 4, the first book's hits come first. If it has exactly 3, the fourth place
  // goes to the encyclopedia, the next known book; if it has 4 or more, it fills all the places
  // itself.
  EXPECT_EQ(fallback[3].bookName, guideHits.size() > 3 ? "fieldguide" : "encyclopedia");

  // A book without a full-text index (404) spoils nothing but its own hits.
  EXPECT_TRUE(engine_.search("water", std::vector<std::string>{"nofulltext"}, 5).empty());
  // The book without an index comes first, so its 404 has to be passed over before the second book
  // is asked.
  const auto mixed =
      engine_.search("bleeding", std::vector<std::string>{"nofulltext", "fieldguide"}, 5);
  ASSERT_FALSE(mixed.empty());
  EXPECT_EQ(mixed[0].bookName, "fieldguide");

  // A query of nothing but white space and a limit of zero are both answered with an empty list,
  // even though the server is running and "water" has hits.
  EXPECT_TRUE(engine_.search(" \t\n", std::nullopt, 5).empty());
  EXPECT_TRUE(engine_.search("water", std::nullopt, 0).empty());
}

TEST_F(KiwixServeServiceTest, ArticleAddressesLoadAndArticlesReadAsText) {
  engine_.start({fieldGuide(), encyclopedia()});
  const std::string base = engine_.baseURL();

  // Debian's kiwix-serve keeps articles at /NAME/PATH; the engine learnt that from its catalogue.
  EXPECT_EQ(engine_.articleURL("encyclopedia", "//A/Water cycle.html"),
            base + "encyclopedia/A/Water%20cycle.html");
  // Encoding works on UTF-8 bytes: "é" is the two bytes C3 and A9, so one letter becomes %C3%A9.
  // In the address above, the slashes at the front of the path are dropped and the space becomes
  // %20.
  EXPECT_EQ(engine_.articleURL("encyclopedia", "A/Café.html"),
            base + "encyclopedia/A/Caf%C3%A9.html");
  // Comparing strings shows only how an address is written; loading it shows that the server finds
  // the article or image under that spelling.
  for (const auto& url : {engine_.articleURL("encyclopedia", "//A/Water cycle.html"),
                          engine_.articleURL("encyclopedia", "A/Café.html"),
                          engine_.articleURL("fieldguide", "I/direct_pressure.png")}) {
    EXPECT_EQ(status(url), 200) << url;
  }
  // The main page answers with a redirect to the book's welcome page.
  const auto [body, response] = LocalHTTP::get(engine_.mainPageURL("fieldguide"), 10);
  EXPECT_EQ(response.statusCode, 302);
  EXPECT_EQ(response.headers.at("location"), "/fieldguide/index.html");
  EXPECT_EQ(status(base + "fieldguide/index.html"), 200);

  const auto burns = engine_.articleText("fieldguide", "A/Burns.html");
  // The line break belongs to the check: a heading has to end its line and not run into the
  // paragraph after it.
  EXPECT_NE(burns.find("What to do\n"), std::string::npos) << burns;
  EXPECT_NE(burns.find("Cool the burn under cool running water for at least 20 minutes."),
            std::string::npos)
      << burns;
  EXPECT_NE(burns.find("\nAlso: scald, scalds, sunburn"), std::string::npos) << burns;
  // An article the server does not have reads as empty text, while a server that cannot be reached
  // throws NetworkError. Callers can tell the two apart.
  EXPECT_EQ(engine_.articleText("fieldguide", "A/No_such_article.html"), "");
}

TEST_F(KiwixServeServiceTest, BookNamesAreEncodedAsOnePathSegment) {
  // kiwix-serve names this book "field_guide_#1?%" after its file.
  engine_.start({book(test::TestZims::fieldGuide(), "Field guide #1?%.zim")});

  const auto books = engine_.books();
  ASSERT_EQ(books.size(), 1u);
  // The name is taken from the catalogue and used unencoded in every call below; encoding is left
  // to the engine. In an address, "#" and "?" would end the path and "%" would begin an escape, so
  // they become %23, %3F and %25.
  const std::string name = books[0].name;
  EXPECT_EQ(name, "field_guide_#1?%");
  EXPECT_EQ(engine_.articleURL(name, "A/Shock.html"),
            engine_.baseURL() + "field_guide_%231%3F%25/A/Shock.html");
  EXPECT_EQ(status(engine_.articleURL(name, "A/Shock.html")), 200);
  const auto hits = engine_.search("shock", std::vector<std::string>{name}, 3);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].bookName, name);
  // Closes the circle: the name and path of a search hit can be handed straight back to
  // articleText.
  EXPECT_NE(engine_.articleText(name, hits[0].path).find("What to do"), std::string::npos);
}

TEST_F(KiwixServeServiceTest, DotSegmentsInNamesAndPathsNeverReachAnotherResource) {
  engine_.start({fieldGuide()});
  const std::string catalogue = engine_.baseURL() + "catalog/v2/entries";
  // Shows first that the catalogue does answer at this address, since otherwise the 404s below
  // would prove nothing.
  ASSERT_EQ(status(catalogue), 200);

  // Resolved, each of these would be the catalogue; kept as one segment each, they name no
  // book or no article.
  for (const auto& [book, path] :
       {std::pair{"..", "catalog/v2/entries"}, std::pair{"fieldguide", "../../catalog/v2/entries"},
        std::pair{".", "../catalog/v2/entries"}}) {
    SCOPED_TRACE(std::string(book) + " " + path);
    EXPECT_EQ(status(engine_.articleURL(book, path)), 404);
    EXPECT_EQ(engine_.articleText(book, path), "");
  }
  // Resolved, this address would be the server's own root page, so it must not load as if it were
  // a book.
  EXPECT_NE(status(engine_.mainPageURL("..")), 200);
}

TEST_F(KiwixServeServiceTest, AFifoOrAFolderNamedLikeABookIsRefusedWithoutBlockingTheStart) {
  const auto guide = fieldGuide();
  const auto fifo = library_ / "zim" / "x.zim";
  const auto folder = library_ / "zim" / "y.zim";
  // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing here
  // does, so a plain open during the file check would hang the start.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_directory(folder);

  {
    // The inner block limits the watchdog to the start itself. If released() is true, the start
    // got past the FIFO only because the watchdog stepped in.
    const test::FifoWatchdog watchdog(fifo);
    engine_.start({fifo, guide, folder});
    EXPECT_FALSE(watchdog.released()) << "the start waited for a writer to the FIFO";
  }

  EXPECT_TRUE(engine_.isRunning());
  EXPECT_EQ(engine_.servedFiles(), std::vector<fs::path>{guide});
  EXPECT_EQ(engine_.damagedFiles(), (std::map<fs::path, std::string>{
                                        {fifo, "cannot be opened"}, {folder, "cannot be opened"}}));
}

TEST_F(KiwixServeServiceTest, APortHeldByAnotherProgramGivesWayToAFreeOneOnLoopbackAndWhenShared) {
  test::PortHolder other;
  // A separate engine is needed, because the fixture's engine_ prefers an unused port and this
  // case needs one that is already taken.
  KiwixServeService engine(other.port());
  const auto guide = fieldGuide();
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "loopback");
    // Stopped before each round so that the new listen setting meets a fresh launch. The file list
    // is the same both times, and an unchanged list alone does not restart a running helper. In
    // the first round there is nothing to stop.
    engine.stop();
    engine.setListenOnAllInterfaces(shared);
    engine.start({guide});

    ASSERT_TRUE(engine.isRunning());
    // Moving to another port leaves the preference as it was; port() and the addresses built from
    // it follow the port really in use.
    EXPECT_EQ(engine.preferredPort(), other.port());
    EXPECT_NE(engine.port(), other.port());
    EXPECT_EQ(engine.baseURL(), "http://127.0.0.1:" + std::to_string(engine.port()) + "/");
    EXPECT_EQ(engine.engineDescription(),
              "kiwix-serve (libkiwix) on 127.0.0.1:" + std::to_string(engine.port()));
    EXPECT_EQ(engine.books().size(), 1u);
    EXPECT_EQ(status(engine.articleURL("fieldguide", "A/Burns.html")), 200);
    EXPECT_FALSE(engine.search("water", std::nullopt, 5).empty());
    EXPECT_NE(engine.articleText("fieldguide", "A/Burns.html").find("burn"), std::string::npos);
  }

  // The preferred port free again, the next start takes it.
  other.release();
  // Without this stop the helper would stay on its substitute port, since the list of files has
  // not changed.
  engine.stop();
  engine.start({guide});
  EXPECT_EQ(engine.port(), other.port());
  EXPECT_EQ(status(engine.articleURL("fieldguide", "A/Burns.html")), 200);
}

// Another program, such as another user's copy of the app, may take the port of a helper that
// crashed before the helper is started again: the restart then listens on a free port, the books
// answer there, and no request of ours reaches that program.
TEST_F(KiwixServeServiceTest, ARestartAfterACrashMovesOffThePortAnotherProgramTookMeanwhile) {
  engine_.setStateObserver(states_.observer());
  engine_.start({fieldGuide()});
  const auto crashedPort = engine_.port();
  // Set up while the helper still holds the port, so that this server is already waiting when the
  // port comes free. Created after the kill, it could lose the race against the engine's restart.
  test::LoopbackServer other(test::LoopbackServer::WhenFree{crashedPort});
  const auto crashed = engine_.serverPid();
  ASSERT_TRUE(crashed);
  // SIGKILL cannot be caught, so the helper gets no chance to shut down in order and the engine
  // sees a crash.
  ASSERT_EQ(::kill(*crashed, SIGKILL), 0);
  // The rest means something only if the other server really got the port.
  ASSERT_TRUE(other.listens());

  // A new helper runs: while the crash is being noticed there is no pid.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const auto pid = engine_.serverPid();
        // Having a pid is not enough: just after the kill the old one may still be reported. Only
        // a different pid together with a running state shows that the restart is complete.
        return pid && pid != crashed && engine_.isRunning();
      },
      std::chrono::seconds(30)));
  // One launch by start() and one by the restart. The move to a new port must not cost further
  // attempts.
  EXPECT_EQ(states_.starts(), 2);
  EXPECT_NE(engine_.port(), crashedPort);
  EXPECT_EQ(engine_.baseURL(), "http://127.0.0.1:" + std::to_string(engine_.port()) + "/");
  EXPECT_EQ(engine_.books().size(), 1u);
  EXPECT_EQ(status(engine_.articleURL("fieldguide", "A/Burns.html")), 200);
  EXPECT_FALSE(engine_.search("water", std::nullopt, 5).empty());
  // The book list, article and search requests above are GETs, so any that went to the old port
  // would have left this word in the other server's output.
  EXPECT_EQ(other.output().find("GET "), std::string::npos) << other.output();
}

// Only the sentence with the advice goes, together with the space or line break that joined it to
// its surroundings: "first", advice, "last" becomes two lines with no empty one between them. Text
// without the advice comes back unchanged.
TEST(KiwixServeServiceMessageTest, KiwixServesAdviceToRunAsRootIsLeftOut) {
  const struct {
    std::string output;
    std::string shown;
  } cases[] = {
      // kiwix-serve 3.3.0 on a port it cannot open.
      {"The helper exited immediately with code 1.\nUnable to instantiate the HTTP daemon. The "
       "port 8765 is maybe already occupied or need more permissions to be open. Please try as "
       "root or with a port number higher or equal to 1024.",
       "The helper exited immediately with code 1.\nUnable to instantiate the HTTP daemon. The "
       "port 8765 is maybe already occupied or need more permissions to be open."},
      {"first\nPlease try as root.\nlast", "first\nlast"},
      {"Unable to add the ZIM file '/a.zim' to the internal library.",
       "Unable to add the ZIM file '/a.zim' to the internal library."},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KiwixServeService::withoutRootAdvice(c.output), c.shown) << c.output;
  }
}

TEST(KiwixServeServiceAddressTest, UsesTheContentLayoutBeforeAnyCatalogueWasRead) {
  // This engine is never started, so it has no catalogue to learn a layout from and no actual
  // port. Addresses then use "content/" and the preferred port.
  const KiwixServeService engine(8765);
  EXPECT_EQ(engine.baseURL(), "http://127.0.0.1:8765/");
  EXPECT_EQ(engine.articleURL("b", "//A/Some page"),
            "http://127.0.0.1:8765/content/b/A/Some%20page");
  // A slash in the book's name is encoded as %2F, because the name has to stay one segment.
  // Slashes in the article path remain separators.
  EXPECT_EQ(engine.articleURL("a/b?c#d%", "A/x"),
            "http://127.0.0.1:8765/content/a%2Fb%3Fc%23d%25/A/x");
  // Only slashes at the front of the path are dropped: the double slash after "A" stays, as do the
  // parentheses, while "%" becomes %25 and the space %20.
  EXPECT_EQ(engine.articleURL("b", "A//100% (x).html"),
            "http://127.0.0.1:8765/content/b/A//100%25%20(x).html");
  EXPECT_EQ(engine.mainPageURL("b"), "http://127.0.0.1:8765/content/b/");
}

TEST(KiwixServeServiceAddressTest, DescriptionNamesTheLoopbackAddressWhileSharing) {
  KiwixServeService engine(8765);
  // Sharing changes where the server listens, not how the app reaches it, so both texts keep the
  // loopback address.
  engine.setListenOnAllInterfaces(true);
  EXPECT_EQ(engine.engineDescription(), "kiwix-serve (libkiwix) on 127.0.0.1:8765");
  EXPECT_EQ(engine.baseURL(), "http://127.0.0.1:8765/");
}

TEST(KiwixServeServiceAddressTest, DotSegmentsAreEncodedNotResolved) {
  const KiwixServeService engine(8765);
  const std::string base = "http://127.0.0.1:8765/";
  EXPECT_EQ(engine.mainPageURL(".."), base + "content/%2E%2E/");
  EXPECT_EQ(engine.mainPageURL("."), base + "content/%2E/");
  EXPECT_EQ(engine.articleURL("..", "catalog/v2/entries"),
            base + "content/%2E%2E/catalog/v2/entries");
  EXPECT_EQ(engine.articleURL("b", "../../catalog/v2/entries"),
            base + "content/b/%2E%2E/%2E%2E/catalog/v2/entries");
  // Only a whole segment of dots is a step; other dots are plain characters.
  EXPECT_EQ(engine.articleURL("b", "/./A/.../..x/x..html"),
            base + "content/b/%2E/A/.../..x/x..html");
}

TEST(KiwixServeServiceAddressTest, RequestsCarryTheEncodedDotSegments) {
  // Records what is really sent. The address tests check strings only, and an HTTP client might
  // still resolve dot segments before sending them.
  test::LoopbackServer server;
  KiwixServeService engine(server.port());

  // The engine was not started, but articleText sends its request anyway, to the preferred port,
  // where the recording server answers.
  EXPECT_EQ(engine.articleText("..", "catalog/v2/entries"), "");
  EXPECT_TRUE(server.received("/content/%2E%2E/catalog/v2/entries"));
  EXPECT_EQ(engine.articleText("fieldguide", "../../catalog/v2/entries"), "");
  EXPECT_TRUE(server.received("/content/fieldguide/%2E%2E/%2E%2E/catalog/v2/entries"));
}

// Against kiwix_serve_double.py: what the real server cannot be made to do.
class KiwixServeDoubleTest : public KiwixServeServiceTest {
 protected:
  // The members are complete before this body runs, so log_ is already valid. The variable must be
  // set before a test starts the engine, because the helper process inherits its environment at
  // launch.
  KiwixServeDoubleTest() { ::setenv("LH_KIWIX_DOUBLE_LOG", log_.c_str(), 1); }
  ~KiwixServeDoubleTest() override { ::unsetenv("LH_KIWIX_DOUBLE_LOG"); }

  std::vector<std::string> logLines(const std::string& prefix) const {
    std::vector<std::string> lines;
    // A double that has not logged anything yet may have left no file; that counts as no lines,
    // not as an error.
    if (!fs::exists(log_)) return lines;
    std::istringstream text(test::readFile(log_));
    for (std::string line; std::getline(text, line);) {
      if (line.starts_with(prefix)) lines.push_back(line);
    }
    return lines;
  }

  TempDir doubleDir_;
  // Built after the base fixture's bin_ and destroyed before it, so while a test runs it is the
  // double that the engine launches.
  BinFolder doubleBin_{test::pythonProgram(doubleDir_.path(), "kiwix-serve-double",
                                           test::fixturesDir() / "kiwix_serve_double.py")};
  TempDir logDir_;
  // Must stay below logDir_: members are initialized in the order of their declaration, and this
  // path is made from that folder.
  fs::path log_ = logDir_ / "double.log";
};

TEST_F(KiwixServeDoubleTest, LearnsTheContentLayoutOfLaterReleases) {
  engine_.start({fieldGuide()});

  const std::string base = engine_.baseURL();
  EXPECT_EQ(engine_.mainPageURL("fieldguide"), base + "content/fieldguide/");
  EXPECT_EQ(engine_.articleURL("encyclopedia", "A/Café.html"),
            base + "content/encyclopedia/A/Caf%C3%A9.html");
  // The double answers for the encyclopedia too, although only the field guide was passed to
  // start(), so the tests below can name both books.
  EXPECT_EQ(status(engine_.articleURL("encyclopedia", "A/Café.html")), 200);
  EXPECT_NE(
      engine_.articleText("fieldguide", "A/Burns.html").find("Article fieldguide/A/Burns.html"),
      std::string::npos);
  // The command line the engine built.
  const auto launches = logLines("launch ");
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0], "launch --port=" + std::to_string(engine_.port()) +
                             " --address=127.0.0.1 --threads=4 --nodatealiases --blockexternal " +
                             (library_ / "zim" / "fieldguide.zim").string());
}

TEST_F(KiwixServeDoubleTest, MultiBookSearchAnswered500IsRepeatedPerBookInOrder) {
  engine_.start({fieldGuide()});

  const auto hits =
      engine_.search("water", std::vector<std::string>{"fieldguide", "encyclopedia"}, 5);

  // The joint request comes first; once it has failed, each book is asked alone in the order
  // given. "in-flight 1" on each line shows that no request overlapped another.
  EXPECT_EQ(logLines("search "),
            (std::vector<std::string>{"search fieldguide,encyclopedia in-flight 1",
                                      "search fieldguide in-flight 1",
                                      "search encyclopedia in-flight 1"}));
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0].id(), "fieldguide/A/Water_purification.html");
  // The last of the five hits belongs to the second book, so the first did not use up the limit
  // and the remaining places were filled from the next one.
  EXPECT_EQ(hits[4].bookName, "encyclopedia");
}

TEST_F(KiwixServeDoubleTest, ConcurrentSearchesReachTheServerOneAtATime) {
  engine_.start({fieldGuide()});
  std::vector<std::thread> searchers;
  std::atomic<int> answered = 0;
  for (int i = 0; i < 6; ++i) {
    // The index is captured by value because the loop changes it while threads are running. The
    // rest is captured by reference, which holds because every thread is joined before this scope
    // ends.
    searchers.emplace_back([&, i] {
      // Odd numbers ask the field guide and even ones the encyclopedia, three searches each, so
      // searches of different books must wait for each other as well.
      const auto book = i % 2 ? "fieldguide" : "encyclopedia";
      if (!engine_.search("water", std::vector<std::string>{book}, 3).empty()) ++answered;
    });
  }
  // Joined before the log is read, so that it holds all six searches.
  for (auto& searcher : searchers) searcher.join();

  EXPECT_EQ(answered, 6);
  const auto searches = logLines("search ");
  EXPECT_EQ(searches.size(), 6u);
  for (const auto& line : searches) EXPECT_TRUE(line.ends_with(" in-flight 1")) << line;
}

TEST_F(KiwixServeDoubleTest, FailureThatNamesNoFileOfTheListIsThrownAndKeptForDiagnosis) {
  for (const char* name : {"unnamed-failure.zim", "unclosed-quote.zim"}) {
    SCOPED_TRACE(name);
    // The content is that of a good book, so the engine's own checks find no fault with it. The
    // failure comes from the double, which goes by the file name.
    const auto broken = book(test::TestZims::fieldGuide(), name);
    EXPECT_THROW(engine_.start({fieldGuide(), broken}), UserFacingError);

    EXPECT_FALSE(engine_.isRunning());
    EXPECT_EQ(engine_.processState().kind(), ManagedProcess::State::Kind::failed);
    // The message has the usual opening, but no file of the list can be read out of it. The engine
    // therefore has nothing to drop before another try, and it throws.
    EXPECT_NE(engine_.recentOutput().find("Unable to add the ZIM file '"), std::string::npos);
    // After this failure the list still holds both files and blames neither.
    EXPECT_EQ(engine_.servedFiles().size(), 2u);
    EXPECT_TRUE(engine_.damagedFiles().empty());
    // Ends the failed state, so the second name is tried from a stopped engine.
    engine_.stop();
    fs::remove(broken);
  }
}

}  // namespace
}  // namespace lh
