/*
 * Probes the drive under the library's root, keeps the latest result for other threads and logs it
 * in words.
 */
#include "core/storage/LibraryDrive.h"

#include <string>

#include "core/storage/Log.h"

namespace lh {
namespace {

// Lists only what the drive lacks: without hard and symbolic links it reads "refuses hard links,
// symbolic links".
std::string described(const DriveCapabilities& drive) {
  std::string refused;
  const auto add = [&](bool kept, const char* what) {
    if (kept) return;
    if (!refused.empty()) refused += ", ";
    refused += what;
  };
  add(drive.hardLinks, "hard links");
  add(drive.symbolicLinks, "symbolic links");
  add(drive.exclusiveRename, "exclusive rename");
  add(drive.caseSensitive, "names differing only in case");
  add(drive.anyName, "names Windows forbids");
  return fmt::format(
      "{}; refuses {}; largest file {}; times kept to {} ns",
      drive.fileSystemName.empty() ? "a drive of no known type" : drive.fileSystemName,
      refused.empty() ? "nothing" : refused,
      drive.largestFile ? std::to_string(*drive.largestFile) + " bytes" : "unlimited",
      drive.timeStepNanoseconds);
}

}  // namespace

LibraryDrive::LibraryDrive(std::filesystem::path root) : root_(std::move(root)) {}

DriveCapabilities LibraryDrive::learn() {
  // The probe finishes before the mutex is taken, so readers are not held up by a slow drive and
  // get the earlier result meanwhile.
  const DriveCapabilities drive = DriveCapabilities::probe(root_);
  {
    const std::scoped_lock guard(mutex_);
    learnt_ = drive;
  }
  Log::app().info("The library {} is on {}", root_.string(), described(drive));
  return drive;
}

std::optional<DriveCapabilities> LibraryDrive::capabilities() const {
  const std::scoped_lock guard(mutex_);
  // Returned as a copy made under the lock, so a later probe cannot change it in the caller's
  // hands.
  return learnt_;
}

}  // namespace lh
