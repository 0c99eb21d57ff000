#pragma once
// Whether a download of a known size can go onto the library's drive, asked before a byte of it
// is written, and the words that tell why not.
//
// Two rules, always in this order:
// - the drive's largest file (FAT32 holds none over 4 GB): no space freed on the drive helps a
//   file over it, so this refusal comes first, as the drive's rule (DriveRefusal::tooLarge);
// - room: 2 GB of the drive (LibraryLayout::freeSpaceMargin) stay free after every download,
//   for the library's index and the work of installing, so that the library goes on working on
//   a nearly full drive. The refusal says so, since a download of a few megabytes refused on a
//   stick with a gigabyte free makes no sense otherwise.
//
// Pure functions but for reading the drive's type; safe from any thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/storage/UserFacingError.h"

namespace lh::DownloadRoom {

// "The library keeps 2 GB of its drive free after every download", the room rule in words.
std::string marginRule();

// "Not enough space": "<name> needs <size>. <the room rule>; the drive has <available> free."
// with `recovery`.
UserFacingError notEnoughSpace(std::string_view name, std::int64_t size, std::int64_t available,
                               std::string recovery);

// Throws DriveRefusal (the file-size rule) when `size` is over the largest file the drive that
// is to hold `file` keeps (DriveCapabilities::fromType; a folder not made yet is taken to lie on
// the drive of its nearest existing parent).
void refuseIfTooLarge(const std::filesystem::path& file, std::int64_t size);

// refuseIfTooLarge, then notEnoughSpace when `size` does not fit in `available` bytes with the
// margin to spare (LibraryLayout::fits).
void check(const std::filesystem::path& file, std::string_view name, std::int64_t size,
           std::int64_t available, std::string recovery);

// Whether `size` is over the largest file the drive holding `folder` keeps, the folder taken as
// refuseIfTooLarge takes it.
bool overLargestFile(const std::filesystem::path& folder, std::int64_t size);

}  // namespace lh::DownloadRoom
