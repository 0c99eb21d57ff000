#include "core/care/BackupService.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "tests/core/care/CareFixtures.h"
#include "tests/support/MountNamespace.h"

// FailingSyncfsDouble: a drive whose flush fails cannot be made from a test, so this program's
// syncfs stands in for the C library's. It passes every call through unless a test sets the
// error to give; this test program runs each test in a process of its own.
namespace FailingSyncfsDouble {
std::atomic<int> errorToGive{0};
std::atomic<int> calls{0};
}  // namespace FailingSyncfsDouble

extern "C" int syncfs(int fd) noexcept {
  FailingSyncfsDouble::calls += 1;
  if (const int error = FailingSyncfsDouble::errorToGive.load()) {
    errno = error;
    return -1;
  }
  using Syncfs = int (*)(int);
  static const auto real = reinterpret_cast<Syncfs>(::dlsym(RTLD_NEXT, "syncfs"));
  return real(fd);
}

namespace lh {
namespace {

namespace fs = std::filesystem;
using test::CareLibrary;
using test::TempDir;

std::vector<std::string> filesBelow(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && !entry.is_symlink())
      files.push_back(entry.path().lexically_relative(root).generic_string());
  std::sort(files.begin(), files.end());
  return files;
}

std::string scalarText(const fs::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  std::string result;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
    result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return result;
}

TEST(BackupService, CopiesProvesAndRecordsThenSkipsWhatIsUnchanged) {
  CareLibrary library;
  library.put("zim/book.zim", std::string(300'000, 'z'));
  library.put("documents/manuals/pump.pdf", "pdf");
  library.put("pages/staging/deep.html", "kept: only the top-level staging is left out");
  library.put("staging/partial.download", "left out");
  library.put(".secret", "hidden");
  library.put("videos/.cache/thumb.jpg", "hidden folder");
  fs::create_directories(library.layout.root() / "empty");
  fs::create_symlink(library.layout.root() / "zim/book.zim", library.layout.root() / "zim/link.zim");
  library.database->set("value", "some.key");  // the live index has a write-ahead log now

  BackupService service(library.layout, library.database);
  const fs::path destination = library.dir / "Drive" / "Larkspurhold Library";
  std::vector<BackupService::Report> progress;
  const auto first = service.backup(destination, [&](const auto& r) { progress.push_back(r); });

  EXPECT_EQ(first.error, std::nullopt);
  EXPECT_TRUE(first.finished);
  EXPECT_TRUE(first.mismatches.empty());
  EXPECT_EQ(first.filesCopied, 4);  // book, manual, deep page, index snapshot
  EXPECT_EQ(first.filesVerified, 4);
  EXPECT_EQ(first.filesSkipped, 0);
  EXPECT_EQ(filesBelow(destination),
            (std::vector<std::string>{".larkspurhold-backup", "documents/manuals/pump.pdf",
                                      "index/library.sqlite", "pages/staging/deep.html",
                                      "zim/book.zim"}));
  EXPECT_FALSE(fs::exists(destination / "empty"));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), first);
  EXPECT_EQ(progress.size(), 5u);  // one per file handled, then the final report

  // The index copy is one self-contained database with the library's data in it.
  EXPECT_EQ(scalarText(destination / "index/library.sqlite", "PRAGMA journal_mode"), "delete");
  EXPECT_EQ(scalarText(destination / "index/library.sqlite",
                       "SELECT value FROM kv WHERE key = 'some.key'"),
            "value");

  const auto marker = test::readFile(destination / ".larkspurhold-backup");
  EXPECT_TRUE(marker.starts_with("Larkspurhold library backup of " +
                                 library.layout.root().string() + "\n"));
  EXPECT_EQ(std::count(marker.begin(), marker.end(), '\n'), 2);
  EXPECT_TRUE(parseISO8601(marker.substr(marker.find('\n') + 1, 20)));
  EXPECT_EQ(service.lastBackupPath(), fs::weakly_canonical(destination).string());
  ASSERT_TRUE(service.lastBackupDate());
  EXPECT_FALSE(service.isBackupDue());

  // Nothing changed: only the index, which this run's own records changed, is written again.
  const auto second = service.backup(destination);
  EXPECT_EQ(second.error, std::nullopt);
  EXPECT_EQ(second.filesSkipped, 3);
  EXPECT_EQ(second.filesCopied, 1);
  EXPECT_EQ(second.bytesCopied, static_cast<std::int64_t>(
                                    fs::file_size(destination / "index/library.sqlite")));

  // Same size, other modification time: copied again.
  const auto book = library.layout.root() / "zim/book.zim";
  fs::last_write_time(book, fs::last_write_time(book) - std::chrono::seconds(5));
  const auto third = service.backup(destination);
  EXPECT_EQ(third.filesCopied, 2);
  EXPECT_EQ(third.filesSkipped, 2);
}

TEST(BackupService, LeftoversOfAnInterruptedRunAreRemovedAndNeverCountAsCopies) {
  CareLibrary library;
  library.put("zim/book.zim", "new contents");
  const fs::path destination = library.dir / "Backup";
  test::writeFile(destination / "zim/.lh-partial-book.zim", "trunc");
  test::writeFile(destination / "zim/book.zim", "an older good copy");
  BackupService service(library.layout, library.database);
  const auto report = service.backup(destination);
  EXPECT_EQ(report.error, std::nullopt);
  EXPECT_FALSE(fs::exists(destination / "zim/.lh-partial-book.zim"));
  EXPECT_EQ(test::readFile(destination / "zim/book.zim"), "new contents");
}

TEST(BackupService, ADestinationInsideTheLibraryIsRefusedWithNothingWritten) {
  CareLibrary library;
  library.put("zim/book.zim", "x");
  BackupService service(library.layout, library.database);
  for (const fs::path& destination :
       {library.layout.root(), library.layout.root() / "backups" / "Larkspurhold Library",
        library.layout.root() / "zim" / ".." / "copy"}) {
    const auto report = service.backup(destination);
    EXPECT_EQ(report.error, BackupService::destinationInsideLibrary) << destination;
    EXPECT_TRUE(report.finished);
    EXPECT_EQ(report.filesCopied, 0);
  }
  EXPECT_FALSE(fs::exists(library.layout.root() / "backups"));
  EXPECT_FALSE(fs::exists(library.layout.root() / "copy"));
  EXPECT_FALSE(fs::exists(library.layout.root() / ".larkspurhold-backup"));
  EXPECT_EQ(service.lastBackupDate(), std::nullopt);
  // A sibling whose name only begins like the library is another folder.
  EXPECT_EQ(service.backup(library.dir / "Library copy").error, std::nullopt);
}

// Every entry below `root` (links not followed) with what it holds: a file's digest, a link's
// destination, "folder" for a folder.
std::map<std::string, std::string> entriesBelow(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    if (entry.is_symlink())
      entries[relative] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      entries[relative] = "folder";
    else
      entries[relative] = Checksum::sha256File(entry.path());
  }
  return entries;
}

