/*
 * Mounts a tmpfs capped at the given size and returns an object whose destructor detaches it, so
 * the mount lasts as long as the pointer.
 */
#include "tests/support/SmallDrive.h"

#include <errno.h>
#include <string.h>
#include <sys/mount.h>

namespace lh::test {

std::unique_ptr<SmallDrive> SmallDrive::mount(const std::filesystem::path& folder,
                                              std::string& whyNot, int megabytes) {
  std::filesystem::create_directories(folder);
  const std::string options = "size=" + std::to_string(megabytes) + "m";
  if (::mount("larkspurhold-small", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    whyNot = std::string("tmpfs mount refused: ") + ::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<SmallDrive>(new SmallDrive(folder));
}

// MNT_DETACH lets the unmount succeed even while files there are still open.
SmallDrive::~SmallDrive() { ::umount2(root().c_str(), MNT_DETACH); }

}  // namespace lh::test
