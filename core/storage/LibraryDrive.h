#pragma once
// What the drive holding the open library can keep (DriveCapabilities: links, case, names, the
// largest file, the time step), learnt once when the library is opened, for the services that
// must know it before they start work (a download larger than the drive's largest file is
// refused before its first byte) and for the log a user sends in.
//
// The app model makes one for each library it opens and has it learn on a worker: the probe
// writes and removes a scratch folder on the drive, which may be a slow stick. Until then it
// knows nothing; a refusal met before is still told by the DriveRefusal of the operation.
//
// Thread-safe: one mutex guards what was learnt; no lock is held while the drive is probed.

#include <filesystem>
#include <mutex>
#include <optional>

#include "core/storage/DriveCapabilities.h"

namespace lh {

class LibraryDrive {
 public:
  explicit LibraryDrive(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }

  // Probes the drive holding the root, keeps what it learnt and logs it. Blocks for a few file
  // operations on the drive.
  DriveCapabilities learn();

  // What learn() learnt; none before it has finished.
  std::optional<DriveCapabilities> capabilities() const;

 private:
  const std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::optional<DriveCapabilities> learnt_;
};

}  // namespace lh
