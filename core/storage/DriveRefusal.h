#pragma once
// A drive that refused what its file system cannot keep, told in words that name the drive's
// rule and what to do, instead of "Something went wrong" and the system's error.
//
// Sticks and disks formatted exFAT, FAT32 or NTFS refuse what a Linux drive keeps: a link to a
// file elsewhere, names with the characters Windows forbids, two names that differ only in case,
// files over 4 GB on FAT32. Whoever meets such a refusal throws a DriveRefusal naming the rule;
// UserFacingError::from turns it into the texts below, as it does any FileError of a write that
// failed with EFBIG (tooLarge). It is a FileError, so code that handles file failures in general
// handles it too, and errorNumber() is the system's own.
//
// The message is the drive's rule and what to do, in one text, since a list of problems (a
// folder import's, a backup's) shows the message alone; there is no separate recovery. Rules
// (the drive's name, "exFAT", in brackets where it is known):
// - symbolicLinks: "This drive (exFAT) cannot refer to files elsewhere."
// - names: "This drive (exFAT) cannot keep the name “What now?.txt”, since it refuses names
//   with \ : * ? " < > | or a control character, names ending in a dot or a space, and
//   names Windows keeps for devices (CON, NUL, COM1 …)."
// - caseClash: "Manual.txt and manual.txt differ only in case, which this drive cannot keep
//   apart."
// - fileSize: "This drive is formatted FAT32, which cannot hold files over 4 GB.", or, for
//   another limit, "This drive cannot hold files over 1 MB."
// followed by what to do: what the thrower gives, else the rule's own ("Move the library to a
// drive formatted exFAT, NTFS or ext4.").
//
// An immutable value, safe to pass between threads.

#include <filesystem>
#include <optional>
#include <string>

#include "core/storage/DriveCapabilities.h"
#include "core/storage/FileError.h"
#include "core/storage/UserFacingError.h"

namespace lh {

class DriveRefusal : public FileError {
 public:
  enum class Rule {
    symbolicLinks,  // no name may refer to a file elsewhere
    names,          // the name of `path` cannot be kept
    caseClash,      // `path` and `other` name one file there
    fileSize,       // `path` would be larger than the drive's largest file
  };

  // `drive` says what the drive is called and its largest file (DriveCapabilities::fromType
  // of the folder tells both). `whatToDo` replaces the rule's own advice where the thrower
  // knows better ("Turn on “Copy videos into the library” …").
  DriveRefusal(Rule rule, std::filesystem::path path, int errorNumber, DriveCapabilities drive,
               std::optional<std::string> whatToDo = std::nullopt);
  // A file at `path` larger than its drive can keep, the drive's name and largest file as
  // DriveCapabilities::fromType of the file's folder tells them: for a write that failed with
  // EFBIG, or a file found too large before it is written there.
  static DriveRefusal tooLarge(std::filesystem::path path);
  // Two names that differ only in case.
  static DriveRefusal caseClash(std::filesystem::path path, std::filesystem::path other,
                                DriveCapabilities drive);

  Rule rule() const { return rule_; }
  const DriveCapabilities& drive() const { return drive_; }

  // The texts the user reads.
  const UserFacingError& userFacing() const { return userFacing_; }

  // Whether `errorNumber`, given by link(2) or symlink(2), means that the drive has no links
  // of that kind (rather than that this one link failed).
  static bool refusesLinks(int errorNumber);

 private:
  DriveRefusal(Rule rule, std::filesystem::path path, int errorNumber, DriveCapabilities drive,
               UserFacingError texts);

  Rule rule_;
  DriveCapabilities drive_;
  UserFacingError userFacing_;
};

}  // namespace lh
