/*
 * Runs PageService against a real library in a temporary folder and checks the three places a
 * saved page lives in: its HTML file, its JSON sidecar and its database rows. Pages come in by
 * capture from a loopback site, by import of a file already in the pages folder, or by reconcile,
 * which picks up files that have no row. They are then read back through page, search and
 * allPages, or by SQL where a test must see the passage tables themselves. Two tests run the
 * service from several threads at once. The last two need no library and check only how rows and
 * sidecars are decoded.
 */
#include "core/pages/PageService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/assistant/PageRetriever.h"
#include "core/assistant/RetrievalCoordinator.h"
#include "core/storage/FileError.h"
#include "core/storage/JSONCoding.h"
#include "core/storage/UserFacingError.h"
#include "tests/core/pages/PageSite.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using Value = SQLiteDatabase::Value;

std::string article(const std::string& title, const std::string& body) {
  return "<html><head><title>" + title + "</title></head><body><p>" + body + "</p></body></html>";
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty library and
// its own site and can count rows without allowing for another test's pages.
class PageServiceTest : public ::testing::Test {
 protected:
  // The comma expression makes the library's folders before the index is opened at its path inside
  // them. The service comes last because it is given both the layout and the open database.
  PageServiceTest()
      : layout(folder.path() / "Library"),
        database((layout.createIfNeeded(), std::make_shared<IndexDatabase>(layout.databaseURL()))),
        service(layout, database, PageArchiver()) {}

  // Takes a query with one placeholder, to which the page's id is bound. The result is
  // dereferenced unchecked, so the query must yield an integer, as count(*) does even when nothing
  // matches.
  std::int64_t count(const std::string& sql, const std::string& id) {
    return *database->db()->scalar(sql, {Value::text(id)}).asInteger();
  }
  std::int64_t passages(const std::string& id) {
    return count("SELECT count(*) FROM page_chunks WHERE page_id = ?", id);
  }
  // Counts the full-text entries apart from the passages, because the two tables could drift
  // apart: a leftover entry here would keep a replaced or deleted page findable.
  std::int64_t indexed(const std::string& id) {
    return count("SELECT count(*) FROM page_chunks_fts WHERE page_id = ?", id);
  }
  // Serves `body` at a fixed path of the site's files, so one address can change its page.
  std::string serve(const std::string& name, const std::string& body) {
    site.addFile(name, body);
    return site.file(name);
  }

  // Members are initialised in this order whatever the constructor's list says: layout needs the
  // folder's path, and database and service need layout. Destruction runs backwards, so the folder
  // outlives the open database.
  test::TempDir folder;
  test::PageSite site;
  LibraryLayout layout;
  std::shared_ptr<IndexDatabase> database;
  PageService service;
};

TEST_F(PageServiceTest, ACaptureWritesFileSidecarAndRowsThatAgree) {
  const std::string url = serve("water.html", article("Water", "Boil water for one minute."));
  const SavedPage page = service.capture(url);

  EXPECT_EQ(page.id, PageService::pageID(url));
  EXPECT_EQ(page.id.size(), 16u);
  EXPECT_EQ(page.url, url);
  EXPECT_EQ(page.title, "Water");
  EXPECT_EQ(page.fileName, page.id + ".html");
  // Compared with the size on disk, not with the HTML that was served, since the stored file also
  // carries a source mark, checked at the end of this test.
  EXPECT_EQ(page.sizeBytes, static_cast<std::int64_t>(fs::file_size(service.fileURL(page))));
  EXPECT_EQ(page.excerpt, "Boil water for one minute.");
  // The length counts the body text alone: "Boil water for one minute." has 26 characters, and the
  // title adds nothing.
  EXPECT_EQ(page.textLength, 26);
  EXPECT_FALSE(page.lastError);

  const auto sidecar =
      PageSidecar::decode(test::readFile(layout.pagesFolder() / (page.id + ".json")));
  EXPECT_EQ(sidecar.id, page.id);
  EXPECT_EQ(sidecar.url, url);
  EXPECT_EQ(sidecar.title, "Water");
  // A sidecar time with a fraction of a second does not decode, so this equality holds only if the
  // page's own time is in whole seconds too.
  EXPECT_EQ(sidecar.capturedAt, page.capturedAt);
  EXPECT_EQ(passages(page.id), 1);
  EXPECT_EQ(indexed(page.id), 1);
  // An empty staging folder shows that a finished capture leaves no partial files behind.
  EXPECT_TRUE(fs::is_empty(layout.stagingFolder()));
  EXPECT_TRUE(test::readFile(service.fileURL(page)).find("larkspurhold-source") !=
              std::string::npos);
}

TEST_F(PageServiceTest, SavingAgainReplacesThePageAndARedirectKeepsTheAddressAskedFor) {
  const std::string url = serve("again.html", article("First", "The first text about rivers."));
  const SavedPage first = service.capture(url);
  // Plants an error by hand, so that the empty lastError after the second capture proves it was
  // cleared and not merely never set.
  database->db()->execute("UPDATE pages SET last_error = 'old' WHERE id = ?",
                          {Value::text(first.id)});
  serve("again.html", article("Second", "The second text about lakes."));
  const SavedPage second = service.capture(url);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.title, "Second");
  EXPECT_FALSE(second.lastError);
  // One passage and one index entry, not two, show that the first capture's rows were replaced.
  // The searches below confirm it by content: "rivers" is gone and "lakes" is found.
  EXPECT_EQ(passages(second.id), 1);
  EXPECT_EQ(indexed(second.id), 1);
  EXPECT_TRUE(service.search("rivers", 20, false).empty());
  EXPECT_EQ(service.search("lakes", 20, false).size(), 1u);

  // The id is derived from the address asked for, so this saves a second page beside the one at
  // the final address, though both hold the same content.
  const std::string redirecting = site.url("/redirect/2?to=/files/again.html");
  const SavedPage redirected = service.capture(redirecting);
  EXPECT_EQ(redirected.url, redirecting);
  EXPECT_EQ(redirected.id, PageService::pageID(redirecting));
  // Addresses are not normalised before the id is derived: a trailing slash alone makes another
  // page.
  EXPECT_NE(PageService::pageID(url + "/"), PageService::pageID(url));
}

