/*
 * Builds the exception for something a drive's file system cannot keep, with the user's words
 * settled at construction. The rule, the path and what is known of the drive go through textsOf,
 * told joins the rule and the advice into one message, and the private constructor hands that
 * message to FileError and keeps the full texts. caseClash words its own texts, since it needs two
 * names, and calls the private constructor directly.
 */
#include "core/storage/DriveRefusal.h"

#include <fmt/format.h>

#include <cerrno>

#include "core/storage/ByteFormat.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

// "This drive (exFAT)", or "This drive" when the drive's name is not known.
std::string thisDrive(const DriveCapabilities& drive) {
  if (drive.fileSystemName.empty()) return "This drive";
  return fmt::format("This drive ({})", drive.fileSystemName);
}

constexpr const char* otherDrive = "Move the library to a drive formatted ext4.";

// The title, the drive's rule and what to do.
struct Texts {
  std::string title;
  std::string rule;
  std::string whatToDo;
};

// Only the last part of `path` enters the words, not its folders. A rule that breaks out of the
// switch gets the general refusal at the end, so a caseClash built through the public constructor
// still has a readable text, naming one file.
Texts textsOf(DriveRefusal::Rule rule, const fs::path& path, const DriveCapabilities& drive) {
  switch (rule) {
    case DriveRefusal::Rule::symbolicLinks:
      return {"Not possible on this drive",
              fmt::format("{} cannot refer to files elsewhere.", thisDrive(drive)), otherDrive};
    case DriveRefusal::Rule::names:
      return {"Name not possible on this drive",
              fmt::format("{} cannot keep the name \u201c{}\u201d, since it refuses names with "
                          "\\ : * ? \" < > | or a control character, names ending in a dot or a "
                          "space, and names Windows keeps for devices (CON, NUL, COM1 \u2026).",
                          thisDrive(drive), path.filename().string()),
              "Rename it without these and try again."};
    case DriveRefusal::Rule::caseClash:
      break;  // made by caseClash, which knows both names
    case DriveRefusal::Rule::fileSize:
      // The FAT32 words are fixed and need no number. Other drives have their limit formatted, or
      // read "over this size" when largestFile is empty.
      if (drive.fileSystemName == "FAT32") {
        return {"File too large for this drive",
                "This drive is formatted FAT32, which cannot hold files over 4 GB.",
                "Move the library to a drive formatted exFAT, NTFS or ext4."};
      }
      return {"File too large for this drive",
              fmt::format("This drive cannot hold files over {}.",
                          drive.largestFile ? ByteFormat::string(*drive.largestFile)
                                            : std::string("this size")),
              "Move the library to a drive that holds larger files."};
  }
  return {"Not possible on this drive",
          fmt::format("{} refused \u201c{}\u201d.", thisDrive(drive), path.filename().string()),
          otherDrive};
}

// One message: a list of problems (a folder import's, a backup's) shows the message alone.
UserFacingError told(const Texts& texts) {
  return UserFacingError(texts.title, texts.rule + " " + texts.whatToDo);
}

}  // namespace

// `path` and `drive` are copied into the delegated call, not moved: the lambda reads both by
// reference, and the order in which arguments are evaluated is not fixed, so a move could empty
// them first.
DriveRefusal::DriveRefusal(Rule rule, fs::path path, int errorNumber, DriveCapabilities drive,
                           std::optional<std::string> whatToDo)
    : DriveRefusal(rule, path, errorNumber, drive, [&] {
        Texts texts = textsOf(rule, path, drive);
        if (whatToDo) texts.whatToDo = std::move(*whatToDo);
        return told(texts);
      }()) {}

// The base is built first, so texts.message() is read while `texts` is still whole; the move into
// userFacing_ comes last.
DriveRefusal::DriveRefusal(Rule rule, fs::path path, int errorNumber, DriveCapabilities drive,
                           UserFacingError texts)
    : FileError(std::move(path), errorNumber, texts.message()),
      rule_(rule),
      drive_(std::move(drive)),
      userFacing_(std::move(texts)) {}

DriveRefusal DriveRefusal::tooLarge(fs::path path) {
  // Read before `path` is moved from below. The folder is asked, since the file itself may not
  // exist yet.
  auto drive = DriveCapabilities::fromType(path.parent_path());
  return DriveRefusal(Rule::fileSize, std::move(path), EFBIG, std::move(drive));
}

DriveRefusal DriveRefusal::caseClash(fs::path path, fs::path other, DriveCapabilities drive) {
  const Texts texts{"Names differ only in case",
                    fmt::format("{} and {} differ only in case, which this drive cannot keep "
                                "apart.",
                                path.filename().string(), other.filename().string()),
                    "Rename one of them."};
  return DriveRefusal(Rule::caseClash, std::move(path), EEXIST, std::move(drive), told(texts));
}

// Another number, such as ENOSPC or EEXIST, gives false: that one link failed.
bool DriveRefusal::refusesLinks(int errorNumber) {
  // FAT and exFAT through the kernel and exfat-fuse give EPERM, FUSE drivers without the
  // operation ENOSYS, others EOPNOTSUPP.
  return errorNumber == EPERM || errorNumber == ENOSYS || errorNumber == EOPNOTSUPP;
}

}  // namespace lh
