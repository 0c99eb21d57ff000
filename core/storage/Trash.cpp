#include "core/storage/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "core/storage/AppFolders.h"
#include "core/storage/FileError.h"
#include "core/storage/LibraryTree.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

std::optional<struct stat> statOf(const fs::path& path, bool followLink) {
  struct stat info {};
  const int result = followLink ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (result != 0) return std::nullopt;
  return info;
}

// The home trash, after XDG_DATA_HOME (unset, empty or relative means ~/.local/share).
fs::path homeTrash() {
  const char* value = std::getenv("XDG_DATA_HOME");
  const fs::path dataHome = value && *value && fs::path(value).is_absolute()
                                ? fs::path(value)
                                : AppFolders::homeFolder() / ".local/share";
  return dataHome / "Trash";
}

// Makes `folder` (mode 0700) unless it exists; then it must be a real folder, not a link.
void ensurePrivateFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw FileError("create the folder", folder, errno);
  }
  const auto info = statOf(folder, false);
  if (!info) throw FileError("read", folder, errno);
  if (!S_ISDIR(info->st_mode)) throw FileError("use the trash folder", folder, ENOTDIR);
}

// The mount point of the drive that holds `folder` (a real path): the last ancestor on the
// same device.
fs::path mountPointOf(const fs::path& folder, dev_t device) {
  fs::path top = folder;
  while (top.has_relative_path()) {
    const fs::path parent = top.parent_path();
    const auto info = statOf(parent, true);
    if (!info || info->st_dev != device) break;
    top = parent;
  }
  return top;
}

struct TrashPlace {
  fs::path folder{};
  // Paths in its info files are written relative to this folder; empty for absolute paths.
  fs::path base{};
};

TrashPlace trashFor(const fs::path& folder, dev_t device) {
  const fs::path home = homeTrash();
  std::error_code error;
  fs::create_directories(home.parent_path(), error);
  if (const auto info = statOf(home.parent_path(), true); info && info->st_dev == device) {
    ensurePrivateFolder(home);
    return {home, {}};
  }
  const fs::path top = mountPointOf(folder, device);
  const std::string uid = std::to_string(::getuid());
  // A shared trash counts only when it is a real folder with the sticky bit, so no other user
  // can take or replace what is put there.
  if (const auto shared = statOf(top / ".Trash", false);
      shared && S_ISDIR(shared->st_mode) && (shared->st_mode & S_ISVTX) != 0) {
    try {
      ensurePrivateFolder(top / ".Trash" / uid);
      return {top / ".Trash" / uid, top};
    } catch (const FileError&) {
      // The administrator's trash does not take us: the drive's private trash will.
    }
  }
  const fs::path own = top / (".Trash-" + uid);
  ensurePrivateFolder(own);
  const auto info = statOf(own, false);
  if (!info || info->st_uid != ::getuid()) throw FileError("use the trash folder", own, EACCES);
  return {own, top};
}

// The path as a trash info file writes it: percent-encoded, with "/" kept.
std::string encodePath(const std::string& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 0x0F];
    }
  }
  return encoded;
}

std::string localTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

void writeAll(int descriptor, const std::string& text, const fs::path& file) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t result = ::write(descriptor, text.data() + written, text.size() - written);
    if (result < 0) {
      if (errno == EINTR) continue;
      throw FileError("write", file, errno);
    }
    written += static_cast<std::size_t>(result);
  }
}

// Claims a name in the trash by making its info file exclusively: "name", then "name.2", …
// Returns the claimed name.
std::string claimInfoFile(const fs::path& trash, const std::string& name,
                          const std::string& contents) {
  const fs::path info = trash / "info";
  for (int attempt = 1;; ++attempt) {
    const std::string candidate = attempt == 1 ? name : name + "." + std::to_string(attempt);
    const fs::path file = info / (candidate + ".trashinfo");
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
      if (errno == EEXIST && attempt < 100000) continue;
      throw FileError("create", file, errno);
    }
    try {
      writeAll(descriptor, contents, file);
      if (::fsync(descriptor) != 0) throw FileError("write", file, errno);
    } catch (...) {
      ::close(descriptor);
      ::unlink(file.c_str());
      throw;
    }
    ::close(descriptor);
    // A name free in "info" may still be taken in "files" by a tool that does not make info
    // files: look for the next one then.
    if (statOf(trash / "files" / candidate, false)) {
      ::unlink(file.c_str());
      continue;
    }
    return candidate;
  }
}