// A destination prepared by someone else, with links where the library's folders and files go:
// the backup puts real folders and files in their places and writes nothing where they lead.
TEST(BackupService, LinksInTheDestinationAreReplacedNeverWrittenThrough) {
  CareLibrary library;
  library.put("documents/manuals/pump.pdf", "pump manual");
  library.put("documents/notes.txt", "notes");
  library.put("zim/book.zim", "book");
  library.put("pages/p.html", "page");
  library.put("videos/v.mp4", "video");
  library.put("maps/m.pmtiles", "map");
  TempDir elsewhere;
  test::writeFile(elsewhere / "docs" / "kept.txt", "someone's file");
  test::writeFile(elsewhere / "book.zim", "someone's book");
  test::writeFile(elsewhere / "partial-target", "someone's other file");
  fs::create_directories(elsewhere / "index");
  fs::create_directories(elsewhere / "pages");
  struct Link {
    const char* at;
    fs::path to;
  };
  // Links that lead somewhere, then links that lead nowhere: the first set must not take the
  // copy elsewhere, the second must not stop it.
  const std::vector<Link> destinations[] = {
      {
          {"documents", elsewhere / "docs"},                            // a folder's place
          {"index", elsewhere / "index"},                               // the index's folder
          {"pages", "../../" / elsewhere.path().filename() / "pages"},  // relative
          {"zim/book.zim", elsewhere / "book.zim"},                     // a file's place
          {"zim/.lh-partial-book.zim", elsewhere / "partial-target"},
      },
      {
          {"videos", elsewhere / "missing"},  // dangling
          {"maps", "maps"},                   // a loop
          {"documents", "zim/../documents"},
      },
  };
  for (std::size_t i = 0; i < std::size(destinations); ++i) {
    const fs::path destination = library.dir / ("Backup " + std::to_string(i));
    fs::create_directories(destination / "zim");
    for (const auto& link : destinations[i]) fs::create_symlink(link.to, destination / link.at);
    if (i == 0) {
      ASSERT_TRUE(fs::is_directory(destination / "pages"));
    }
    const auto before = entriesBelow(elsewhere.path());

    BackupService service(library.layout, library.database);
    const auto report = service.backup(destination);
    EXPECT_EQ(report.error, std::nullopt) << i;
    EXPECT_TRUE(report.mismatches.empty()) << i;
    EXPECT_EQ(entriesBelow(elsewhere.path()), before) << i;
    for (const char* folder :
         {"documents", "documents/manuals", "index", "pages", "videos", "maps"})
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(destination / folder))) << i << folder;
    EXPECT_EQ(
        filesBelow(destination),
        (std::vector<std::string>{".larkspurhold-backup", "documents/manuals/pump.pdf",
                                  "documents/notes.txt", "index/library.sqlite", "maps/m.pmtiles",
                                  "pages/p.html", "videos/v.mp4", "zim/book.zim"}))
        << i;
    EXPECT_EQ(test::readFile(destination / "zim/book.zim"), "book");
    EXPECT_EQ(scalarText(destination / "index/library.sqlite", "PRAGMA quick_check"), "ok");
  }
}

