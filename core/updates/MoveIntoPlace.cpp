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
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw FileError("open", file, errno);
  const bool ok = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!ok) throw FileError("write", file, error);
}

}  // namespace

void moveIntoPlace(const LibraryTree& tree, const fs::path& from, const fs::path& to) {
  try {
    tree.rename(from, to);
    return;
  } catch (const LinkInLibrary&) {
    throw;
  } catch (const FileError& failure) {
    if (failure.errorNumber() != EXDEV) throw;
  }
  const auto removeAll = [&](const fs::path& path) {
    try {
      tree.removeAll(path);
    } catch (const FileError&) {
      // A hidden work name left here is cleared by the next move to this place.
    }
  };
  // Both ends were just reached without a link; the copy between them goes by path.
  tree.openFolder(to.parent_path());
  const auto incoming = to.parent_path() / ("." + to.filename().string() + ".incoming");
  removeAll(incoming);
  std::error_code error;
  fs::copy(from, incoming, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) {
    removeAll(incoming);
    throw FileError("copy", from, error.value());
  }
  try {
    if (fs::is_regular_file(fs::symlink_status(incoming))) syncFile(incoming);
    tree.rename(incoming, to);
  } catch (const FileError&) {
    removeAll(incoming);
    throw;
  }
  removeAll(from);
}

}  // namespace lh
