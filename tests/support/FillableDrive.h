#pragma once
// A small real drive of a test's own that the test fills to its last block, or makes read-only,
// and gives back: the drive a stick that downloads have filled is, or a write-protected card.
// Writes on it are refused as on any drive, by the kernel or by the drive's driver (ENOSPC,
// EROFS).
//
// Two kinds, each mounted in the test's private mount namespace (tests/support/MountNamespace.h)
// and gone with the test's child:
//   - memory: a tmpfs (SmallDrive.h); without root it is mounted in a user namespace of the
//     test's own, so it runs as a normal user too where the system allows those;
//   - exfat: an image formatted by mkfs.exfat, mounted through exfat-fuse as Debian mounts a USB
//     stick (ExfatDrive.h); it needs root and /dev/fuse.
//
//   class Suite : public ::testing::TestWithParam<test::DriveKind> {};
//   TEST_P(Suite, Name) {
//     TempDir work;
//     LH_WITH_FILLABLE_DRIVE(drive, GetParam(), work.path());   // skips, with the reason
//     ... put a library on drive->root(), then drive->fill() or drive->makeReadOnly() ...
//   }
//   INSTANTIATE_TEST_SUITE_P(Drives, Suite, test::everyDriveKind(), test::DriveKindName());

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/MountNamespace.h"

namespace lh::test {

class FillableDrive {
 public:
  FillableDrive(const FillableDrive&) = delete;
  FillableDrive& operator=(const FillableDrive&) = delete;
  virtual ~FillableDrive() = default;

  const std::filesystem::path& root() const { return root_; }

  // Writes a filler file (root/"filler") until the drive has not one byte left.
  void fill();
  // Removes the filler: the drive has room again.
  void makeRoom();
  // Remounts the drive read-only, as `mount -o remount,ro` does, and writable again: the kernel
  // refuses every write with EROFS, and the drive says it is mounted read-only, as a drive
  // mounted with `-o ro` does. Files open for writing on it make the first fail (the kernel
  // refuses while they are open). Both throw when the remount fails.
  void makeReadOnly();
  void makeWritable();

 protected:
  explicit FillableDrive(std::filesystem::path root) : root_(std::move(root)) {}

 private:
  std::filesystem::path root_;
};

enum class DriveKind { memory, exfat };

// Both kinds, for a test suite's parameters.
inline auto everyDriveKind() { return ::testing::Values(DriveKind::memory, DriveKind::exfat); }

// "Tmpfs" or "Exfat": a part of a parametrized test's name, and what a failure prints.
std::string nameOf(DriveKind kind);
inline void PrintTo(DriveKind kind, std::ostream* out) { *out << nameOf(kind); }
struct DriveKindName {
  std::string operator()(const ::testing::TestParamInfo<DriveKind>& info) const {
    return nameOf(info.param);
  }
};

// Mounts a drive of `kind`, of a few dozen MiB, at `folder`/"drive" (`folder` is made when
// missing and must outlive it). Gives nothing, with `whyNot` set, where it cannot be mounted.
std::unique_ptr<FillableDrive> mountFillableDrive(DriveKind kind,
                                                  const std::filesystem::path& folder,
                                                  std::string& whyNot);

}  // namespace lh::test

// Declares `name`, a std::unique_ptr<FillableDrive> of `kind` mounted in `folder`, or skips the
// test with the reason.
#define LH_WITH_FILLABLE_DRIVE(name, kind, folder)                                  \
  LH_RUN_IN_PRIVATE_MOUNT_NAMESPACE();                                              \
  std::string name##WhyNot;                                                         \
  const auto name = ::lh::test::mountFillableDrive((kind), (folder), name##WhyNot); \
  if (!name) GTEST_SKIP() << "no " << ::lh::test::nameOf(kind) << " drive here: " << name##WhyNot