// The destination's folder is swapped for a link while the run is copying into it.
TEST(BackupService, AFolderSwappedForALinkDuringTheRunIsNotWrittenThrough) {
  CareLibrary library;
  for (int i = 0; i < 10; ++i)
    library.put("documents/d" + std::to_string(i), "document " + std::to_string(i));
  TempDir elsewhere;
  test::writeFile(elsewhere / "kept.txt", "someone's file");
  const auto before = entriesBelow(elsewhere.path());
  const fs::path destination = library.dir / "Backup";
  BackupService service(library.layout, library.database);
  int handled = 0;
  const auto report = service.backup(destination, [&](const BackupService::Report& progress) {
    if (progress.finished || !progress.current.starts_with("documents/") || ++handled != 3) return;
    fs::rename(destination / "documents", library.dir / "moved aside");
    fs::create_symlink(elsewhere.path(), destination / "documents");
  });
  EXPECT_EQ(report.error, std::nullopt);
  EXPECT_EQ(report.filesCopied, 11);  // the documents and the index
  EXPECT_EQ(entriesBelow(elsewhere.path()), before);
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(destination / "documents")));
  EXPECT_EQ(filesBelow(destination).size() + filesBelow(library.dir / "moved aside").size(), 12u);
}

TEST(BackupService, CancellingWritesTheMarkerButNoRecords) {
  CareLibrary library;
  for (int i = 0; i < 5; ++i) library.put("documents/d" + std::to_string(i), "doc");
  BackupService service(library.layout, library.database);
  std::stop_source stop;
  const fs::path destination = library.dir / "Backup";
  const auto report = service.backup(
      destination, [&](const BackupService::Report& r) {
        if (!r.finished) stop.request_stop();
      },
      stop.get_token());
  EXPECT_EQ(report.error, "Cancelled");
  EXPECT_TRUE(report.finished);
  EXPECT_EQ(report.filesCopied + report.filesSkipped, 1);
  EXPECT_TRUE(fs::exists(destination / ".larkspurhold-backup"));
  EXPECT_EQ(service.lastBackupDate(), std::nullopt);
  EXPECT_EQ(service.lastBackupPath(), std::nullopt);
}

