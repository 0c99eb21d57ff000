#pragma once
// Which files of a backup the destination drive cannot keep as they are, found before anything
// is copied, so that the backup leaves out just those, says why, and copies everything else.
//
// Three rules, each only where the drive's probe (DriveCapabilities) found it applies:
// - a drive that refuses the names Windows refuses (exFAT, FAT32, NTFS kept Windows-safe) takes
//   no name holding ? " * : < > | \ or a control character. A refused folder's files are left
//   out with it, under one problem;
// - on a drive that folds case, names that differ only in case are one name, and on one that
//   refuses Windows names, names that differ only in dots and spaces at their end may be too
//   (FAT and the kernel's exFAT drop them). Copied one after the other, the second would take
//   the first's place: every file of such a group is left out, and the group is one problem.
//   Folders that fold together merely share one folder on the drive; only a file among them
//   makes a clash;
// - a file larger than the drive's largest file (FAT32's 4 GiB less one byte) cannot be
//   written there at all.
//
// Case is folded per character by its simple upper-case mapping, the rule of exFAT's up-case
// table (and of FAT's and NTFS's); a clash this misses still fails that file's copy rather than
// replacing another file's.
//
// Pure functions, safe from any thread.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/storage/DriveCapabilities.h"

namespace lh {

struct DriveFit {
  struct File {
    // Below the library root, "/"-separated, as the backup's walk gives it.
    std::string relative;
    std::int64_t size = 0;
  };

  // The relative paths of the files to leave out.
  std::set<std::string> leftOut;
  // One sentence or two per clash, refused name or file too large, in the order of `files`.
  std::vector<std::string> problems;

  static DriveFit of(const std::vector<File>& files, const DriveCapabilities& drive);

  friend bool operator==(const DriveFit&, const DriveFit&) = default;
};

}  // namespace lh
