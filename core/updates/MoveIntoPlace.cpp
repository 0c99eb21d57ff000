#include "core/updates/MoveIntoPlace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/storage/DriveCapabilities.h"
#include "core/storage/DriveRefusal.h"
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

// Where a copy goes, and the drive that holds it.
struct CopyTarget {
  fs::path incoming;  // the hidden name the copy is made under
  fs::path place;     // the name it is to have, for a refusal
  DriveCapabilities drive;
};

// `relative` below `base`; the empty path is `base` itself.
fs::path below(const fs::path& base, const fs::path& relative) {
  return relative.empty() ? base : base / relative;
}

// Copies one file or link as std::filesystem::copy does with copy_symlinks, `relative` below
// the target. A regular file larger than the target's drive can keep is refused before a byte
// of it is copied, and a copy that drive refuses all the same is told by its rule.
void copyEntry(const fs::path& from, const CopyTarget& target, const fs::path& relative) {
  const auto refuse = [&] {
    return DriveRefusal(DriveRefusal::Rule::fileSize, below(target.place, relative), EFBIG,
                        target.drive);
  };
  std::error_code error;
  if (target.drive.largestFile && fs::is_regular_file(fs::symlink_status(from, error))) {
    const auto size = fs::file_size(from, error);
    if (!error && size > static_cast<std::uintmax_t>(*target.drive.largestFile)) throw refuse();
  }
  fs::copy(from, below(target.incoming, relative), fs::copy_options::copy_symlinks, error);
  if (error.value() == EFBIG) throw refuse();
  if (error) throw FileError("copy", from, error.value());
}

// Copies `from` to the target as std::filesystem::copy does with recursive and copy_symlinks,
// links inside kept as links and anything but files, folders and links refused, but never more
// than LibraryTree::folderDepthLimit folders deep: the walk holds a listing for every level it
// is in.
void copyTree(const fs::path& from, const CopyTarget& target) {
  const auto fail = [&](const fs::path& path, const std::error_code& error) {
    return FileError("copy", path, error.value());
  };
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(from, error))) return copyEntry(from, target, {});
  if (!fs::create_directory(target.incoming, error) || error) {
    throw fail(target.incoming, error ? error : std::make_error_code(std::errc::file_exists));
  }
  fs::recursive_directory_iterator walk(from, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const auto relative = walk->path().lexically_relative(from);
    const bool isFolder = fs::is_directory(walk->symlink_status(error));
    if (error) throw fail(walk->path(), error);
    if (!isFolder) {
      copyEntry(walk->path(), target, relative);
      continue;
    }
    if (static_cast<std::size_t>(walk.depth()) >= LibraryTree::folderDepthLimit) {
      throw FileError("copy", walk->path(), ENAMETOOLONG);
    }
    fs::create_directory(target.incoming / relative, error);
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
    copyTree(from, {incoming, to, DriveCapabilities::fromType(to.parent_path())});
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
