/*
 * Checks the choice of which files a backup must leave out of a drive, and the sentences that tell
 * the user why. Each row of one table pairs a drive's limits with a list of paths and sizes, and
 * no drive is mounted for it. Small builders supply the limits and the expected sentences, and one
 * loop hands each row to DriveFit::of and compares both results.
 */
#include "core/care/DriveFit.h"

#include <gtest/gtest.h>

namespace lh {
namespace {

// Sets only the name, so the row that uses it also pins the defaults: case kept apart and any name
// accepted.
DriveCapabilities ext4() {
  DriveCapabilities drive;
  drive.fileSystemName = "ext4";
  return drive;
}

DriveCapabilities exfat() {
  DriveCapabilities drive;
  drive.fileSystemName = "exFAT";
  drive.caseSensitive = false;
  drive.anyName = false;
  return drive;
}

// Starts from the exFAT limits, so case folding and refused names still apply beside the size
// limit.
DriveCapabilities fat32() {
  auto drive = exfat();
  drive.fileSystemName = "FAT32";
  drive.largestFile = fat32LargestFile;
  return drive;
}

// A drive that folds case but keeps any name, as NTFS does for Windows.
DriveCapabilities foldsCaseOnly() {
  // The file system name stays at its default, as the case-clash sentences don't mention it.
  DriveCapabilities drive;
  drive.caseSensitive = false;
  return drive;
}

struct Case {
  const char* name;
  DriveCapabilities drive;
  std::vector<DriveFit::File> files;
  // A set, so the order in which files are left out doesn't matter; the order of `problems` does.
  std::set<std::string> leftOut;
  std::vector<std::string> problems;
};

constexpr const char* exfatNames =
    "This drive (exFAT) cannot keep the name \u201c{}\u201d, since it refuses names with \\ : * ? "
    "\" < > | or a control character, names ending in a dot or a space, and names Windows keeps "
    "for devices (CON, NUL, COM1 \u2026). Rename it without these and try again.";

// `place` brings its own colon and space, or is empty for a name at the top of the library. The
// template must contain {}, or replace throws.
std::string refused(const std::string& place, const std::string& name) {
  std::string text = exfatNames;
  text.replace(text.find("{}"), 2, name);
  return place + text;
}

// `a` is the name listed first: ab, Ab and AB give ab with Ab, then ab with AB, and no sentence
// for Ab with AB.
std::string caseClash(const std::string& place, const std::string& a, const std::string& b) {
  return place + a + " and " + b +
         " differ only in case, which this drive cannot keep apart. Rename one of them.";
}

TEST(DriveFit, LeavesOutWhatTheDriveCannotKeepAndSaysWhy) {
  const Case cases[] = {
      {"a Linux drive keeps everything",
       ext4(),
       {{"documents/Manual.txt"}, {"documents/manual.txt"}, {"documents/what?.txt"}},
       {},
       {}},
      {"names that differ only in case clash; their folders merge",
       foldsCaseOnly(),
       {{"docs/a.txt"}, {"docs/A.txt"}, {"Docs/b.txt"}, {"Docs/c.txt"}, {"DOCS/c.txt"}},
       {"docs/a.txt", "docs/A.txt", "Docs/c.txt", "DOCS/c.txt"},
       {caseClash("In docs: ", "a.txt", "A.txt"),
        caseClash("Docs/c.txt and DOCS/c.txt: ", "Docs", "DOCS")}},
      {"case beyond ASCII folds as the drive's up-case table does, not by full case folding",
       foldsCaseOnly(),
       {{"\u00c4pfel.txt"}, {"\u00e4pfel.txt"}, {"Stra\u00dfe.txt"}, {"STRASSE.txt"}},
       {"\u00c4pfel.txt", "\u00e4pfel.txt"},
       {caseClash("", "\u00c4pfel.txt", "\u00e4pfel.txt")}},
      {"a file and a folder whose names fold together clash; the folder's files are kept",
       foldsCaseOnly(),
       {{"maps/Notes"}, {"maps/notes/a.txt"}},
       {"maps/Notes"},
       {caseClash("In maps: ", "Notes", "notes")}},
      {"three alike",
       foldsCaseOnly(),
       {{"ab"}, {"Ab"}, {"b"}, {"AB"}},
       {"ab", "Ab", "AB"},
       {caseClash("", "ab", "Ab"), caseClash("", "ab", "AB")}},
      {"refused names, a refused folder once for all its files",
       exfat(),
       {{"documents/what?.txt"},
        {"pages/a:b/1.html"},
        {"pages/a:b/2.html"},
        {"documents/tab\there"},
        {"notes."},
        {"documents/ok.txt"}},
       {"documents/what?.txt", "pages/a:b/1.html", "pages/a:b/2.html", "documents/tab\there",
        "notes."},
       {refused("In documents: ", "what?.txt"), refused("In pages: ", "a:b"),
        refused("In documents: ", "tab\there"), refused("", "notes.")}},
      {"FAT32 takes a file of 4 GiB less one byte, not one byte more",
       fat32(),
       {{"zim/just.zim", fat32LargestFile}, {"zim/over.zim", fat32LargestFile + 1}},
       {"zim/over.zim"},
       {"zim/over.zim: This drive is formatted FAT32, which cannot hold files over 4 GB. Back up "
        "to a drive formatted exFAT, NTFS or ext4."}},
  };
  // EXPECT lets the later rows run after a failure, and the row's name tells which one failed.
  for (const auto& c : cases) {
    const auto fit = DriveFit::of(c.files, c.drive);
    EXPECT_EQ(fit.leftOut, c.leftOut) << c.name;
    EXPECT_EQ(fit.problems, c.problems) << c.name;
  }
}

}  // namespace
}  // namespace lh