TEST_F(PageServiceTest, AFailedRefreshKeepsTheOldPageAndRecordsTheError) {
  const std::string url = serve("fragile.html", article("Fragile", "Splints hold a broken bone."));
  const SavedPage page = service.capture(url);
  const std::string before = test::readFile(service.fileURL(page));
  // With the file gone the server answers 404, which makes the refresh fail at the download.
  site.removeFile("fragile.html");
  EXPECT_THROW(service.refresh(page), UserFacingError);
  // The row is read again because refresh threw and returned no page; the copy held in page
  // predates the error.
  const SavedPage failed = *service.page(page.id);
  EXPECT_EQ(failed.lastError, "127.0.0.1 answered HTTP 404.");
  EXPECT_EQ(failed.title, "Fragile");
  EXPECT_EQ(test::readFile(service.fileURL(page)), before);
  EXPECT_EQ(service.search("splints", 20, false).size(), 1u);

  site.addFile("fragile.html", article("Fragile", "Splints hold a broken bone."));
  EXPECT_FALSE(service.refresh(failed).lastError);
}

TEST_F(PageServiceTest, DeleteMovesTheFilesToTheTrashAndForgetsTheRows) {
  const SavedPage page = service.capture(serve("bin.html", article("Bin", "Rubbish goes here.")));
  service.deletePage(page);
  EXPECT_FALSE(service.page(page.id));
  EXPECT_EQ(passages(page.id), 0);
  EXPECT_EQ(indexed(page.id), 0);
  EXPECT_FALSE(fs::exists(service.fileURL(page)));
  // XDG_DATA_HOME has to be set when this runs, as a path cannot be built from the null that
  // getenv would otherwise return.
  const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash" / "files";
  EXPECT_TRUE(fs::exists(trash / page.fileName));
  EXPECT_TRUE(fs::exists(trash / (page.id + ".json")));
  EXPECT_NO_THROW(service.deletePage(page));  // files already gone: nothing to report
}

