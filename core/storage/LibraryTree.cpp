#include "core/storage/LibraryTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <random>

#include "core/storage/AtomicFile.h"
#include "core/storage/DriveCapabilities.h"
#include "core/storage/DriveRefusal.h"
#include "core/storage/Log.h"

namespace lh {

namespace {

namespace fs = std::filesystem;

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isLinkAt(int folder, const std::string& name) {
  struct stat status {};
  return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(status.st_mode);
}

[[noreturn]] void refuse(const fs::path& link) {
  Log::app().warning("{} is a symbolic link inside the library; nothing is changed through it",
                     link.string());
  throw LinkInLibrary(link);
}

LibraryTree::Kind kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return LibraryTree::Kind::link;
  if (S_ISDIR(mode)) return LibraryTree::Kind::folder;
  if (S_ISREG(mode)) return LibraryTree::Kind::file;
  return LibraryTree::Kind::other;
}

// Opens `name` in `folder` as a folder without following it.
Descriptor openChild(int folder, const std::string& name, const fs::path& where) {
  const int fd = ::openat(folder, name.c_str(), folderFlags);
  if (fd >= 0) return Descriptor(fd);
  const int error = errno;
  if (isLinkAt(folder, name)) refuse(where);
  throw FileError("open the folder", where, error);
}

std::vector<LibraryTree::Entry> readEntries(int folder, const fs::path& where) {
  const int copy = ::openat(folder, ".", folderFlags);
  if (copy < 0) throw FileError("read the folder", where, errno);
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    const int error = errno;
    ::close(copy);
    throw FileError("read the folder", where, error);
  }
  std::vector<LibraryTree::Entry> entries;
  errno = 0;
  while (const dirent* item = ::readdir(listing)) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    LibraryTree::Entry entry{std::string(name), LibraryTree::Kind::other};
    struct stat status {};
    if (::fstatat(folder, item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.kind = kindOf(status.st_mode);
    }
    entries.push_back(std::move(entry));
  }
  const int error = errno;
  ::closedir(listing);
  if (error != 0) throw FileError("read the folder", where, error);
  return entries;
}

// Removes what `folder` holds, depth first, removing links as links.
std::uintmax_t removeContents(int folder, const fs::path& where) {
  std::uintmax_t removed = 0;
  for (const auto& entry : readEntries(folder, where)) {
    const fs::path path = where / entry.name;
    if (entry.kind == LibraryTree::Kind::folder) {
      const Descriptor inner = openChild(folder, entry.name, path);
      removed += removeContents(inner.get(), path);
    }
    const int flags = entry.kind == LibraryTree::Kind::folder ? AT_REMOVEDIR : 0;
    if (::unlinkat(folder, entry.name.c_str(), flags) != 0 && errno != ENOENT) {
      throw FileError("remove", path, errno);
    }
    ++removed;
  }
  return removed;
}

}  // namespace

LinkInLibrary::LinkInLibrary(fs::path link)
    : FileError(link, ELOOP,
                fmt::format("\u201c{}\u201d is a link to another place, so nothing is changed "
                            "through it",
                            link.string())) {}

LibraryTree::LibraryTree(fs::path root) : root_(LibraryLayout(root).root()) {}

LibraryTree::LibraryTree(const LibraryLayout& layout) : root_(layout.root()) {}

std::vector<std::string> LibraryTree::components(const fs::path& below) const {
  auto invalid = [&] { return FileError("reach", below, EINVAL); };
  auto part = below.begin();
  if (below.is_absolute()) {
    for (const auto& rootPart : root_) {
      if (part == below.end() || *part != rootPart) throw invalid();
      ++part;
    }
  }
  std::vector<std::string> names;
  for (; part != below.end(); ++part) {
    const std::string name = part->string();
    if (name.empty()) continue;  // a trailing separator
    if (name == "." || name == ".." || name.find('/') != std::string::npos) throw invalid();
    names.push_back(name);
  }
  return names;
}

fs::path LibraryTree::absolute(const fs::path& below) const {
  fs::path path = root_;
  for (const auto& name : components(below)) path /= name;
  return path;
}

Descriptor LibraryTree::openRoot() const {
  const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw FileError("open the folder", root_, errno);
  return Descriptor(fd);
}

Descriptor LibraryTree::openFolders(const std::vector<std::string>& names,
                                    std::size_t count) const {
  Descriptor current = openRoot();
  fs::path where = root_;
  for (std::size_t index = 0; index < count; ++index) {
    where /= names[index];
    current = openChild(current.get(), names[index], where);
  }
  return current;
}

LibraryTree::Place LibraryTree::place(const fs::path& below) const {
  const auto names = components(below);
  if (names.empty()) throw FileError("change", root_, EINVAL);  // the root is not changed here
  Place place{openFolders(names, names.size() - 1), names.back(), root_};
  for (const auto& name : names) place.absolute /= name;
  return place;
}