// Files deleted while the backup runs (a document the user deletes, the drive probe's scratch
// files in the library root) used to fail the whole run at the first one. A file deleted after
// the walk is a problem of its own; everything else is copied.
TEST(BackupService, AFileDeletedDuringTheRunIsAProblemAndTheRunGoesOn) {
  CareLibrary library;
  for (int i = 0; i < 5; ++i) library.put("documents/d" + std::to_string(i), "doc");
  const std::string scratch = ".larkspurhold-drive-probe-0b6e5a9c-4f1d-4c8e-9a55-2d1e7f3b8c10";
  library.put(scratch + "/probe", "");
  BackupService service(library.layout, library.database);
  const fs::path destination = library.dir / "Backup";
  std::set<std::string> deleted;
  const auto report = service.backup(destination, [&](const BackupService::Report& r) {
    if (r.finished || !deleted.empty()) return;
    // After the first file, every document not yet handled goes, and so does the scratch folder.
    fs::remove_all(library.layout.root() / scratch);
    for (int i = 0; i < 5; ++i) {
      const std::string relative = "documents/d" + std::to_string(i);
      if (relative == r.current) continue;
      fs::remove(library.layout.root() / relative);
      deleted.insert(relative);
    }
  });
  EXPECT_EQ(report.error, std::nullopt);
  EXPECT_TRUE(report.finished);
  std::set<std::string> problems(report.problems.begin(), report.problems.end());
  std::set<std::string> expected;
  for (const auto& relative : deleted) expected.insert(BackupService::vanished(relative));
  EXPECT_EQ(problems, expected);
  // Of the five documents and the index, what was not deleted.
  EXPECT_EQ(report.filesCopied, 6 - static_cast<int>(deleted.size()));
  EXPECT_TRUE(report.mismatches.empty());
  for (const auto& file : filesBelow(destination)) {
    EXPECT_FALSE(deleted.contains(file)) << file;
    EXPECT_FALSE(file.starts_with(".larkspurhold-drive-probe-")) << file;
  }
  // Not a whole copy of the library as the run began: not recorded as one.
  EXPECT_EQ(service.lastBackupDate(), std::nullopt);
  EXPECT_TRUE(fs::exists(destination / BackupService::markerName));
}

