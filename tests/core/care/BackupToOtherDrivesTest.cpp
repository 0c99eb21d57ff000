// Backups to the drives users carry them on: a USB stick formatted exFAT, here a real one
// mounted through exfat-fuse as Debian mounts it, and a drive with a largest file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <set>

#include "core/care/BackupService.h"
#include "tests/core/care/CareFixtures.h"
#include "tests/support/ExfatDrive.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using test::CareLibrary;

// Gives `file` a modification time long past, with a fraction of a second that exFAT cannot
// keep: a copy left with the time of its writing, or compared to the nanosecond, shows.
void makeOld(const fs::path& file) {
  const timespec old{1'700'000'000, 123'456'789};
  const timespec times[2] = {old, old};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

void fillLibrary(const CareLibrary& library, int documents) {
  makeOld(library.put("zim/book.zim", std::string(200'000, 'z')));
  for (int i = 0; i < documents; ++i)
    makeOld(
        library.put("documents/d" + std::to_string(i) + ".txt", "document " + std::to_string(i)));
}

TEST(BackupToExfat, ASecondBackupOfAnUnchangedLibraryCopiesNothing) {
  CareLibrary library;
  LH_WITH_EXFAT_DRIVE(stick, library.dir / "stick");
  fillLibrary(library, 30);
  BackupService service(library.layout, library.database);
  const fs::path destination = stick->root() / "Larkspurhold Library";

  const auto first = service.backup(destination);
  ASSERT_EQ(first.error, std::nullopt);
  EXPECT_EQ(first.filesCopied, 32);  // 31 library files and the index
  EXPECT_EQ(first.filesVerified, 32);

  // The index is always written again as a fresh snapshot; every other file stays.
  const auto second = service.backup(destination);
  ASSERT_EQ(second.error, std::nullopt);
  EXPECT_EQ(second.filesSkipped, 31);
  EXPECT_EQ(second.filesCopied, 1);
  EXPECT_TRUE(second.mismatches.empty());
  EXPECT_TRUE(service.verify(destination, 500).problems.empty());
}

// An ext4 library may hold what the stick cannot: two names that differ only in case, names
// with characters exFAT refuses, a name that is not UTF-8 (which exfat-fuse refuses only when
// asked to create it). Each is a problem of its own; everything else is backed up and proved.
TEST(BackupToExfat, FilesTheDriveCannotKeepAreListedAndTheRestIsBackedUp) {
  CareLibrary library;
  LH_WITH_EXFAT_DRIVE(stick, library.dir / "stick");
  library.put("documents/Manual.txt", "the upper-case manual");
  library.put("documents/manual.txt", "the lower-case manual");
  library.put("documents/what?.txt", "a question");
  library.put("pages/a:b/page.html", "in a folder exFAT refuses");
  library.put("pages/a:b/other.html", "in it too");
  library.put("documents/latin\xe9.txt", "not UTF-8");
  fillLibrary(library, 3);
  BackupService service(library.layout, library.database);
  const fs::path destination = stick->root() / "Larkspurhold Library";

  for (const int run : {1, 2}) {
    const auto report = service.backup(destination);
    ASSERT_EQ(report.error, std::nullopt) << run;
    EXPECT_TRUE(report.mismatches.empty()) << run;
    const std::set<std::string> problems(report.problems.begin(), report.problems.end());
    const std::string names =
        ", since it refuses names with \\ : * ? \" < > | or a control character, names ending "
        "in a dot or a space, and names Windows keeps for devices (CON, NUL, COM1 \u2026). Rename "
        "it without these and try again.";
    EXPECT_EQ(
        problems,
        (std::set<std::string>{
            "In documents: Manual.txt and manual.txt differ only in case, which this drive "
            "cannot keep apart. Rename one of them.",
            "In documents: This drive (exFAT) cannot keep the name \u201cwhat?.txt\u201d" + names,
            "In pages: This drive (exFAT) cannot keep the name \u201ca:b\u201d" + names,
            "In documents: This drive (exFAT) refused the name \u201clatin\xe9.txt\u201d. "
            "Rename it and try again."}))
        << run;
    // The book, three documents and the index.
    EXPECT_EQ(report.filesCopied + report.filesSkipped, 5) << run;
    EXPECT_EQ(report.filesVerified, report.filesCopied) << run;
  }
  EXPECT_FALSE(fs::exists(destination / "documents/Manual.txt"));
  EXPECT_FALSE(fs::exists(destination / "documents/manual.txt"));
  EXPECT_EQ(test::readFile(destination / "documents/d0.txt"), "document 0");
  EXPECT_TRUE(fs::exists(destination / "index/library.sqlite"));
  // A backup that left files out is not recorded as a whole copy.
  EXPECT_EQ(service.lastBackupDate(), std::nullopt);
}

// A drive may refuse a file as too large only when it is written: a FAT32 drive whose type
// could not be read, or a file that grew after the backup looked at it. That file is a problem
// of its own and the rest is backed up. This process's limit on file size stands in for the
// drive's; the test lifts it for a moment to let the library file grow.
TEST(BackupToALimitedDrive, AFileRefusedAsTooLargeWhenWrittenIsAProblemAndTheRestIsCopied) {
  CareLibrary library;
  library.put("zim/a.zim", "book a");
  library.put("zim/b.zim", "book b");
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit unlimited{};
  ::getrlimit(RLIMIT_FSIZE, &unlimited);
  rlimit limit = unlimited;
  limit.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string grown;
  const auto report = BackupService(library.layout, library.database)
                          .backup(library.dir / "Backup", [&](const BackupService::Report& now) {
                            if (!grown.empty() || now.finished) return;
                            grown = now.current == "zim/a.zim" ? "zim/b.zim" : "zim/a.zim";
                            ::setrlimit(RLIMIT_FSIZE, &unlimited);
                            fs::resize_file(library.layout.root() / grown, 2 << 20);
                            ::setrlimit(RLIMIT_FSIZE, &limit);
                          });
  ::setrlimit(RLIMIT_FSIZE, &unlimited);
  EXPECT_EQ(report.error, std::nullopt);
  EXPECT_EQ(report.problems, std::vector<std::string>{grown + ": This drive cannot hold files over "
                                                              "1 MB. Back up to a drive that holds "
                                                              "larger files."});
  const std::string kept = grown == "zim/a.zim" ? "zim/b.zim" : "zim/a.zim";
  EXPECT_EQ(test::readFile(library.dir / "Backup" / kept),
            kept == "zim/a.zim" ? "book a" : "book b");
  EXPECT_EQ(test::treeDigests(library.dir / "Backup" / "zim").size(), 1u);
}

}  // namespace
}  // namespace lh
