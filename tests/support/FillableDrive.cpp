/*
 * Fills, empties and remounts a drive that is already mounted, and chooses which kind of drive a
 * test gets. Filling and making room share one file at the drive's root, which the first grows and
 * the second deletes. The remounts act on whatever is mounted at root(), so they need the right to
 * mount.
 */
#include "tests/support/FillableDrive.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "core/storage/Descriptor.h"
#include "tests/support/ExfatDrive.h"
#include "tests/support/SmallDrive.h"

namespace lh::test {

namespace {

// Room for a small library, its index and a map; little enough to be filled in a moment.
constexpr int driveMegabytes = 48;

}  // namespace

void FillableDrive::fill() {
  const auto filler = root() / "filler";
  Descriptor file(::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!file) throw std::runtime_error("cannot make the filler: " + std::string(::strerror(errno)));
  // Large pieces first, then smaller ones, down to the last byte the drive takes.
  const std::vector<char> zeros(1 << 20, 0);
  // A large piece may be refused though part of the space is free: with 5000 bytes left, a piece
  // of 4096 and then 904 single bytes can still go in.
  for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{1}}) {
    for (;;) {
      const ssize_t written = ::write(file.get(), zeros.data(), piece);
      // A short write counts as progress too; the same size is tried until the drive refuses it.
      if (written > 0) continue;
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno != ENOSPC) {
        throw std::runtime_error("cannot fill the drive: " + std::string(::strerror(errno)));
      }
      break;
    }
  }
}

// Removing a filler that does not exist is no error, so this may be called without fill().
void FillableDrive::makeRoom() { std::filesystem::remove(root() / "filler"); }

void FillableDrive::makeReadOnly() {
  if (::mount(nullptr, root().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    throw std::runtime_error("cannot remount read-only: " + std::string(::strerror(errno)));
  }
}

void FillableDrive::makeWritable() {
  // A remount replaces the flags, so leaving out MS_RDONLY is what makes the drive writable.
  if (::mount(nullptr, root().c_str(), nullptr, MS_REMOUNT, nullptr) != 0) {
    throw std::runtime_error("cannot remount writable: " + std::string(::strerror(errno)));
  }
}

// The text ends up in the --gtest_filter of the child run, so keep it to letters and digits.
std::string nameOf(DriveKind kind) {
  switch (kind) {
    case DriveKind::memory:
      return "Tmpfs";
    case DriveKind::exfat:
      break;
  }
  return "Exfat";
}

// ExfatDrive gets the folder itself because its image lies beside the mount point; both kinds are
// mounted at folder/"drive".
std::unique_ptr<FillableDrive> mountFillableDrive(DriveKind kind,
                                                  const std::filesystem::path& folder,
                                                  std::string& whyNot) {
  switch (kind) {
    case DriveKind::memory:
      return SmallDrive::mount(folder / "drive", whyNot, driveMegabytes);
    case DriveKind::exfat:
      break;
  }
  return ExfatDrive::mount(folder, whyNot, driveMegabytes);
}

}  // namespace lh::test
