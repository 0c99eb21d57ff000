#pragma once
// Which files of a backup the destination drive cannot keep as they are, found before anything
// is copied, so that the backup leaves out just those, says why, and copies everything else.
//
// Three rules, each only where the drive's probe (DriveCapabilities) found it applies:
// - a drive that refuses the names Windows refuses (exFAT, FAT32, NTFS kept Windows-safe) takes
//   no name holding \ : * ? " < > | or a control character, nor one ending in a dot or a space
//   (which FAT and the kernel's exFAT keep without them, under another file's name perhaps). A
//   refused folder's files are left out with it, under one problem;
// - on a drive that folds case, names that differ only in case are one name: copied one after
//   the other, the second would take the first's place. Every file of such a clash is left out.
//   Folders that fold together merely share one folder on the drive; only a file among them
//   makes a clash;
// - a file larger than the drive's largest file (FAT32's 4 GiB less one byte) cannot be
//   written there at all.
//
// Case is folded per character by its simple upper-case mapping, the rule of exFAT's up-case
// table (and of FAT's and NTFS's). Tried over the whole Basic Multilingual Plane on exfat-fuse,
// every two names the drive took for one fold together here too; this folds some three hundred
// characters more (later additions to Unicode), which only leaves such files out needlessly.
// The problems are told in the words of DriveRefusal, each with the place in the library it
// concerns.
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
  // A line per refused name, clash of two names or file too large, in the order of `files`.
  std::vector<std::string> problems;

  static DriveFit of(const std::vector<File>& files, const DriveCapabilities& drive);

  // The problems of a file the drive refused only when it was written: its name (for a reason
  // of the drive's own, such as a name that is not UTF-8), or its size.
  static std::string nameRefused(const std::string& relative, const DriveCapabilities& drive);
  static std::string tooLarge(const std::string& relative, const DriveCapabilities& drive);

  friend bool operator==(const DriveFit&, const DriveFit&) = default;
};

}  // namespace lh