TEST_F(PageServiceTest, TwoCapturesOfOneAddressAtOnceBothSucceed) {
  const std::string url = serve("twice.html", article("Twice", "Saved two times at once."));
  std::vector<std::jthread> threads;
  std::atomic<int> failures = 0;
  for (int i = 0; i < 4; ++i) {
    // Failures are counted inside the thread because an exception that left its function would end
    // the whole test program.
    threads.emplace_back([&] {
      try {
        service.capture(url);
      } catch (const std::exception&) {
        ++failures;
      }
    });
  }
  // Destroying a jthread joins it, so all four captures have ended before anything is checked.
  threads.clear();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(passages(PageService::pageID(url)), 1);
  EXPECT_TRUE(fs::is_empty(layout.stagingFolder()));
}

TEST_F(PageServiceTest, SearchGivesOnePagePerHitAndRanksTitlesAboveText) {
  std::string many;
  // Ten long paragraphs give this page ten mentions of "water", while the page titled "Water" has
  // the word in its title alone. The title must still win, and the many mentions must fold into
  // one hit.
  for (int i = 0; i < 10; ++i)
    many += "<p>" + std::string(80, 'x') + " water passage " + std::to_string(i) + ".</p>";
  site.addFile("many.html", "<title>Many</title>" + many);
  const SavedPage manyPage = service.capture(site.file("many.html"));
  const SavedPage titled =
      service.capture(serve("titled.html", article("Water", "Nothing else here at all.")));
  const SavedPage other =
      service.capture(serve("other.html", article("Fire", "Make fire without matches.")));

  const auto hits = service.search("water", 20, false);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].page.id, titled.id);
  EXPECT_EQ(hits[1].page.id, manyPage.id);
  EXPECT_TRUE(hits[1].snippet.find("«water»") != std::string::npos);
  EXPECT_GT(hits[0].score, hits[1].score);

  EXPECT_EQ(service.search("wat", 20, false).size(), 2u);  // the last word as a prefix
  EXPECT_TRUE(service.search("wat", 20, true).empty());    // any word, whole words only
  // With the flag false every word must match, and no page has both "water" and "fire". With it
  // true one word is enough, which brings in all three pages.
  EXPECT_TRUE(service.search("water fire", 20, false).empty());
  EXPECT_EQ(service.search("water fire", 20, true).size(), 3u);
  // A query with no letters or digits gives an empty result instead of an error.
  EXPECT_TRUE(service.search("?! …", 20, false).empty());
  EXPECT_EQ(service.search("water", 1, false).size(), 1u);
  (void)other;
}

TEST_F(PageServiceTest, ThePageRetrieverCitesPagesByIdTitleAndAddress) {
  const SavedPage page =
      service.capture(serve("knots.html", article("Knots", "A bowline makes a fixed loop.")));
  const PageRetriever retriever("pages", std::make_shared<PageService>(service));
  // The page contains neither "tie" nor "How", so this hit shows that the retriever does not
  // demand every word of a question.
  const auto passages = retriever.search("How do I tie a bowline?", 6, {});
  ASSERT_EQ(passages.size(), 1u);
  EXPECT_EQ(passages[0].source, SourceRef::page(page.id, "Knots", page.url));
  EXPECT_EQ(passages[0].text, "A bowline makes a fixed loop.");
  EXPECT_EQ(passages[0].retriever, "pages");
  EXPECT_GT(passages[0].score, 0);
}

