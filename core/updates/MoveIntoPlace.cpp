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

// Copies `from` to `to` as std::filesystem::copy does with recursive and copy_symlinks, links
// inside kept as links and anything but files, folders and links refused, but never more than
// LibraryTree::folderDepthLimit folders deep: the walk holds a listing for every level it is in.
void copyTree(const fs::path& from, const fs::path& to) {
  const auto fail = [&](const fs::path& path, const std::error_code& error) {
    return FileError("copy", path, error.value());
  };
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(from, error))) {
    fs::copy(from, to, fs::copy_options::copy_symlinks, error);
    if (error) throw fail(from, error);
    return;
  }
  if (!fs::create_directory(to, error) || error) {
    throw fail(to, error ? error : std::make_error_code(std::errc::file_exists));
  }
  fs::recursive_directory_iterator walk(from, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const auto target = to / walk->path().lexically_relative(from);
    if (fs::is_directory(walk->symlink_status(error))) {
      if (static_cast<std::size_t>(walk.depth()) >= LibraryTree::folderDepthLimit) {
        throw FileError("copy", walk->path(), ENAMETOOLONG);
      }
      fs::create_directory(target, error);
    } else {
      fs::copy(walk->path(), target, fs::copy_options::copy_symlinks, error);
    }
    if (error) throw fail(walk->path(), error);
  }
  if (error) throw fail(from, error);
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
  try {
    copyTree(from, incoming);
  } catch (const FileError&) {
    removeAll(incoming);
    throw;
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
