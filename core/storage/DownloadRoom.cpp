#include "core/storage/DownloadRoom.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "core/storage/ByteFormat.h"
#include "core/storage/DriveCapabilities.h"
#include "core/storage/DriveRefusal.h"
#include "core/storage/LibraryLayout.h"

namespace lh::DownloadRoom {

namespace {

// What the drive holding `folder` keeps. A folder not made yet (staging before a first
// download, the maps folder before a first map) lies on the drive of its nearest parent.
DriveCapabilities driveOf(std::filesystem::path folder) {
  std::error_code error;
  while (!std::filesystem::exists(folder, error) && folder.has_relative_path()) {
    folder = folder.parent_path();
  }
  return DriveCapabilities::fromType(folder);
}

}  // namespace

std::string marginRule() {
  // Said in the binary gigabytes the margin is made of: "2 GB", as the rule is known.
  return fmt::format("The library keeps {} GB of its drive free after every download",
                     LibraryLayout::freeSpaceMargin >> 30);
}

UserFacingError notEnoughSpace(std::string_view name, std::int64_t size, std::int64_t available,
                               std::string recovery) {
  return UserFacingError(
      "Not enough space",
      fmt::format("{} needs {}. {}; the drive has {} free.", name, ByteFormat::string(size),
                  marginRule(), ByteFormat::string(std::max<std::int64_t>(available, 0))),
      std::move(recovery));
}

bool overLargestFile(const std::filesystem::path& folder, std::int64_t size) {
  const auto largest = driveOf(folder).largestFile;
  return largest && size > *largest;
}

void refuseIfTooLarge(const std::filesystem::path& file, std::int64_t size) {
  auto drive = driveOf(file.parent_path());
  if (drive.largestFile && size > *drive.largestFile) {
    throw DriveRefusal(DriveRefusal::Rule::fileSize, file, EFBIG, std::move(drive));
  }
}

void check(const std::filesystem::path& file, std::string_view name, std::int64_t size,
           std::int64_t available, std::string recovery) {
  refuseIfTooLarge(file, size);
  if (!LibraryLayout::fits(size, available)) {
    throw notEnoughSpace(name, size, available, std::move(recovery));
  }
}

}  // namespace lh::DownloadRoom
