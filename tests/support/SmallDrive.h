#pragma once
// A small real drive for a test: a tmpfs of a few dozen MiB, mounted in the test's private mount
// namespace (tests/support/MountNamespace.h), that the test fills to its last block, or
// remounts read-only, and gives back: the drive a stick that downloads have filled is, or a
// write-protected card. The kernel refuses writes on it as on any drive (ENOSPC, EROFS).
//
//   TEST(Suite, Name) {
//     TempDir work;
//     LH_WITH_SMALL_DRIVE(drive, work.path());   // skips, with the reason, where none mounts
//     ... put a library on drive->root(), then drive->fill() or drive->makeReadOnly() ...
//   }
//
// Without root the private namespace is a user namespace of the test's own, so it runs as a
// normal user too where the system allows those. The drive goes away with the test's child.

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/MountNamespace.h"

namespace lh::test {

class SmallDrive {
 public:
  // Mounts a tmpfs of `megabytes` MiB at `folder` (made when missing). Gives nothing, with
  // `whyNot` set, where it cannot be mounted.
  static std::unique_ptr<SmallDrive> mount(const std::filesystem::path& folder, std::string& whyNot,
                                           int megabytes = 48);
  SmallDrive(const SmallDrive&) = delete;
  SmallDrive& operator=(const SmallDrive&) = delete;
  ~SmallDrive();

  const std::filesystem::path& root() const { return root_; }

  // Writes a filler file (root/"filler") until the drive has not one byte left.
  void fill();
  // Removes the filler: the drive has room again.
  void makeRoom();
  // Remounts the drive read-only, and writable again. Files open for writing on it make the
  // first fail (the kernel refuses while they are open). Both throw when the remount fails.
  void makeReadOnly();
  void makeWritable();

 private:
  explicit SmallDrive(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

}  // namespace lh::test

// Declares `name`, a std::unique_ptr<SmallDrive> mounted at `folder`/"drive" (`folder` must
// outlive it), or skips the test with the reason.
#define LH_WITH_SMALL_DRIVE(name, folder)                                            \
  LH_RUN_IN_PRIVATE_MOUNT_NAMESPACE();                                               \
  std::string name##WhyNot;                                                          \
  const auto name = ::lh::test::SmallDrive::mount((folder) / "drive", name##WhyNot); \
  if (!name) GTEST_SKIP() << "no small drive here: " << name##WhyNot