// Puts the item `name` of the real folder `folder` (on `device`) into the trash of its drive;
// `move` renames it to the place it is given.
fs::path trashItem(const fs::path& folder, const fs::path& name, dev_t device,
                   const std::function<void(const fs::path&)>& move) {
  const fs::path original = folder / name;
  const TrashPlace place = trashFor(folder, device);
  ensurePrivateFolder(place.folder / "files");
  ensurePrivateFolder(place.folder / "info");

  const fs::path stored = place.base.empty() ? original : original.lexically_relative(place.base);
  const std::string contents = "[Trash Info]\nPath=" + encodePath(stored.string()) +
                               "\nDeletionDate=" + localTimeNow() + "\n";
  const std::string claimed = claimInfoFile(place.folder, name.string(), contents);
  const fs::path destination = place.folder / "files" / claimed;
  try {
    move(destination);
  } catch (...) {
    ::unlink((place.folder / "info" / (claimed + ".trashinfo")).c_str());
    throw;
  }
  return destination;
}

}  // namespace

fs::path moveToTrash(const fs::path& item) {
  const fs::path absolute = fs::absolute(item).lexically_normal();
  const fs::path name = absolute.filename();
  if (name.empty()) throw FileError("move to the trash", item, EINVAL);
  const auto info = statOf(absolute, false);
  if (!info) throw FileError("move to the trash", item, errno);

  // The real folder the item is in, so the mount point and the stored path are the true ones.
  std::error_code error;
  const fs::path folder = fs::canonical(absolute.parent_path(), error);
  if (error) throw FileError("move to the trash", item, error.value());
  return trashItem(folder, name, info->st_dev, [&](const fs::path& destination) {
    if (::rename((folder / name).c_str(), destination.c_str()) != 0) {
      throw FileError("move to the trash", item, errno);
    }
  });
}

fs::path moveToTrash(const LibraryTree& library, const fs::path& item) {
  const fs::path absolute = library.absolute(item);
  const fs::path name = absolute.filename();
  if (name.empty()) throw FileError("move to the trash", item, EINVAL);
  const Descriptor parent = library.openFolder(absolute.parent_path());
  struct stat info {};
  if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    throw FileError("move to the trash", absolute, errno);
  }
  // No folder below the root is a link (openFolder said so), so only the root needs resolving.
  std::error_code error;
  const fs::path root = fs::canonical(library.root(), error);
  if (error) throw FileError("move to the trash", absolute, error.value());
  const fs::path folder = root / absolute.parent_path().lexically_relative(library.root());
  return trashItem(folder.lexically_normal(), name, info.st_dev,
                   [&](const fs::path& destination) { library.moveOut(absolute, destination); });
}

Disposal trashOrRemove(const fs::path& item) noexcept {
  if (!statOf(item, false)) return Disposal::absent;
  try {
    moveToTrash(item);
    return Disposal::trashed;
  } catch (...) {
  }
  std::error_code error;
  fs::remove_all(item, error);
  return error || statOf(item, false) ? Disposal::left : Disposal::removed;
}

Disposal trashOrRemove(const LibraryTree& library, const fs::path& item) noexcept {
  try {
    if (!library.kind(item)) return Disposal::absent;
  } catch (const std::exception&) {
    return Disposal::left;  // a link on the way: nothing is done through it
  }
  try {
    moveToTrash(library, item);
    return Disposal::trashed;
  } catch (const LinkInLibrary&) {
    return Disposal::left;
  } catch (...) {
  }
  try {
    library.removeAll(item);
    return Disposal::removed;
  } catch (...) {
    return Disposal::left;
  }
}

}  // namespace lh