std::vector<LibraryLayout::Category> LibraryTree::linkedFolders() const {
  std::vector<LibraryLayout::Category> linked;
  Descriptor root;
  try {
    root = openRoot();
  } catch (const FileError&) {
    return linked;  // a missing library has no links to show
  }
  for (const auto category : allCases<LibraryLayout::Category>) {
    if (isLinkAt(root.get(), std::string(rawValue(category)))) linked.push_back(category);
  }
  return linked;
}

bool LibraryTree::isLink(LibraryLayout::Category category) const {
  for (const auto linked : linkedFolders()) {
    if (linked == category) return true;
  }
  return false;
}

std::optional<LibraryTree::Kind> LibraryTree::kind(const fs::path& below) const {
  const auto names = components(below);
  if (names.empty()) return Kind::folder;
  Descriptor folder;
  try {
    folder = openFolders(names, names.size() - 1);
  } catch (const LinkInLibrary&) {
    throw;
  } catch (const FileError& failure) {
    if (failure.errorNumber() == ENOENT || failure.errorNumber() == ENOTDIR) return std::nullopt;
    throw;
  }
  struct stat status {};
  if (::fstatat(folder.get(), names.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw FileError("look at", absolute(below), errno);
  }
  return kindOf(status.st_mode);
}

std::vector<LibraryTree::Entry> LibraryTree::list(const fs::path& below) const {
  Descriptor folder;
  try {
    folder = openFolder(below);
  } catch (const LinkInLibrary&) {
    throw;
  } catch (const FileError& failure) {
    if (failure.errorNumber() == ENOENT) return {};
    throw;
  }
  return readEntries(folder.get(), absolute(below));
}

Descriptor LibraryTree::openFolder(const fs::path& below) const {
  const auto names = components(below);
  return openFolders(names, names.size());
}

bool LibraryTree::remove(const fs::path& below) const {
  const Place place = this->place(below);
  if (::unlinkat(place.folder.get(), place.name.c_str(), 0) == 0) return true;
  if (errno == EISDIR && ::unlinkat(place.folder.get(), place.name.c_str(), AT_REMOVEDIR) == 0) {
    return true;
  }
  if (errno == ENOENT) return false;
  throw FileError("remove", place.absolute, errno);
}

bool LibraryTree::removeQuietly(const fs::path& below) const noexcept {
  try {
    return remove(below);
  } catch (const std::exception& failure) {
    Log::app().warning("{}", failure.what());
    return false;
  }
}

std::uintmax_t LibraryTree::removeAll(const fs::path& below) const {
  const Place place = this->place(below);
  struct stat status {};
  if (::fstatat(place.folder.get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return 0;
    throw FileError("remove", place.absolute, errno);
  }
  std::uintmax_t removed = 0;
  int flags = 0;
  if (S_ISDIR(status.st_mode)) {
    const Descriptor inner = openChild(place.folder.get(), place.name, place.absolute);
    removed = removeContents(inner.get(), place.absolute);
    flags = AT_REMOVEDIR;
  }
  if (::unlinkat(place.folder.get(), place.name.c_str(), flags) != 0) {
    throw FileError("remove", place.absolute, errno);
  }
  return removed + 1;
}

void LibraryTree::rename(const fs::path& from, const fs::path& to) const {
  const Place source = place(from);
  const Place destination = place(to);
  if (::renameat(source.folder.get(), source.name.c_str(), destination.folder.get(),
                 destination.name.c_str()) != 0) {
    throw FileError("move", source.absolute, errno);
  }
}

void LibraryTree::placeNew(const fs::path& from, const fs::path& to) const {
  const Place source = place(from);
  const Place destination = place(to);
  const int sourceFolder = source.folder.get();
  const int folder = destination.folder.get();
  const char* name = destination.name.c_str();
  auto fail = [&](int error) -> void {
    if (isLinkAt(folder, destination.name)) refuse(destination.absolute);
    throw FileError("create", destination.absolute, error);
  };
  if (::linkat(sourceFolder, source.name.c_str(), folder, name, 0) == 0) {
    ::unlinkat(sourceFolder, source.name.c_str(), 0);
    return;
  }
  if (!DriveRefusal::refusesLinks(errno)) fail(errno);
  if (::renameat2(sourceFolder, source.name.c_str(), folder, name, RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) fail(errno);
  const int taken =
      ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (taken < 0) fail(errno);
  ::close(taken);
  if (::renameat(sourceFolder, source.name.c_str(), folder, name) != 0) {
    const int error = errno;
    ::unlinkat(folder, name, 0);  // the empty file that took the name, which is this call's
    fail(error);
  }
}

fs::path LibraryTree::temporaryBeside(const fs::path& place) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  return place.parent_path() /
         fmt::format(".{}.partial-{}-{:x}", place.filename().string(), ++counter, random());
}

bool LibraryTree::removeUnfinishedPlacement(const fs::path& below) const {
  const Place place = this->place(below);
  struct stat status {};
  if (::fstatat(place.folder.get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(status.st_mode) || status.st_size != 0) {
    return false;
  }
  const std::string copies = "." + place.name + ".partial-";
  std::vector<std::string> found;
  for (const auto& entry : readEntries(place.folder.get(), place.absolute.parent_path())) {
    if (entry.kind == Kind::file && entry.name.starts_with(copies)) found.push_back(entry.name);
  }
  if (found.empty()) return false;
  for (const auto& copy : found) ::unlinkat(place.folder.get(), copy.c_str(), 0);
  if (::unlinkat(place.folder.get(), place.name.c_str(), 0) != 0 && errno != ENOENT) {
    throw FileError("remove", place.absolute, errno);
  }
  return true;
}

void LibraryTree::moveIn(const fs::path& outside, const fs::path& to) const {
  const Place destination = place(to);
  if (::renameat(AT_FDCWD, outside.c_str(), destination.folder.get(), destination.name.c_str()) !=
      0) {
    throw FileError("move", outside, errno);
  }
}

void LibraryTree::moveOut(const fs::path& from, const fs::path& outside) const {
  const Place source = place(from);
  if (::renameat(source.folder.get(), source.name.c_str(), AT_FDCWD, outside.c_str()) != 0) {
    throw FileError("move", source.absolute, errno);
  }
}

void LibraryTree::createFolders(const fs::path& below) const {
  const auto names = components(below);
  Descriptor current = openRoot();
  fs::path where = root_;
  for (const auto& name : names) {
    where /= name;
    if (::mkdirat(current.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
      throw FileError("create the folder", where, errno);
    }
    const int fd = ::openat(current.get(), name.c_str(), folderFlags);
    if (fd < 0) {
      if (isLinkAt(current.get(), name)) refuse(where);
      throw FileError("create the folder", where, errno == ENOTDIR ? EEXIST : errno);
    }
    current = Descriptor(fd);
  }
}

Descriptor LibraryTree::openForWriting(const fs::path& below, Write how, mode_t mode) const {
  const Place place = this->place(below);
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  switch (how) {
    case Write::createNew:
      flags |= O_EXCL;
      break;
    case Write::replace:
      flags |= O_TRUNC;
      break;
    case Write::append:
      flags |= O_APPEND;
      break;
  }
  const int fd = ::openat(place.folder.get(), place.name.c_str(), flags, mode);
  if (fd >= 0) return Descriptor(fd);
  const int error = errno;
  if (isLinkAt(place.folder.get(), place.name)) refuse(place.absolute);
  throw FileError("write", place.absolute, error);
}

Descriptor LibraryTree::openForReading(const fs::path& below) const {
  const Place place = this->place(below);
  const int fd =
      ::openat(place.folder.get(), place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return Descriptor(fd);
  const int error = errno;
  if (isLinkAt(place.folder.get(), place.name)) refuse(place.absolute);
  throw FileError("open", place.absolute, error);
}

void LibraryTree::writeAtomically(const fs::path& below, std::string_view contents,
                                  mode_t mode) const {
  const Place place = this->place(below);
  if (isLinkAt(place.folder.get(), place.name)) refuse(place.absolute);
  AtomicFile::writeAt(place.folder.get(), place.name, contents, mode, place.absolute);
}

void LibraryTree::copyIn(const fs::path& outside, const fs::path& to) const {
  const Descriptor source{::open(outside.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!source) throw FileError("open", outside, errno);
  struct stat status {};
  if (::fstat(source.get(), &status) != 0) throw FileError("open", outside, errno);
  if (!S_ISREG(status.st_mode)) throw FileError("copy", outside, EINVAL);
  const Place destination = place(to);
  // Known before a byte is written: a copy the drive cannot hold would fail only at its end.
  const auto drive = DriveCapabilities::fromType(destination.absolute.parent_path());
  if (drive.largestFile && status.st_size > *drive.largestFile)
    throw DriveRefusal(DriveRefusal::Rule::fileSize, destination.absolute, EFBIG, drive);
  Descriptor target = openForWriting(to, Write::createNew, status.st_mode & 0777);
  const auto removeCopy = [&] {
    target.reset();
    ::unlinkat(destination.folder.get(), destination.name.c_str(), 0);
  };
  const auto failReading = [&](int error) {
    removeCopy();
    throw FileError("read", outside, error);
  };
  // A failure to write is the library drive's, and named by the copy.
  const auto failWriting = [&](int error) {
    removeCopy();
    if (error == EFBIG)
      throw DriveRefusal(DriveRefusal::Rule::fileSize, destination.absolute, error, drive);
    throw FileError("write", destination.absolute, error);
  };
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failReading(errno);
    if (got == 0) break;
    for (ssize_t written = 0; written < got;) {
      const ssize_t count =
          ::write(target.get(), buffer.data() + written, static_cast<std::size_t>(got - written));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) failWriting(errno);
      written += count;
    }
  }
  if (::fsync(target.get()) != 0) failWriting(errno);
  if (::close(target.release()) != 0) failWriting(errno);
}

}  // namespace lh
