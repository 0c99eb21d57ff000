#include "core/storage/AtomicFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/storage/FileError.h"

namespace lh::AtomicFile {

namespace {

// Flushes the folder's entries, so that a rename in it survives a power cut.
void syncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FileError("open the folder", folder, errno);
  int error = 0;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot flush a folder on its own (EINVAL) and make its entries
    // durable by other means; that is no failure of this write.
    if (errno != EINVAL) error = errno;
    break;
  }
  ::close(fd);
  if (error != 0) throw FileError("flush the folder", folder, error);
}

}  // namespace

void write(const std::filesystem::path& target, std::string_view contents, mode_t mode) {
  std::string temporary =
      (target.parent_path() / (target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(temporary.data());
  if (fd < 0) throw FileError("create", temporary, errno);
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw FileError("write", target, error);
  };
  for (size_t written = 0; written < contents.size();) {
    const ssize_t count = ::write(fd, contents.data() + written, contents.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) fail(errno);
    written += static_cast<size_t>(count);
  }
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw FileError("write", target, error);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw FileError("write", target, error);
  }
  const std::filesystem::path folder = target.parent_path();
  syncFolder(folder.empty() ? std::filesystem::path(".") : folder);
}

}  // namespace lh::AtomicFile
