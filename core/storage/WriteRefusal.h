#pragma once
// A drive that takes no writes: full (a stick that downloads have filled), or read-only (a
// write-protected SD card, a library handed out on read-only media). A library on such a drive
// is still read, searched and asked about; every write fails with one message that says why and
// what to do, instead of "Something went wrong" and the system's error.
//
// The refusal is told by the error a write met (ENOSPC or EDQUOT: full; EROFS: read-only), by
// an SQLiteError that carries one (SQLiteDatabase.h), or by the drive itself (a read-only
// mount). UserFacingError::from gives a refused write inside a library the texts of
// libraryRefusal; a write refused elsewhere (a backup drive that is full) keeps its own words.
//
// Stateless; everything here may be called from any thread.

#include <exception>
#include <filesystem>
#include <optional>

#include "core/storage/Error.h"
#include "core/storage/UserFacingError.h"

namespace lh {

enum class WriteRefusal {
  driveFull,      // no room left for what is written
  driveReadOnly,  // the drive is mounted read-only
};

// The refusal a system error number means: ENOSPC and EDQUOT full, EROFS read-only; none for
// any other.
std::optional<WriteRefusal> writeRefusalOf(int errorNumber);

// The refusal a failed write met: a FileError or std::filesystem::filesystem_error by its error
// number, an SQLiteError by the refusal it carries. None for any other error.
std::optional<WriteRefusal> writeRefusalOf(const std::exception& error);

// driveReadOnly when the drive holding `path` is mounted read-only, or refuses a check for
// writing `path` as read-only (EROFS); none otherwise, and when it cannot be told. Two system
// calls: cheap, but they reach the drive.
std::optional<WriteRefusal> readOnlyMount(const std::filesystem::path& path);

// The texts the user reads for a library whose drive refuses writes. The message begins "The
// library's drive is full." or "The library's drive is read-only."; the recovery says what
// brings writes back.
UserFacingError libraryRefusal(WriteRefusal refusal);

// A write refused before it began, because the library's drive takes none: a command that would
// otherwise do long work first (a download) throws it up front. UserFacingError::from gives it
// the texts of libraryRefusal.
class LibraryWriteRefused : public Error {
 public:
  explicit LibraryWriteRefused(WriteRefusal refusal);
  WriteRefusal refusal() const { return refusal_; }

 private:
  WriteRefusal refusal_;
};

}  // namespace lh
