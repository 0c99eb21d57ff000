#pragma once
// A second copy of the whole library in a folder on another drive, proved file by file.
//
// backup() copies every regular file of the library (hidden items, symbolic links and the
// top-level "staging/" folder left out) that has no copy yet or whose copy differs in size or
// modification time, and proves each copy by its SHA-256 digest: the library file's
// bytes are hashed as they are copied, the copy's are read back from the destination. So that
// the proof costs little beside the copy, a run has two threads of its own for the hashing, and
// a file is copied inside the kernel where the drives allow it.
//
// The destination's drive is probed first (DriveCapabilities), since its driver decides what it
// keeps: modification times are compared only to the step the drive keeps them in (2 s on FAT,
// 1 s through exfat-fuse, 100 ns through ntfs-3g), so an unchanged file is not copied again. The
// files the drive cannot keep as they are (DriveFit: names it refuses, names that differ only in
// case on a drive that folds case, files over its largest file) are left out before the first
// copy, each as a line of the report's `problems`; so is a file the drive refuses only when its
// copy is written (a name it refuses for a reason of its own, a file over a largest size the
// probe could not know). Everything else is copied and proved as usual. Safety rules:
// - each file is written under a hidden temporary name in its destination folder and given the
//   library file's modification time; the copies are renamed over the old ones only after one
//   flush of the destination's drive (syncfs; each file's fsync where that is missing) has made
//   them durable, and once every copy among them has been read back; the folders are flushed
//   after the renames. So a crash or kill never leaves a truncated file at a final path and
//   never destroys the previous good copy, and a failed flush fails the run. Temporary files of
//   a run that failed are removed, those of an interrupted one when the next run starts;
// - the index database is live (write-ahead log, the app writes to it), so its three files are
//   never copied as files: the index is written as a consistent snapshot (VACUUM INTO from a
//   connection of its own) under a temporary name, checked with "PRAGMA quick_check" and renamed
//   into place. It counts as copied, and as verified when the check answers "ok";
// - nothing is written through a link inside the destination (the destination folder itself
//   may be one: the user chose it). Each folder below it is opened from the one above without
//   following a link, so a link met where a folder belongs (documents -> elsewhere) is removed,
//   the link only, and a real folder made in its place; a link at a file's place, or at the
//   temporary name, is replaced by the copy. A link swapped in during the run is met the same
//   way, never followed;
// - a destination equal to or inside the library is refused before anything is written;
// - a destination folder that goes away during the run (a drive unplugged) ends it with an
//   error instead of being made again, perhaps on another drive;
// - the records "backup.lastDate" and "backup.lastPath" are written only by a run that went
//   through with no mismatch and no problem: one that left files out is no whole copy. The marker
//   ".larkspurhold-backup" is written by every run that went through or was cancelled.
//
// A file deleted from the library between the walk and its copy is a problem of its own, and
// the run goes on.
//
// verify() compares an existing backup with the library (the index folder left out). It probes
// the backup's drive as a backup does, so that the files a backup there leaves out are told as
// the backup told them, not as missing copies.
//
// Nothing here throws: every failure ends up in the returned value. The service is immutable
// and may be called from any thread; two runs at once are not prevented.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/storage/IndexDatabase.h"
#include "core/storage/Instant.h"
#include "core/storage/LibraryLayout.h"

namespace lh {

class BackupService {
 public:
  struct Report {
    int filesCopied = 0;
    int filesSkipped = 0;
    int filesVerified = 0;
    std::int64_t bytesCopied = 0;
    std::vector<std::string> mismatches{};
    // The files left out because the destination's drive cannot keep them, one sentence or two
    // each (a clash of names is one problem for all its files), in the order of the walk.
    std::vector<std::string> problems{};
    std::string current{};
    bool finished = false;
    std::optional<std::string> error{};
    friend bool operator==(const Report&, const Report&) = default;
  };

  struct Verification {
    int compared = 0;
    std::vector<std::string> problems{};
    // Set when the library folder itself could not be read: nothing was compared, which is not
    // the same as everything matching.
    std::optional<std::string> error{};
    // The files a backup to this drive leaves out because the drive cannot keep them, in the
    // words the backup's problems use; they are neither compared nor listed as missing.
    std::vector<std::string> leftOut{};
    friend bool operator==(const Verification&, const Verification&) = default;
  };

  using Progress = std::function<void(const Report&)>;

  static constexpr double dueInterval = 15'552'000;  // 180 days
  static constexpr std::size_t digestReadSize = 4'194'304;
  static constexpr const char* markerName = ".larkspurhold-backup";
  // Hidden, so the walk of a library never takes one for a library file.
  static constexpr const char* temporaryPrefix = ".lh-partial-";
  static constexpr const char* libraryUnreadable = "Could not read the library folder.";
  static constexpr const char* destinationGone =
      "The backup folder is no longer there. Connect the drive again and back up again.";
  static constexpr const char* destinationInsideLibrary =
      "The backup folder is inside the library. Choose a folder on another drive.";

  BackupService(LibraryLayout layout, std::shared_ptr<IndexDatabase> database);

  // Runs a backup into `destination`. `progress` is called on this thread after each file that
  // was skipped or copied, and once more with the final report (the one returned). `stop` is
  // looked at before each file.
  Report backup(const std::filesystem::path& destination, const Progress& progress = {},
                std::stop_token stop = {}) const;

  // Compares at most max(limit, 1) files of the library with their copies under `backup`.
  Verification verify(const std::filesystem::path& backup, int limit) const;

  std::optional<Instant> lastBackupDate() const;
  std::optional<std::string> lastBackupPath() const;
  bool isBackupDue(Instant now = std::chrono::system_clock::now()) const;

  // The problem of a file deleted from the library between the walk and its copy.
  static std::string vanished(const std::string& relative);

  // The marker's text for a library at `root` written at `now`.
  static std::string markerText(const std::filesystem::path& root, Instant now);

  const LibraryLayout& layout() const { return layout_; }

 private:
  LibraryLayout layout_;
  std::shared_ptr<IndexDatabase> database_;
};

}  // namespace lh
