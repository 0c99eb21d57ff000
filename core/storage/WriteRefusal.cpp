/*
 * Recognizes a drive that takes no writes, from an error number, an exception or the drive itself,
 * and supplies the texts for it. The exception overload either takes the refusal an error carries
 * or passes its number to the integer overload, so both agree on what a number means.
 * readOnlyMount asks the drive without writing to it.
 */
#include "core/storage/WriteRefusal.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "core/storage/FileError.h"
#include "core/storage/SQLiteDatabase.h"

namespace lh {

std::optional<WriteRefusal> writeRefusalOf(int errorNumber) {
  switch (errorNumber) {
    case ENOSPC:
    case EDQUOT:
      return WriteRefusal::driveFull;
    case EROFS:
      return WriteRefusal::driveReadOnly;
    default:
      return std::nullopt;
  }
}

std::optional<WriteRefusal> writeRefusalOf(const std::exception& error) {
  if (const auto* refused = dynamic_cast<const LibraryWriteRefused*>(&error)) {
    return refused->refusal();
  }
  if (const auto* sqlite = dynamic_cast<const SQLiteDatabase::SQLiteError*>(&error)) {
    return sqlite->writeRefusal();
  }
  if (const auto* file = dynamic_cast<const FileError*>(&error)) {
    return writeRefusalOf(file->errorNumber());
  }
  if (const auto* system = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    // A code's value is an errno only in these two categories. ENOSPC is 28 on Linux, but a 28
    // from another category would mean something else and must not read as a full drive.
    if (system->code().category() == std::generic_category() ||
        system->code().category() == std::system_category()) {
      return writeRefusalOf(system->code().value());
    }
  }
  return std::nullopt;
}

std::optional<WriteRefusal> readOnlyMount(const std::filesystem::path& path) {
  struct statvfs volume {};
  // When statvfs fails, its flags say nothing, so the check below still gets its turn.
  if (::statvfs(path.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) {
    return WriteRefusal::driveReadOnly;
  }
  // A drive can refuse writes without a read-only mount flag (a FUSE driver of a write-protected
  // card): the system's own check for writing tells it.
  if (::access(path.c_str(), W_OK) != 0 && errno == EROFS) return WriteRefusal::driveReadOnly;
  // Also reached when access fails for another reason, such as EACCES or ENOENT: a missing
  // permission or path does not make the drive read-only.
  return std::nullopt;
}

UserFacingError libraryRefusal(WriteRefusal refusal) {
  switch (refusal) {
    case WriteRefusal::driveFull:
      return UserFacingError(
          "Library drive full",
          "The library's drive is full. Everything in the library can still be read, searched "
          "and asked about, but nothing new can be saved to it.",
          "Free up space on the drive in the file manager, or move the library to a larger "
          "drive and open it there (Settings › General › Choose a Different Library). Saving "
          "works again as soon as there is room.");
    case WriteRefusal::driveReadOnly:
      // Leaves the switch for the read-only texts below, which an enumerator added without its own
      // case would get as well.
      break;
  }
  return UserFacingError(
      "Library drive read-only",
      "The library's drive is read-only. Everything in the library can still be read, searched "
      "and asked about, but nothing can be saved to it.",
      "Turn off the drive's write protection, or copy the library folder to a writable drive in "
      "the file manager, then open the library again (Settings › General › Choose a Different "
      "Library).");
}

// what() is the message alone, without title or recovery; the kept refusal lets
// UserFacingError::from build the full texts again.
LibraryWriteRefused::LibraryWriteRefused(WriteRefusal refusal)
    : Error(libraryRefusal(refusal).message()), refusal_(refusal) {}

}  // namespace lh
