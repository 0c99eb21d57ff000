#pragma once
// A real exFAT drive for a test, as a USB stick is on a Debian machine with exfat-fuse: an image
// file formatted by mkfs.exfat (exfatprogs), attached to a free loop device and mounted through
// exfat-fuse. It needs root, /dev/fuse and a free loop device.
//
//   TEST(Suite, Name) {
//     TempDir work;
//     LH_WITH_EXFAT_DRIVE(drive, work.path());   // skips, with the reason, where none mounts
//     ... drive->root() is the mounted drive ...
//   }
//
// The test runs again in a private mount namespace (tests/support/MountNamespace.h), so the mount
// is seen by nobody else. The exfat-fuse process dies with the test, and the loop device is
// released when nothing holds it, so a test that crashes leaves nothing mounted or attached.
// A test that fills the drive, or makes it read-only, mounts a small one through
// LH_WITH_FILLABLE_DRIVE (FillableDrive.h).

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/FillableDrive.h"

namespace lh::test {

class ExfatDrive : public FillableDrive {
 public:
  // Formats an image of `megabytes` MiB in `folder` and mounts it at folder/"drive". Gives
  // nothing, with `whyNot` set, where that cannot be done here.
  static std::unique_ptr<ExfatDrive> mount(const std::filesystem::path& folder, std::string& whyNot,
                                           int megabytes = 256);

  // Unmounts the drive and waits for exfat-fuse to end.
  ~ExfatDrive() override;

 private:
  ExfatDrive(std::filesystem::path root, pid_t server)
      : FillableDrive(std::move(root)), server_(server) {}

  pid_t server_;
};

}  // namespace lh::test

// Declares `name`, a std::unique_ptr<ExfatDrive> mounted in `folder` (which must outlive it), or
// skips the test with the reason.
#define LH_WITH_EXFAT_DRIVE(name, folder)                                  \
  LH_RUN_IN_PRIVATE_MOUNT_NAMESPACE();                                     \
  std::string name##WhyNot;                                                \
  const auto name = ::lh::test::ExfatDrive::mount((folder), name##WhyNot); \
  if (!name) GTEST_SKIP() << "no exFAT drive here: " << name##WhyNot
