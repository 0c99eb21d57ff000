#pragma once
// A small real drive for a test: a tmpfs of a few dozen MiB, mounted in the test's private mount
// namespace (tests/support/MountNamespace.h), that the test fills, or makes read-only, and gives
// back (FillableDrive.h, whose LH_WITH_FILLABLE_DRIVE mounts one in a test). Without root the
// private namespace is a user namespace of the test's own, so it runs as a normal user too
// where the system allows those. The drive goes away with the test's child.

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/FillableDrive.h"

namespace lh::test {

class SmallDrive : public FillableDrive {
 public:
  // Mounts a tmpfs of `megabytes` MiB at `folder` (made when missing). Gives nothing, with
  // `whyNot` set, where it cannot be mounted.
  static std::unique_ptr<SmallDrive> mount(const std::filesystem::path& folder, std::string& whyNot,
                                           int megabytes = 48);
  ~SmallDrive() override;

 private:
  explicit SmallDrive(std::filesystem::path root) : FillableDrive(std::move(root)) {}
};

}  // namespace lh::test
