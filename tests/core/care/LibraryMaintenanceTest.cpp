/*
 * Runs integrity checks, verification and index rebuilds against temporary libraries and compares
 * the reports with exact expectations. Each test builds its own CareLibrary, puts files under its
 * folders and rows in its index, then hands the layout and the database to a LibraryMaintenance.
 * Verification is driven by the artefact rows, which name the files to look for, while a rebuild
 * goes the other way and refills index rows from what lies in the folders. Progress callbacks are
 * recorded beside the returned report, because their order, their last value and their use as a
 * place to cancel are part of the contract. Tests of a rebuild take rows or file digests first, so
 * that a loss shows as a difference afterwards.
 */
#include "core/care/LibraryMaintenance.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "core/pages/PageArchiver.h"
#include "core/pages/PageService.h"
#include "tests/core/care/CareFixtures.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using test::CareLibrary;

TEST(LibraryMaintenance, QuickCheckIsEmptyWhenHealthyAndGivesSQLiteLinesWhenDamaged) {
  CareLibrary library;
  // 3000 values of 300 characters come to about 900,000 bytes, which takes the index past the 200
  // pages of 4096 bytes (819,200 bytes) that the size assertion below requires.
  for (int i = 0; i < 3000; ++i)
    library.database->set(std::string(300, static_cast<char>('a' + i % 26)),
                          "key." + std::to_string(i));
  EXPECT_TRUE(LibraryMaintenance(library.layout, library.database).integrityCheck().empty());

  // A copy of the index with a few of its middle pages overwritten.
  library.database->db()->execute("PRAGMA wal_checkpoint(TRUNCATE)");
  const fs::path damaged = library.dir / "damaged" / "library.sqlite";
  fs::create_directories(damaged.parent_path());
  // Only the main database file is copied. The checkpoint just before has moved the write-ahead
  // log into it; without that step the copy could lack most of the rows and be too small.
  fs::copy_file(library.layout.databaseURL(), damaged);
  const auto size = fs::file_size(damaged);
  ASSERT_GT(size, 200u * 4096u);
  {
    // Opening for both input and output keeps the existing bytes, where output alone would empty
    // the file. The block closes the stream, so the garbage is flushed before SQLite opens the
    // copy.
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    const std::string garbage(4096, '\x5a');
    // Pages are counted from zero: a file of 240 pages gets pages 120, 127 and 237 overwritten.
    // The first page, which holds the database header, stays whole, so the copy is still
    // recognised as a database.
    for (std::uintmax_t page : {size / 4096 / 2, size / 4096 / 2 + 7, size / 4096 - 3}) {
      // The write starts 8 bytes into the page and ends at byte 4008, so the start of the page
      // survives and the next page is not touched.
      file.seekp(static_cast<std::streamoff>(page * 4096 + 8));
      file.write(garbage.data(), 4000);
    }
  }
  auto broken = std::make_shared<IndexDatabase>(damaged);
  const auto problems = LibraryMaintenance(library.layout, broken).integrityCheck();
  ASSERT_FALSE(problems.empty());
  // SQLite reports a healthy database as the single line "ok". The check turns that into an empty
  // list, so the word must not turn up among real problems either.
  for (const auto& line : problems) EXPECT_NE(line, "ok");
}

// Packs are given without size and digest, since their file name field holds a list with one name
// per line and is checked for presence only.
InstalledArtefact artefact(std::string id, ArtefactKind kind, std::string fileName,
                           std::int64_t size = 0, std::string sha256 = {}) {
  InstalledArtefact a;
  a.id = std::move(id);
  a.kind = kind;
  a.fileName = std::move(fileName);
  a.sizeBytes = size;
  a.sha256 = std::move(sha256);
  return a;
}

