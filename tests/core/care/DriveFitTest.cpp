#include "core/care/DriveFit.h"

#include <gtest/gtest.h>

namespace lh {
namespace {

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

DriveCapabilities fat32() {
  auto drive = exfat();
  drive.fileSystemName = "FAT32";
  drive.largestFile = fat32LargestFile;
  return drive;
}

// A drive that folds case but keeps any name, as NTFS does for Windows.
DriveCapabilities foldsCaseOnly() {
  DriveCapabilities drive;
  drive.caseSensitive = false;
  return drive;
}

struct Case {
  const char* name;
  DriveCapabilities drive;
  std::vector<DriveFit::File> files;
  std::set<std::string> leftOut;
  std::vector<std::string> problems;
};

TEST(DriveFit, LeavesOutWhatTheDriveCannotKeepAndSaysWhy) {
  const Case cases[] = {
      {"a Linux drive keeps everything",
       ext4(),
       {{"documents/Manual.txt"}, {"documents/manual.txt"}, {"documents/what?.txt"}},
       {},
       {}},
      {"names that differ only in case clash; their folders merge",
       foldsCaseOnly(),
       {{"Docs/a.txt"}, {"docs/A.txt"}, {"docs/b.txt"}, {"Docs/c.txt"}},
       {"Docs/a.txt", "docs/A.txt"},
       {"Docs/a.txt and docs/A.txt differ only in case, which this drive cannot keep apart. "
        "Rename one of them to back up both."}},
      {"case beyond ASCII folds as the drive's up-case table does, not by full case folding",
       foldsCaseOnly(),
       {{"\u00c4pfel.txt"}, {"\u00e4pfel.txt"}, {"Stra\u00dfe.txt"}, {"STRASSE.txt"}},
       {"\u00c4pfel.txt", "\u00e4pfel.txt"},
       {"\u00c4pfel.txt and \u00e4pfel.txt differ only in case, which this drive cannot keep "
        "apart. Rename one of them to back up both."}},
      {"a file and a folder whose names fold together clash; the folder's files are kept",
       foldsCaseOnly(),
       {{"maps/Notes"}, {"maps/notes/a.txt"}},
       {"maps/Notes"},
       {"maps/Notes and maps/notes differ only in case, which this drive cannot keep apart. "
        "Rename one of them to back up both."}},
      {"three alike",
       foldsCaseOnly(),
       {{"ab"}, {"Ab"}, {"b"}, {"AB"}},
       {"ab", "Ab", "AB"},
       {"ab, Ab and AB differ only in case, which this drive cannot keep apart. Rename all but "
        "one of them to back them all up."}},
      {"refused names, a refused folder once for all its files",
       exfat(),
       {{"documents/what?.txt"},
        {"pages/a:b/1.html"},
        {"pages/a:b/2.html"},
        {"documents/tab\there"},
        {"documents/ok.txt"}},
       {"documents/what?.txt", "pages/a:b/1.html", "pages/a:b/2.html", "documents/tab\there"},
       {"documents/what?.txt: exFAT does not allow \u201c?\u201d in a name. Rename it in the "
        "library to back it up.",
        "pages/a:b: exFAT does not allow \u201c:\u201d in a name. Rename it in the library to back "
        "it up.",
        "documents/tab\there: exFAT does not allow a control character in a name. Rename it in "
        "the library to back it up."}},
      {"names that differ in the dots and spaces at their end may be one on such a drive",
       exfat(),
       {{"notes."}, {"Notes"}, {"x "}, {"x"}, {"y."}},
       {"notes.", "Notes", "x ", "x"},
       {"notes. and Notes differ only in case and in the dots and spaces at the end of a name, "
        "which this drive cannot keep apart. Rename one of them to back up both.",
        "x  and x differ only in the dots and spaces at the end of a name, which this drive "
        "cannot keep apart. Rename one of them to back up both."}},
      {"FAT32 takes a file of 4 GiB less one byte, not one byte more",
       fat32(),
       {{"zim/just.zim", fat32LargestFile}, {"zim/over.zim", fat32LargestFile + 1}},
       {"zim/over.zim"},
       {"zim/over.zim (4.29 GB) is too large for this drive. This drive is formatted FAT32, which "
        "cannot hold files over 4 GB. Back up to a drive formatted exFAT, NTFS or ext4."}},
  };
  for (const auto& c : cases) {
    const auto fit = DriveFit::of(c.files, c.drive);
    EXPECT_EQ(fit.leftOut, c.leftOut) << c.name;
    EXPECT_EQ(fit.problems, c.problems) << c.name;
  }
}

}  // namespace
}  // namespace lh
