#include "tests/support/SmallDrive.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "core/storage/Descriptor.h"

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

SmallDrive::~SmallDrive() { ::umount2(root_.c_str(), MNT_DETACH); }

void SmallDrive::fill() {
  const auto filler = root_ / "filler";
  Descriptor file(::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!file) throw std::runtime_error("cannot make the filler: " + std::string(::strerror(errno)));
  // Large pieces first, then smaller ones, down to the last byte the drive takes.
  const std::vector<char> zeros(1 << 20, 0);
  for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{1}}) {
    for (;;) {
      const ssize_t written = ::write(file.get(), zeros.data(), piece);
      if (written > 0) continue;
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno != ENOSPC) {
        throw std::runtime_error("cannot fill the drive: " + std::string(::strerror(errno)));
      }
      break;
    }
  }
}

void SmallDrive::makeRoom() { std::filesystem::remove(root_ / "filler"); }

void SmallDrive::makeReadOnly() {
  if (::mount(nullptr, root_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    throw std::runtime_error("cannot remount read-only: " + std::string(::strerror(errno)));
  }
}

void SmallDrive::makeWritable() {
  if (::mount(nullptr, root_.c_str(), nullptr, MS_REMOUNT, nullptr) != 0) {
    throw std::runtime_error("cannot remount writable: " + std::string(::strerror(errno)));
  }
}

}  // namespace lh::test