TEST(LibraryMaintenance, VerificationFlagsDamagedMissingAndIncompleteArtefacts) {
  CareLibrary library;
  const std::string book(100'000, 'b');
  library.put("zim/good.zim", book);
  // The row for this file still claims 100,000 bytes and the digest of the whole book, so the
  // shortened file must fail on its contents although it exists.
  library.put("zim/short.zim", book.substr(0, 60'000));  // a truncated copy
  library.put("documents/one.pdf", "1");
  library.put("pages/p1.html", "p");
  // The digest is stored in capitals to show that the comparison ignores letter case. The cast to
  // unsigned char is needed because std::toupper is undefined for negative values.
  auto upper = Checksum::sha256(book);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The document pack lists six names and a blank line. One file is present and the blank is not
  // counted, which leaves five missing, of which the detail names the first three. The empty video
  // pack has nothing to miss and so passes with 0 files.
  for (const auto& a : {
           artefact("zim-good", ArtefactKind::zim, "good.zim", 100'000, upper),
           artefact("zim-short", ArtefactKind::zim, "short.zim", 100'000, Checksum::sha256(book)),
           artefact("zim-gone", ArtefactKind::zim, "gone.zim", 10, Checksum::sha256(book)),
           artefact("docs-pack", ArtefactKind::documentPack,
                    "one.pdf\n\nm1.pdf\nm2.pdf\nm3.pdf\nm4.pdf\nm5.pdf\n"),
           artefact("pages-pack", ArtefactKind::pagePack, "p1.html\n"),
           artefact("empty-pack", ArtefactKind::videoPack, ""),
           artefact("catalogue", ArtefactKind::catalogue, "catalogue.json"),
       })
    library.database->upsertArtefact(a);

  std::vector<LibraryMaintenance::VerifyReport> snapshots;
  const auto report =
      LibraryMaintenance(library.layout, library.database).verifyAll([&](const auto& r) {
        // Keeps a copy of the report at each call, so later changes to it can't alter the earlier
        // snapshots.
        snapshots.push_back(r);
      });
  EXPECT_TRUE(report.finished);
  EXPECT_EQ(report.fraction, 1.0);
  EXPECT_TRUE(report.current.empty());
  // The last callback must carry the same report as the return value, so a screen that only
  // listens to progress ends in the right state.
  ASSERT_EQ(snapshots.back(), report);
  for (std::size_t i = 1; i < snapshots.size(); ++i)
    EXPECT_GE(snapshots[i].fraction, snapshots[i - 1].fraction);

  // Items are looked up by id, so the test doesn't depend on the order in which artefacts are
  // verified.
  std::map<std::string, LibraryMaintenance::VerifyReport::Item> byId;
  for (const auto& item : report.items) byId[item.id] = item;
  using Item = LibraryMaintenance::VerifyReport::Item;
  const std::vector<Item> expected = {
      {"zim-good", "good.zim", true, "checksum matches"},
      {"zim-short", "short.zim", false,
       "checksum differs — file is damaged, re-download or restore from backup"},
      {"zim-gone", "gone.zim", false, "file is missing"},
      {"docs-pack", "docs-pack", false, "5 file(s) missing: m1.pdf, m2.pdf, m3.pdf"},
      {"pages-pack", "pages-pack", true, "all 1 files present"},
      {"empty-pack", "empty-pack", true, "all 0 files present"},
      {"catalogue", "Catalogue", false, "catalogue.json"},
  };
  // The count is compared first because looking up an absent id in the map quietly adds a default
  // item, and because surplus items would otherwise go unnoticed.
  ASSERT_EQ(report.items.size(), expected.size());
  for (const auto& item : expected) EXPECT_EQ(byId[item.id], item) << item.id;
  // The four failures are the short book, the absent book, the document pack and the catalogue.
  EXPECT_EQ(report.failures().size(), 4u);
}

// An index from someone else's drive may name files outside the library; verification must not
// vouch for them, and a rebuild must not write beside them.
TEST(LibraryMaintenance, IndexNamesThatAreNotPlainFileNamesReachNoPath) {
  CareLibrary library;
  const std::string bytes = "an outside file the index points at";
  const auto outside = library.dir / "outside";
  test::writeFile(outside / "book.zim", bytes);
  test::writeFile(outside / "page.html", "<html><body>theirs</body></html>");
  // The nested files really exist, and this one has the very bytes whose digest its row holds. A
  // refusal can therefore only come from the name, not from a missing file or a wrong checksum.
  library.put("zim/sub/book.zim", bytes);
  library.put("pages/sub/page.html", "<html><body>nested</body></html>");
  const std::string escaping = "../../outside/book.zim";
  // The name "." stands for the folder itself, which exists, so a plain test for existence would
  // wrongly accept that pack.
  for (const auto& a : {
           artefact("zim-escaping", ArtefactKind::zim, escaping, 10, Checksum::sha256(bytes)),
           artefact("zim-nested", ArtefactKind::zim, "sub/book.zim", 10, Checksum::sha256(bytes)),
           artefact("pack-escaping", ArtefactKind::documentPack, escaping + "\n"),
           artefact("pack-hidden", ArtefactKind::pagePack, ".\n"),
       }) {
    library.database->upsertArtefact(a);
  }
  const auto report = LibraryMaintenance(library.layout, library.database).verifyAll();
  ASSERT_EQ(report.items.size(), 4u);
  for (const auto& item : report.items) {
    EXPECT_FALSE(item.ok) << item.id << ": " << item.detail;
    // The wording of the detail tells a refused name apart from an ordinary missing or damaged
    // file, which would also give a failed item.
    EXPECT_TRUE(item.detail.starts_with("the index names")) << item.id << ": " << item.detail;
  }

  // The rows are written with plain SQL, so the names reach the rebuild exactly as they stand
  // here, as they would from a foreign index.
  for (const std::string name : {"../../outside/page.html", "sub/page.html"}) {
    library.database->db()->execute(
        "INSERT INTO pages(id, url, title, file_name, captured_at) VALUES (?, ?, 'P', ?, 0)",
        {SQLiteDatabase::Value::text(name),
         SQLiteDatabase::Value::text("https://example.com/" + name),
         SQLiteDatabase::Value::text(name)});
  }
  const auto outsideBefore = test::treeDigest(outside);
  const auto rebuilt = LibraryMaintenance(library.layout, library.database).rebuildIndex();
  // The streamed message is evaluated only when the expectation fails, and then the list has at
  // least one entry, so front() is never called on an empty list.
  EXPECT_TRUE(rebuilt.problems.empty()) << rebuilt.problems.front();
  // Equal digests show that the rebuild neither changed the outside page nor left a new file next
  // to it. The line below makes the same point for the nested page, whose sidecar would be
  // page.json.
  EXPECT_EQ(test::treeDigest(outside), outsideBefore);
  EXPECT_FALSE(fs::exists(library.layout.pagesFolder() / "sub" / "page.json"));
}

TEST(LibraryMaintenance, AnUnreadableFileCouldNotBeRead) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  CareLibrary library;
  const auto file = library.put("models/model.gguf", "weights");
  // The file exists and its row holds the right digest, so taking away the permissions is the only
  // thing that can make it fail. The result must differ from both "missing" and "differs".
  fs::permissions(file, fs::perms::none);
  library.database->upsertArtefact(
      artefact("model", ArtefactKind::model, "model.gguf", 7, Checksum::sha256("weights")));
  const auto report = LibraryMaintenance(library.layout, library.database).verifyAll();
  ASSERT_EQ(report.items.size(), 1u);
  EXPECT_EQ(report.items[0].detail, "could not read file");
}

TEST(LibraryMaintenance, ACancelledVerificationEndsWithWhatItChecked) {
  CareLibrary library;
  for (int i = 0; i < 4; ++i) {
    library.put("maps/m" + std::to_string(i) + ".pmtiles", "m");
    library.database->upsertArtefact(artefact("map-" + std::to_string(i), ArtefactKind::map,
                                              "m" + std::to_string(i) + ".pmtiles", 1,
                                              Checksum::sha256("m")));
  }
  std::stop_source stop;
  const auto report = LibraryMaintenance(library.layout, library.database)
                          .verifyAll(
                              [&](const auto& r) {
                                // The stop is requested from inside the callback, once two of the
                                // four maps are in the report. Asking again on a later call with
                                // two items does no harm.
                                if (r.items.size() == 2) stop.request_stop();
                              },
                              stop.get_token());
  EXPECT_EQ(report.items.size(), 2u);
  // A cancelled run still counts as finished with a fraction of 1, though only half of the rows
  // were checked. The number of items is what shows how far it got.
  EXPECT_TRUE(report.finished);
  EXPECT_EQ(report.fraction, 1.0);
}

TEST(LibraryMaintenance, VerificationMemoryStaysFlatOnAMultiGigabyteFile) {
  CareLibrary library;
  const auto file = library.layout.zimFolder() / "huge.zim";
  { std::ofstream(file).put('x'); }
  const std::uintmax_t size = 3ULL << 30;
  fs::resize_file(file, size);  // sparse: no disk used, every byte still read
  // The digest "00" can't equal a SHA-256 in hex, so the outcome is known without working out the
  // real checksum of 3 GiB of mostly zero bytes.
  library.database->upsertArtefact(
      artefact("huge", ArtefactKind::zim, "huge.zim", static_cast<std::int64_t>(size), "00"));
  // The peak memory of a process never falls, so the difference between the two readings is how
  // far verification raised it. The limit of 64 MiB compares with a file of 3 GiB.
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  int pieces = 0;
  const auto report =
      LibraryMaintenance(library.layout, library.database).verifyAll([&](const auto& r) {
        // Counts the callbacks made part of the way through the file. The first and last are left
        // out because their fraction may be exactly 0 or 1.
        if (!r.finished && r.fraction > 0 && r.fraction < 1) ++pieces;
      });
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  ASSERT_EQ(report.items.size(), 1u);
  EXPECT_EQ(report.items[0].detail,
            "checksum differs — file is damaged, re-download or restore from backup");
  // One callback is expected for each block read, less the last one, which may already bring the
  // fraction to 1. With blocks of 1 MiB, for example, 3072 reads would need at least 3071
  // callbacks.
  EXPECT_GE(pieces, static_cast<int>(size / LibraryMaintenance::readSize) - 1);
  // ru_maxrss is in KiB: the peak grows by far less than one file's worth.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
}

// Every row's values in rowid order.
std::vector<std::vector<SQLiteDatabase::Value>> rows(IndexDatabase& database,
                                                     const std::string& table) {
  std::vector<std::vector<SQLiteDatabase::Value>> result;
  // A table name can't be bound as a parameter, so it is joined to the statement; callers pass
  // names fixed in the test. The ordering needs tables that have a rowid, and it makes two
  // readings comparable value by value.
  for (const auto& row : database.db()->query("SELECT * FROM " + table + " ORDER BY rowid"))
    result.push_back(row.values());
  return result;
}

TEST(LibraryMaintenance, RebuildRefillsDerivedTablesAndKeepsEverythingElse) {
  CareLibrary library;
  auto& db = *library.database->db();
  db.execute(
      "INSERT INTO conversations (id, title, created_at, updated_at) VALUES ('c1', 'Water', 1, 2)");
  db.execute(
      "INSERT INTO messages (id, conversation_id, role, content, created_at) VALUES ('m1', "
      "'c1', 'user', 'how?', 1)");
  db.execute("INSERT INTO playback_positions VALUES ('v1', 12.5, 3)");
  db.execute(
      "INSERT INTO video_sources (url, kind, title, added_at) VALUES ('https://x/c', 'channel', "
      "'C', 4)");
  library.database->set("kept", "some.setting");
  library.database->upsertArtefact(artefact("zim-a", ArtefactKind::zim, "a.zim", 1, "00"));
  library.put("zim/a.zim", "zim a");
  // The extension in capitals must count as a book too, while the text file must not, so the
  // rebuild finds two books.
  library.put("zim/B.ZIM", "zim b");
  library.put("zim/notes.txt", "not a book");
  // A catalogue that can't be parsed must not stop the rebuild or be reported as a problem. The
  // books then simply have no role and no title, as checked further down.
  library.put("index/catalogue.json", "{ not json");
  // A saved page as a capture leaves it: the file under its id, with its sidecar.
  const std::string pageId = PageService::pageID("https://example.org/saved");
  library.put("pages/" + pageId + ".html",
              "<html><head><title>Saved</title></head><body>Boil water.</body></html>");
  library.put(
      "pages/" + pageId + ".json",
      R"({"id":")" + pageId +
          R"(","url":"https://example.org/saved","title":"Saved","capturedAt":"2026-11-01T10:00:00Z","assetCount":0})");
  // This row has no file behind it. It belongs to a derived table, so the rebuild clears it, and
  // the double below adds no rows, which is why the count ends at 0.
  db.execute(
      "INSERT INTO documents (id, title, file_name, added_at) VALUES ('d', 'Old', 'old.pdf', 1)");
  const std::vector<std::string> kept = {"conversations", "messages", "playback_positions",
                                         "video_sources", "kv",       "installed_artefacts"};
  std::map<std::string, std::vector<std::vector<SQLiteDatabase::Value>>> before;
  for (const auto& table : kept) before[table] = rows(*library.database, table);
  // The database files are taken out of the comparison because a rebuild has to write to them.
  // What must survive inside them is compared row by row instead.
  auto files = test::treeDigests(library.layout.root());
  files.erase("index/library.sqlite");
  files.erase("index/library.sqlite-wal");
  files.erase("index/library.sqlite-shm");

  std::vector<std::string> steps;
  // A double of the document service, which is not part of this test.
  const auto report = LibraryMaintenance(library.layout, library.database, [] {
                        return LibraryMaintenance::DocumentPass{2};
                      }).rebuildIndex([&](const std::string& step) { steps.push_back(step); });
  // Two books come from the zim folder, two documents are the number the double returns, one page
  // comes from the saved capture, and there are no videos or problems.
  EXPECT_EQ(report, (LibraryMaintenance::RebuildReport{2, 2, 1, 0, {}}));
  // The closing empty string tells a listener that no step is running any more.
  EXPECT_EQ(steps,
            (std::vector<std::string>{"Clearing derived tables…", "Re-reading reference books…",
                                      "Re-indexing documents…", "Re-indexing saved pages…",
                                      "Re-indexing videos and transcripts…", "Compacting…", ""}));
  for (const auto& table : kept) EXPECT_EQ(rows(*library.database, table), before[table]) << table;
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM documents"), SQLiteDatabase::Value::integer(0));
  const auto books = library.database->zimBooks();
  ASSERT_EQ(books.size(), 2u);
  for (const auto& book : books) {
    EXPECT_EQ(book.role, std::nullopt);
    EXPECT_EQ(book.title, std::nullopt);
    // The book is tied to its artefact again through the file name a.zim. B.ZIM has no artefact
    // row, so its size of 5 must come from the file, which holds the five bytes "zim b".
    if (book.name == "a") {
      EXPECT_EQ(book.artefactId, "zim-a");
    }
    if (book.name == "B") {
      EXPECT_EQ(book.sizeBytes, 5);
    }
  }
  // Nothing was removed or changed.
  auto after = test::treeDigests(library.layout.root());
  // A file that has gone gives an empty digest here, so the loop catches removal as well as
  // change.
  for (const auto& [path, digest] : files) EXPECT_EQ(after[path], digest) << path;
}

// Saved pages without a sidecar: one imported from a file that names no source (its address is
// where it came from), one made as a capture makes it with no sidecar written. A rebuild
// counts both and keeps each page's id, file name, address, title and date.
TEST(LibraryMaintenance, RebuildKeepsSavedPagesWithoutSidecarsAsTheyWere) {
  CareLibrary library;
  const PageArchiver archiver(PageArchiver::Options{},
                              [](const WebRequest& request, std::stop_token) -> WebResponse {
                                throw std::runtime_error("nothing is fetched: " + request.url);
                              });
  const PageService pages(library.layout, library.database, archiver);
  const auto outside = library.dir / "Downloads" / "notes.html";
  test::writeFile(outside,
                  "<html><head><title>Notes</title></head><body><p>"
                  "Dig a trench around the tent so that rain runs away from the floor. Keep "
                  "the trench shallow and lead it downhill, away from the water you drink. "
                  "Line it with stones where the ground is soft.</p></body></html>");
  // The file is moved into the pages folder before the import, and no address is passed with it,
  // so its origin is all the importer has to go by.
  fs::rename(outside, library.layout.pagesFolder() / "notes.html");
  pages.importHTMLFile(library.layout.pagesFolder() / "notes.html", std::nullopt, std::nullopt,
                       *parseISO8601("2026-10-01T08:00:00Z"));
  const auto capture = archiver.archive(
      "<html><head><title>Knots</title></head><body>A bowline holds.</body></html>",
      "https://example.com/knots");
  test::writeFile(library.layout.pagesFolder() / "staged.html", capture.html);
  pages.importHTMLFile(library.layout.pagesFolder() / "staged.html", "https://example.com/knots",
                       std::nullopt, *parseISO8601("2026-10-02T08:00:00Z"));
  const auto before = pages.allPages();
  ASSERT_EQ(before.size(), 2u);
  // Shows that the text was searchable before the rebuild, so the same search at the end tests
  // what the rebuild restored.
  EXPECT_FALSE(pages.search("trench", 5, false).empty()) << "before";
  std::set<std::string> filesBefore;
  // Only the HTML names are collected, so sidecars written in the meantime don't affect the
  // comparison.
  for (const auto& entry : fs::directory_iterator(library.layout.pagesFolder()))
    if (entry.path().extension() == ".html") filesBefore.insert(entry.path().filename().string());

  const auto report = LibraryMaintenance(library.layout, library.database).rebuildIndex();
  EXPECT_EQ(report.pages, 2);
  EXPECT_TRUE(report.problems.empty());
  const auto after = pages.allPages();
  ASSERT_EQ(after.size(), 2u);
  // Pages are compared by position, which relies on allPages() giving the same order before and
  // after.
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].fileName, before[i].fileName);
    EXPECT_EQ(after[i].url, before[i].url);
    EXPECT_EQ(after[i].title, before[i].title);
    EXPECT_EQ(after[i].capturedAt, before[i].capturedAt);
  }
  std::set<std::string> filesAfter;
  for (const auto& entry : fs::directory_iterator(library.layout.pagesFolder()))
    if (entry.path().extension() == ".html") filesAfter.insert(entry.path().filename().string());
  EXPECT_EQ(filesAfter, filesBefore);
  EXPECT_FALSE(pages.search("trench", 5, false).empty());
}