TEST_F(PageServiceTest, TheStandardCoordinatorAsksThePagesAfterTheReferenceBooks) {
  // No search is run here: the null first argument and the empty book list suffice because only
  // the retrievers' names and their order are read.
  const auto coordinator = RetrievalCoordinator::standard(
      nullptr, [] { return std::vector<ZimBook>{}; }, PassageStyle::procedure(3700, 4800),
      std::make_shared<PageService>(service));
  std::vector<std::string> names;
  for (const auto& retriever : coordinator.retrievers) names.push_back(retriever->name());
  EXPECT_EQ(names, (std::vector<std::string>{"fieldguide", "reference", "pages"}));
}

TEST_F(PageServiceTest, ImportFindsTheSourceAddressAndMovesTheFileToItsId) {
  const std::string address = "https://example.com/a?b=1&c=2";
  const fs::path marked = layout.pagesFolder() / "copy.html";
  // The address stands in an HTML attribute, where & is written as &amp;. It must be unescaped
  // before the id is derived, or the id would differ from that of the plain address.
  test::writeFile(marked,
                  "<head><meta name=\"larkspurhold-source\" content=\"https://example.com/"
                  "a?b=1&amp;c=2\"><title>Marked</title></head><p>Body text here.</p>");
  const std::string id =
      service.importHTMLFile(marked, std::nullopt, std::nullopt, std::chrono::system_clock::now());
  EXPECT_EQ(id, PageService::pageID(address));
  EXPECT_EQ(service.page(id)->url, address);
  EXPECT_FALSE(fs::exists(marked));
  EXPECT_TRUE(fs::exists(layout.pagesFolder() / (id + ".html")));

  const fs::path plain = layout.pagesFolder() / "plain.html";
  test::writeFile(plain, "<title>Plain</title><p>No source here.</p>");
  // Without a source mark the file's own path becomes the address, and a title passed in wins over
  // the one in the HTML.
  const std::string plainID = service.importHTMLFile(plain, std::nullopt, std::string("Given"),
                                                     std::chrono::system_clock::now());
  EXPECT_EQ(service.page(plainID)->url, "file://" + plain.string());
  EXPECT_EQ(service.page(plainID)->title, "Given");

  // Already under its id's name: stays where it is.
  const fs::path named = layout.pagesFolder() / (plainID + ".html");
  // The address is passed in so that the derived id is plainID again, the name the file already
  // has. Source and target are then the same file, which must survive.
  EXPECT_EQ(service.importHTMLFile(named, service.page(plainID)->url, std::nullopt,
                                   std::chrono::system_clock::now()),
            plainID);
  EXPECT_TRUE(fs::exists(named));

  const fs::path latin = layout.pagesFolder() / "latin.html";
  // The single byte E9 followed by "<" is not valid UTF-8, so the import must throw instead of
  // storing damaged text.
  test::writeFile(latin, "<p>caf\xe9</p>");
  EXPECT_THROW(
      service.importHTMLFile(latin, std::nullopt, std::nullopt, std::chrono::system_clock::now()),
      FileError);
}

// A 100 MB page (sparse: the size is all there is to it) is refused by its size, before it is
// read, with the capture's limit; it stays where it was and no row is written.
TEST_F(PageServiceTest, ImportRefusesAPageOverThePageLimit) {
  const fs::path huge = layout.pagesFolder() / "huge.html";
  test::writeFile(huge, "<title>Huge</title>");
  // Growing the file fills it with zeros up to 104,857,600 bytes, which the message shows as 100.0
  // MB, so a megabyte here is 1024 * 1024 bytes.
  fs::resize_file(huge, std::uintmax_t{100} * 1024 * 1024);
  try {
    service.importHTMLFile(huge, std::nullopt, std::nullopt, std::chrono::system_clock::now());
    // Reached only if nothing was thrown. The try block replaces EXPECT_THROW because the error's
    // title and message are checked too.
    ADD_FAILURE() << "a 100 MB page was imported";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.title(), "Page too large");
    EXPECT_EQ(error.message(), "huge.html is 100.0 MB; a saved page can be at most 32 MB.");
  }
  EXPECT_TRUE(fs::exists(huge));
  EXPECT_TRUE(service.allPages().empty());
}