// The records say a backup is whole, so they are written only once its copies are on the drive;
// where the kernel has no syncfs each copy is flushed on its own instead.
TEST(BackupService, RecordsAreWrittenOnlyAfterTheCopiesAreFlushed) {
  struct Case {
    const char* name;
    int syncfsError;
    bool goesThrough;
  };
  const Case cases[] = {
      {"flush fails", EIO, false},
      {"no syncfs", ENOSYS, true},
  };
  for (const auto& c : cases) {
    CareLibrary library;
    for (int i = 0; i < 5; ++i)
      library.put("documents/d" + std::to_string(i), "old " + std::to_string(i));
    library.put("zim/book.zim", std::string(100'000, 'o'));
    BackupService service(library.layout, library.database);
    const fs::path destination = library.dir / "Backup";
    FailingSyncfsDouble::errorToGive = 0;
    ASSERT_EQ(service.backup(destination).error, std::nullopt) << c.name;
    const auto firstDate = service.lastBackupDate();
    const auto firstMarker = test::readFile(destination / ".larkspurhold-backup");
    const auto before = test::treeDigests(destination / "documents");

    for (int i = 0; i < 5; ++i)
      library.put("documents/d" + std::to_string(i), "new " + std::to_string(i));
    library.put("documents/added", "added");
    FailingSyncfsDouble::errorToGive = c.syncfsError;
    FailingSyncfsDouble::calls = 0;
    const auto report = service.backup(destination);
    FailingSyncfsDouble::errorToGive = 0;

    EXPECT_GT(FailingSyncfsDouble::calls.load(), 0) << c.name;
    EXPECT_EQ(report.error.has_value(), !c.goesThrough) << c.name;
    for (const auto& file : filesBelow(destination))
      EXPECT_FALSE(fs::path(file).filename().string().starts_with(".lh-partial-"))
          << c.name << ": " << file;
    if (c.goesThrough) {
      EXPECT_NE(service.lastBackupDate(), firstDate) << c.name;
      EXPECT_TRUE(service.verify(destination, 500).problems.empty()) << c.name;
      continue;
    }
    EXPECT_NE(report.error->find("Input/output error"), std::string::npos) << *report.error;
    EXPECT_EQ(service.lastBackupDate(), firstDate) << c.name;
    EXPECT_EQ(test::readFile(destination / ".larkspurhold-backup"), firstMarker) << c.name;
    // The previous good copies stay; nothing unflushed took their names.
    EXPECT_EQ(test::treeDigests(destination / "documents"), before) << c.name;
  }
}

TEST(BackupService, TheIndexCopyIsConsistentWhileTheAppKeepsWriting) {
  CareLibrary library;
  auto& db = *library.database->db();
  db.execute("CREATE TABLE ledger (side TEXT PRIMARY KEY, amount INTEGER)");
  db.execute("INSERT INTO ledger VALUES ('a', 0), ('b', 0)");
  for (int i = 0; i < 50; ++i) library.put("documents/f" + std::to_string(i), std::string(20'000, 'd'));
  std::atomic<bool> stop = false;
  std::atomic<int> commits = 0;
  // Each transaction moves one unit from a to b: a + b stays 0 in every consistent state.
  std::thread writer([&] {
    while (!stop) {
      db.transaction([&] {
        db.execute("UPDATE ledger SET amount = amount - 1 WHERE side = 'a'");
        db.execute("UPDATE ledger SET amount = amount + 1 WHERE side = 'b'");
      });
      ++commits;
    }
  });
  BackupService service(library.layout, library.database);
  const fs::path destination = library.dir / "Backup";
  ASSERT_TRUE(test::waitUntil([&] { return commits > 20; }));
  std::vector<BackupService::Report> reports;
  for (int run = 0; run < 3; ++run) reports.push_back(service.backup(destination));
  stop = true;
  writer.join();
  for (const auto& report : reports) {
    EXPECT_EQ(report.error, std::nullopt);
    EXPECT_TRUE(report.mismatches.empty());
  }
  const auto copy = destination / "index/library.sqlite";
  EXPECT_EQ(scalarText(copy, "PRAGMA quick_check"), "ok");
  EXPECT_EQ(scalarText(copy, "SELECT SUM(amount) FROM ledger"), "0");
  EXPECT_NE(scalarText(copy, "SELECT amount FROM ledger WHERE side = 'b'"), "0");
  EXPECT_FALSE(fs::exists(destination / "index/library.sqlite-wal"));
  EXPECT_FALSE(fs::exists(destination / "index/library.sqlite-shm"));
}

TEST(BackupService, VerificationReportsChangedAndMissingCopiesAndAnUnreadableLibrary) {
  CareLibrary library;
  library.put("zim/a.zim", "aaaa");
  library.put("zim/b.zim", "bbbb");
  library.put("maps/c.pmtiles", "cccc");
  BackupService service(library.layout, library.database);
  const fs::path destination = library.dir / "Backup";
  ASSERT_EQ(service.backup(destination).error, std::nullopt);

  auto clean = service.verify(destination, 500);
  EXPECT_EQ(clean.compared, 3);  // the index folder is left out
  EXPECT_TRUE(clean.problems.empty());
  EXPECT_EQ(clean.error, std::nullopt);

  library.put("zim/a.zim", "AAAA");  // same size: the backup would not notice, verify does
  fs::remove(destination / "maps/c.pmtiles");
  library.put("pages/new.html", "only in the library");
  const auto found = service.verify(destination, 500);
  EXPECT_EQ(found.compared, 2);
  std::vector<std::string> problems = found.problems;
  std::sort(problems.begin(), problems.end());
  EXPECT_EQ(problems, (std::vector<std::string>{"maps/c.pmtiles (missing)",
                                                "pages/new.html (missing)", "zim/a.zim"}));
  EXPECT_EQ(service.verify(destination, 0).compared, 1);

  BackupService lost(LibraryLayout(library.dir / "Unplugged"), library.database);
  const auto unreadable = lost.verify(destination, 500);
  EXPECT_EQ(unreadable.compared, 0);
  EXPECT_EQ(unreadable.error, BackupService::libraryUnreadable);
}

TEST(BackupService, RecordsReadBackAndTheDueRule) {
  CareLibrary library;
  BackupService service(library.layout, library.database);
  EXPECT_TRUE(service.isBackupDue());
  const Instant recorded = *parseISO8601("2026-06-01T00:00:00Z");
  library.database->set("1780272000.5", "backup.lastDate");
  ASSERT_TRUE(service.lastBackupDate());
  EXPECT_DOUBLE_EQ(secondsSince1970(*service.lastBackupDate()), 1780272000.5);
  library.database->set(std::to_string(static_cast<long long>(secondsSince1970(recorded))),
                        "backup.lastDate");
  EXPECT_FALSE(service.isBackupDue(recorded + std::chrono::seconds(15'552'000)));
  EXPECT_TRUE(service.isBackupDue(recorded + std::chrono::seconds(15'552'001)));
  EXPECT_FALSE(service.isBackupDue(recorded - std::chrono::hours(5)));
  library.database->set("yesterday", "backup.lastDate");
  EXPECT_EQ(service.lastBackupDate(), std::nullopt);
  EXPECT_TRUE(service.isBackupDue());
}

TEST(BackupService, ABadDestinationOrLibraryGivesAClearErrorAndLosesNothing) {
  LH_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
  CareLibrary library;
  library.put("zim/big.zim", std::string(1 << 20, 'b'));
  library.put("zim/small.zim", "s");
  const auto before = test::treeDigests(library.layout.root() / "zim");
  BackupService service(library.layout, library.database);

  const fs::path full = library.dir / "full";
  fs::create_directories(full);
  ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k"), 0) << strerror(errno);
  const auto onFull = service.backup(full / "Larkspurhold Library");
  EXPECT_TRUE(onFull.error.has_value());
  EXPECT_NE(onFull.error->find("No space left"), std::string::npos) << *onFull.error;
  EXPECT_EQ(service.lastBackupDate(), std::nullopt);
  for (const auto& file : filesBelow(full))
    EXPECT_FALSE(fs::path(file).filename().string().starts_with(".lh-partial-")) << file;

  const fs::path readOnly = library.dir / "readonly";
  fs::create_directories(readOnly);
  ASSERT_EQ(::mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=256k"), 0);
  const auto onReadOnly = service.backup(readOnly / "Larkspurhold Library");
  ASSERT_TRUE(onReadOnly.error.has_value());
  EXPECT_NE(onReadOnly.error->find("Read-only"), std::string::npos) << *onReadOnly.error;

  // An unreadable folder of the library stops the run instead of passing for a whole backup.
  // Root reads every folder whatever its mode, so drop the right to do so first.
  fs::permissions(library.layout.zimFolder(), fs::perms::none);
  if (::geteuid() != 0 || ::access(library.layout.zimFolder().c_str(), R_OK) != 0) {
    const auto unreadable = service.backup(library.dir / "Elsewhere");
    EXPECT_EQ(unreadable.error, BackupService::libraryUnreadable);
  }
  fs::permissions(library.layout.zimFolder(), fs::perms::owner_all);
  EXPECT_EQ(test::treeDigests(library.layout.root() / "zim"), before);
}

// A copy in the kernel works within one drive; to another drive (a tmpfs here, a USB drive for
// a user) the bytes go through the program. Either way a file of several chunks, its last one
// short, is copied whole and proved by its read-back.
TEST(BackupService, FilesOfManyChunksAreCopiedAndProvedOnTheSameDriveAndOnAnother) {
  LH_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
  CareLibrary library;
  std::string big((9 << 20) + 7, '\0');
  // No two chunks alike, so a chunk hashed or copied in the wrong place shows.
  std::mt19937 random(7);
  for (auto& byte : big) byte = static_cast<char>(random());
  library.put("zim/big.zim", big);
  library.put("documents/small", "small");
  BackupService service(library.layout, library.database);
  const fs::path otherDrive = library.dir / "drive";
  fs::create_directories(otherDrive);
  ASSERT_EQ(::mount("tmpfs", otherDrive.c_str(), "tmpfs", 0, "size=64m"), 0) << strerror(errno);
  const fs::path destinations[] = {library.dir / "Backup", otherDrive / "Backup"};
  for (const auto& destination : destinations) {
    const auto report = service.backup(destination);
    ASSERT_EQ(report.error, std::nullopt) << destination;
    EXPECT_EQ(report.mismatches, std::vector<std::string>{}) << destination;
    EXPECT_EQ(report.filesVerified, report.filesCopied) << destination;
    EXPECT_EQ(test::readFile(destination / "zim/big.zim"), big) << destination;
    EXPECT_TRUE(service.verify(destination, 500).problems.empty()) << destination;
  }
}

TEST(BackupService, ADestinationThatGoesAwayMidRunEndsItWithAnErrorAndNoRecords) {
  LH_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
  CareLibrary library;
  for (int i = 0; i < 10; ++i)
    library.put("documents/d" + std::to_string(i), "document " + std::to_string(i));
  struct Case {
    const char* name;
    std::function<void(const fs::path& drive)> takeAway;
  };
  const Case cases[] = {
      // The mount point stays behind, empty, on the drive below it.
      {"unplugged", [](const fs::path& drive) {
         ASSERT_EQ(::umount2(drive.c_str(), MNT_DETACH), 0) << strerror(errno);
       }},
      {"folder removed",
       [](const fs::path& drive) { fs::remove_all(drive / "Larkspurhold Library"); }},
  };
  for (const auto& c : cases) {
    const fs::path drive = library.dir / c.name;
    ASSERT_EQ(test::mountTmpfs(drive), std::nullopt);
    BackupService service(library.layout, library.database);
    int handled = 0;
    const auto report =
        service.backup(drive / "Larkspurhold Library", [&](const BackupService::Report& progress) {
          if (!progress.finished && ++handled == 3) c.takeAway(drive);
        });
    EXPECT_EQ(report.error, BackupService::destinationGone) << c.name;
    EXPECT_LT(report.filesCopied, 10) << c.name;
    EXPECT_EQ(service.lastBackupDate(), std::nullopt) << c.name;
    EXPECT_EQ(service.lastBackupPath(), std::nullopt) << c.name;
    // Nothing was made again where the backup was.
    EXPECT_FALSE(fs::exists(drive / "Larkspurhold Library")) << c.name;
  }
}

// The child of the kill test: runs one backup of the library and destination named in the
// environment. Skipped when run on its own.
TEST(BackupServiceChild, RunsOneBackup) {
  const char* root = std::getenv("LH_BACKUP_CHILD_LIBRARY");
  const char* destination = std::getenv("LH_BACKUP_CHILD_DESTINATION");
  if (!root || !destination) GTEST_SKIP() << "only run by the kill test";
  LibraryLayout layout{fs::path(root)};
  auto database = std::make_shared<IndexDatabase>(layout.databaseURL());
  const char* killAfter = std::getenv("LH_BACKUP_CHILD_KILL_AFTER");
  int handled = 0;
  BackupService(layout, database).backup(destination, [&](const BackupService::Report&) {
    if (killAfter && ++handled == std::atoi(killAfter)) ::kill(::getpid(), SIGKILL);
  });
}

pid_t startChild(const fs::path& library, const fs::path& destination,
                 std::optional<int> killAfter) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("LH_BACKUP_CHILD_LIBRARY", library.c_str(), 1);
    ::setenv("LH_BACKUP_CHILD_DESTINATION", destination.c_str(), 1);
    if (killAfter) ::setenv("LH_BACKUP_CHILD_KILL_AFTER", std::to_string(*killAfter).c_str(), 1);
    ::execl("/proc/self/exe", "test", "--gtest_filter=BackupServiceChild.RunsOneBackup",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

bool hasPartial(const fs::path& root, std::string_view name) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error))
    if (it->path().filename() == name && fs::file_size(it->path(), error) > 0) return true;
  return false;
}

TEST(BackupService, AKilledRunNeverLeavesAPartFileAtAFinalPath) {
  CareLibrary library;
  // Two versions of every file: what an earlier backup copied, and what the library holds now.
  std::map<std::string, std::set<std::string>> versions;
  const auto put = [&](const std::string& relative, const std::string& contents) {
    library.put(relative, contents);
    versions[relative].insert(Checksum::sha256(contents));
  };
  for (int i = 0; i < 20; ++i) put("documents/d" + std::to_string(i), "old " + std::to_string(i));
  put("zim/large.zim", std::string(64 << 20, 'o'));
  const fs::path destination = library.dir / "Backup";
  ASSERT_EQ(BackupService(library.layout, library.database).backup(destination).error,
            std::nullopt);
  for (int i = 0; i < 20; ++i) put("documents/d" + std::to_string(i), "new contents " + std::to_string(i));
  put("zim/large.zim", std::string(64 << 20, 'n'));
  for (int i = 0; i < 2000; ++i)
    library.database->set(std::string(200, 'v'), "filler." + std::to_string(i));

  const auto checkDestination = [&](const char* when) {
    for (const auto& file : filesBelow(destination)) {
      if (fs::path(file).filename().string().starts_with(".")) continue;
      if (file == "index/library.sqlite") {
        EXPECT_EQ(scalarText(destination / file, "PRAGMA quick_check"), "ok") << when;
        continue;
      }
      ASSERT_TRUE(versions.contains(file)) << when << ": " << file;
      EXPECT_TRUE(versions[file].contains(Checksum::sha256File(destination / file)))
          << when << ": " << file << " is not a whole version";
    }
  };
  const auto killWhen = [&](const std::function<bool()>& condition) {
    const pid_t child = startChild(library.layout.root(), destination, std::nullopt);
    const bool seen = test::waitUntil(condition, std::chrono::seconds(60));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return seen;
  };

  // Between files.
  {
    const pid_t child = startChild(library.layout.root(), destination, 5);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    checkDestination("between files");
    EXPECT_FALSE(BackupService(library.layout, library.database).verify(destination, 500).problems.empty());
  }
  // Inside the large file (made to look changed, so that this run copies it again whatever the
  // walk's order), and inside the index snapshot.
  const auto large = library.layout.root() / "zim/large.zim";
  fs::last_write_time(large, fs::last_write_time(large) + std::chrono::seconds(7));
  EXPECT_TRUE(killWhen([&] { return hasPartial(destination / "zim", ".lh-partial-large.zim"); }));
  checkDestination("inside a large file");
  // An interrupted run never passes for a whole backup.
  EXPECT_FALSE(BackupService(library.layout, library.database).verify(destination, 500).problems.empty());
  killWhen([&] { return hasPartial(destination / "index", ".lh-partial-library.sqlite"); });
  checkDestination("during the index snapshot");

  // The next run cleans up, completes and verifies.
  BackupService service(library.layout, library.database);
  const auto report = service.backup(destination);
  EXPECT_EQ(report.error, std::nullopt);
  EXPECT_TRUE(report.mismatches.empty());
  for (const auto& file : filesBelow(destination))
    EXPECT_FALSE(fs::path(file).filename().string().starts_with(".lh-partial-")) << file;
  const auto verification = service.verify(destination, 500);
  EXPECT_TRUE(verification.problems.empty());
  EXPECT_EQ(test::readFile(destination / "documents/d3"), "new contents 3");
}

}  // namespace
}  // namespace lh