TEST(LibraryMaintenance, ARebuildThatCannotBeginChangesNothing) {
  CareLibrary library;
  library.put("zim/a.zim", "zim a");
  library.database->db()->execute(
      "INSERT INTO pages (id, url, title, file_name, captured_at) VALUES ('p', 'u', 't', 'f.html', "
      "1)");
  // Another connection holds the write lock past the busy timeout.
  SQLiteDatabase other(library.layout.databaseURL().string());
  // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the
  // rebuild can't start its own write.
  other.execute("BEGIN IMMEDIATE");
  std::vector<std::string> steps;
  const auto report = LibraryMaintenance(library.layout, library.database)
                          .rebuildIndex([&](const std::string& step) { steps.push_back(step); });
  other.execute("ROLLBACK");
  EXPECT_EQ(report.books + report.documents + report.pages + report.videos, 0);
  // A rebuild that could not begin is reported through stoppedBy, and the problem list stays
  // empty.
  EXPECT_TRUE(report.stoppedBy);
  EXPECT_TRUE(report.problems.empty());
  EXPECT_EQ(steps.back(), "");
  // The page row has no file behind it, so it would be gone if the derived tables had been cleared
  // before the lock was obtained.
  EXPECT_EQ(library.database->db()->scalar("SELECT COUNT(*) FROM pages"),
            SQLiteDatabase::Value::integer(1));
}

}  // namespace
}  // namespace lh