TEST_F(PageServiceTest, ReconcileIndexesFilesWithoutRowsAndGoesOnPastABadFile) {
  const SavedPage known =
      service.capture(serve("known.html", article("Known", "Already indexed text.")));
  const fs::path pages = layout.pagesFolder();
  const std::string sidecarURL = "https://example.org/guide";
  const std::string sidecarID = PageService::pageID(sidecarURL);
  test::writeFile(pages / (sidecarID + ".html"), "<title>Inner</title><p>Guide text here.</p>");
  // The id "x" disagrees with the file's name on purpose: the page is expected under the id
  // derived from the url, and with this title, not the HTML's "Inner".
  test::writeFile(pages / (sidecarID + ".json"),
                  R"({"id":"x","url":"https://example.org/guide","title":"From sidecar",)"
                  R"("capturedAt":"2025-01-31T09:15:00Z","assetCount":3})");
  test::writeFile(pages / "a-bad.html", "<p>caf\xe9 not UTF-8</p>");
  test::writeFile(pages / "loose.html", "<title>Loose</title><p>A page without a sidecar.</p>");
  test::writeFile(pages / ".hidden.html", "<title>Hidden</title><p>Dot files count too.</p>");
  test::writeFile(pages / "short.htm", "<p>ignored</p>");
  test::writeFile(pages / "SHOUT.HTML", "<p>ignored</p>");
  database->db()->execute(
      "INSERT INTO pages(id, url, title, file_name, captured_at) VALUES ('gone', "
      "'https://e.com/gone', 'Gone', 'gone.html', 0)");

  const auto result = service.reconcile();
  // The three are the page with a sidecar, loose.html and .hidden.html. The known page already has
  // a row, and the .htm and .HTML names are passed over without counting as failures.
  EXPECT_EQ(result.indexed, 3);
  EXPECT_EQ(result.failed, 1);

  const SavedPage fromSidecar = *service.page(sidecarID);
  EXPECT_EQ(fromSidecar.title, "From sidecar");
  EXPECT_EQ(fromSidecar.url, sidecarURL);
  EXPECT_EQ(formatISO8601(fromSidecar.capturedAt), "2025-01-31T09:15:00Z");

  // The id comes from the path the file had when it was found, although the file is then moved to
  // a name made from that id.
  const std::string looseID = PageService::pageID("file://" + (pages / "loose.html").string());
  const SavedPage loose = *service.page(looseID);
  EXPECT_EQ(loose.title, "Loose");
  const std::string fresh = test::readFile(pages / (looseID + ".json"));
  EXPECT_TRUE(fresh.starts_with("{\"id\":\"" + looseID + "\",\"url\":")) << fresh;
  EXPECT_EQ(PageSidecar::decode(fresh).assetCount, 0);

  EXPECT_TRUE(service.page("gone"));  // a row whose file is gone stays
  EXPECT_TRUE(service.page(known.id));
  // A second pass finds nothing new, but the bad file still has no row, so it is tried and counted
  // as failed again.
  EXPECT_EQ(service.reconcile(), (PageService::Reconciliation{.indexed = 0, .failed = 1}));

  // createIfNeeded is not called for this layout, so the pass must cope with a library whose
  // folders were not made.
  const PageService empty(LibraryLayout(folder.path() / "Empty"), database, PageArchiver());
  EXPECT_EQ(empty.reconcile().indexed, 0);
}

