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

fs::path incomingName(const fs::path& to) {
  return to.parent_path() / ("." + to.filename().string() + ".incoming");
}

// Copies `from` to the hidden name beside `to`, flushed; the copy is removed on failure.
template <typename RemoveAll>
void copyBeside(const fs::path& from, const fs::path& to, const RemoveAll& removeAll) {
  const auto incoming = incomingName(to);
  removeAll(incoming);
  std::error_code error;
  fs::copy(from, incoming, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) {
    removeAll(incoming);
    throw FileError("copy", from, error.value());
  }
  if (fs::is_regular_file(fs::symlink_status(incoming))) syncFile(incoming);
}

}  // namespace

void moveIntoPlace(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return;
  if (errno != EXDEV) throw FileError("move", from, errno);
  const auto removeAll = [](const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  };
  copyBeside(from, to, removeAll);
  const auto incoming = incomingName(to);
  if (::rename(incoming.c_str(), to.c_str()) != 0) {
    const int renameError = errno;
    removeAll(incoming);
    throw FileError("move", incoming, renameError);
  }
  removeAll(from);
}

void moveIntoPlace(const LibraryTree& tree, const fs::path& from, const fs::path& to) {
  try {
    tree.rename(from, to);
    return;
  } catch (const LinkInLibrary&) {
    throw;
  } catch (const FileError& failure) {
    if (failure.errorNumber() != EXDEV) throw;
  }
  // Both ends were reached without a link just now; the copy is made by path between them.
  const auto removeAll = [&](const fs::path& path) {
    try {
      tree.removeAll(path);
    } catch (const FileError&) {
      // What cannot be cleared here is a hidden work name the next move clears.
    }
  };
  tree.openFolder(to.parent_path());
  copyBeside(from, to, removeAll);
  const auto incoming = incomingName(to);
  try {
    tree.rename(incoming, to);
  } catch (const FileError&) {
    removeAll(incoming);
    throw;
  }
  removeAll(from);
}

}  // namespace lh
