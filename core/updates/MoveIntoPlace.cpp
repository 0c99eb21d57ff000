#include "core/updates/MoveIntoPlace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/storage/FileError.h"

namespace lh {

namespace fs = std::filesystem;

namespace {

void syncFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError("open", file, errno);
  const bool ok = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!ok) throw FileError("write", file, error);
}

}  // namespace

void moveIntoPlace(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return;
  if (errno != EXDEV) throw FileError("move", from, errno);
  const auto incoming = to.parent_path() / ("." + to.filename().string() + ".incoming");
  std::error_code error;
  fs::remove_all(incoming, error);
  fs::copy(from, incoming, fs::copy_options::recursive, error);
  if (error) {
    fs::remove_all(incoming, error);
    throw FileError("copy", from, error.value());
  }
  if (fs::is_regular_file(incoming)) syncFile(incoming);
  if (::rename(incoming.c_str(), to.c_str()) != 0) {
    const int renameError = errno;
    fs::remove_all(incoming, error);
    throw FileError("move", incoming, renameError);
  }
  fs::remove_all(from, error);
}

}  // namespace lh