// A library just opened runs its pass over loose page files while the user's first import is
// already under way. Each round imports a dozen files side by side while passes run, as the app
// does right after opening; a file that an import has just moved to its page's name must not be
// taken by the pass for a loose one and saved a second time under another address.
TEST_F(PageServiceTest, APassBesideImportsSavesEachImportedPageOnce) {
  constexpr int rounds = 20;
  constexpr int filesPerRound = 12;
  for (int round = 0; round < rounds; ++round) {
    std::vector<fs::path> files;
    for (int k = 0; k < filesPerRound; ++k) {
      // The round is part of the name, so no path, and hence no id, comes up twice in the whole
      // test.
      const std::string name = "r" + std::to_string(round) + "-" + std::to_string(k);
      files.push_back(layout.pagesFolder() / (name + ".html"));
      test::writeFile(files.back(), article(name, "Imported page " + name + " text."));
    }
    std::atomic<bool> importsDone = false;
    std::jthread pass([&] {
      while (!importsDone) service.reconcile();
    });
    {
      // This inner scope joins every import at its closing brace. Only then is importsDone set, so
      // passes keep running for as long as any import does.
      std::vector<std::jthread> imports;
      for (const fs::path& file : files) {
        imports.emplace_back([&, file] {
          try {
            service.importHTMLFile(file, std::nullopt, std::nullopt,
                                   std::chrono::system_clock::now());
          } catch (const FileError&) {
            // The pass took the placed file first; the page is saved all the same.
          }
        });
      }
    }
    importsDone = true;
    // The pass must have stopped before the pages are counted, or it could still be changing them.
    pass.join();
    // Pages pile up over the rounds: after round 2 there must be (2 + 1) * 12 = 36. A file saved
    // again under its new path would push the count above that.
    ASSERT_EQ(service.allPages().size(), static_cast<std::size_t>((round + 1) * filesPerRound))
        << "round " << round;
    for (const fs::path& file : files) {
      // The id must follow from the original path, whether the import or the pass saved the file.
      const std::string id = PageService::pageID("file://" + file.string());
      ASSERT_TRUE(service.page(id)) << file;
      EXPECT_TRUE(fs::exists(layout.pagesFolder() / (id + ".html"))) << file;
    }
  }
}

TEST(SavedPageRows, MissingOrBrokenColumnsTakeTheirDefaults) {
  const SQLiteDatabase::Row row({{"id", Value::text("abc")}, {"url", Value::text("not a url")}});
  // The missing time falls back to the present. The second of slack lets a time cut down to whole
  // seconds still pass.
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
  const SavedPage page = SavedPage::fromRow(row);
  EXPECT_EQ(page.url, "about:blank");
  EXPECT_GE(page.capturedAt, before);
  EXPECT_FALSE(page.lastError);
}

TEST(PageSidecarCoding, RejectsFractionsAndMissingKeys) {
  const std::string good =
      R"({"id":"i","url":"u","title":"t","capturedAt":"2025-01-31T09:15:00Z","assetCount":1})";
  EXPECT_EQ(PageSidecar::decode(good).assetCount, 1);
  // Differs from the good text only in the ".5", so the fraction alone must cause the error.
  EXPECT_THROW(
      PageSidecar::decode(
          R"({"id":"i","url":"u","title":"t","capturedAt":"2025-01-31T09:15:00.5Z","assetCount":1})"),
      DecodingError);
  EXPECT_THROW(PageSidecar::decode(R"({"id":"i","url":"u","title":"t","assetCount":1})"),
               DecodingError);
  const PageSidecar sidecar = PageSidecar::decode(good);
  EXPECT_EQ(PageSidecar::decode(sidecar.encodedPretty()), sidecar);
  // The pretty form is indented by two spaces and does not keep the input's key order: assetCount
  // stands last in the text decoded above but first here.
  EXPECT_TRUE(sidecar.encodedPretty().starts_with("{\n  \"assetCount\": 1,\n  \"capturedAt\""));
}

}  // namespace
}  // namespace lh
