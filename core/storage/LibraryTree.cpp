/*
 * Reaches files inside a library by walking down from the root one folder at a time, each opened
 * relative to the one above, so that a symbolic link on the way is refused instead of followed.
 * components turns a path into checked names, openFolders walks them, and place stops one level
 * short, handing operations an open parent folder and the last name to act on. Only the root and
 * paths named `outside` are resolved in the ordinary way. System failures become FileError with
 * their errno. removeUnfinishedPlacement recognises what an interrupted placeNew can leave by the
 * temporary names that temporaryBeside forms.
 */
#include "core/storage/LibraryTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <random>

#include "core/storage/AtomicFile.h"
#include "core/storage/DriveCapabilities.h"
#include "core/storage/DriveRefusal.h"
#include "core/storage/Log.h"
#include "core/storage/StoredName.h"
#include "core/text/Unicode.h"

namespace lh {

namespace {

namespace fs = std::filesystem;

// O_NOFOLLOW guards only the last component of a path, so these flags protect a walk only when
// each openat is given a single name.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What temporaryBeside adds to a name: "." before it, then this mark, a counter of up to 10
// digits, "-" and up to 8 hexadecimal digits.
constexpr std::string_view partialMark = ".partial-";
// 1 + 9 + 10 + 1 + 8 = 29 bytes. The counter and the random number are 32-bit, so they need at
// most 10 decimal and 8 hexadecimal digits.
constexpr std::size_t temporaryMarks = 1 + partialMark.size() + 10 + 1 + 8;
// The longest name a drive keeps, in bytes.
constexpr std::size_t longestName = 255;
// With 29 bytes of marks this holds stored names to at most 226 bytes, the length to which
// temporaryPrefix cuts. Lengthening the mark therefore shortens the names that may be stored.
static_assert(longestStoredName + temporaryMarks <= longestName,
              "a stored name leaves room for the copy written beside it");

// ".<name>.partial-", `name` cut to leave room for the rest of a temporary name.
std::string temporaryPrefix(std::string_view name) {
  return "." + std::string(Unicode::prefixWithin(name, longestName - temporaryMarks)) +
         std::string(partialMark);
}

// Used mostly after a failed open, to tell a link from other causes. A failed lookup also gives
// false, and it can overwrite errno, so callers that report the first error save it beforehand.
bool isLinkAt(int folder, const std::string& name) {
  struct stat status {};
  return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(status.st_mode);
}

// Separate from refuse because refuseLinksOnTheWay logs the same event but throws a different
// error.
void logRefusal(const fs::path& link) {
  Log::app().warning(
      "{} is a symbolic link inside the library; nothing is read or changed through it",
      link.string());
}

[[noreturn]] void refuse(const fs::path& link) {
  logRefusal(link);
  throw LinkInLibrary(link);
}

// The mode must come from a call that does not follow links, or Kind::link could never be
// returned.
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
  // The error number of the open does not reliably single out a link when O_DIRECTORY and
  // O_NOFOLLOW are combined, so the entry itself is examined.
  if (isLinkAt(folder, name)) refuse(where);
  throw FileError("open the folder", where, error);
}

std::vector<LibraryTree::Entry> readEntries(int folder, const fs::path& where) {
  // Opening "." gives the listing its own read position and its own descriptor. A duplicate would
  // share the position with `folder`, and closedir would otherwise close the caller's descriptor.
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

// Being a FileError, it reaches handlers that catch that type, while its text explains more than
// EINVAL would.
class NotARegularFile : public FileError {
 public:
  explicit NotARegularFile(fs::path path)
      : FileError(path, EINVAL,
                  fmt::format("\u201c{}\u201d is not a regular file (a pipe, a device or a "
                              "folder), so it is not read",
                              path.string())) {}
};

class FolderTooDeep : public FileError {
 public:
  explicit FolderTooDeep(fs::path path)
      : FileError(path, ENAMETOOLONG,
                  fmt::format("\u201c{}\u201d lies more than {} folders deep, so nothing in it "
                              "is removed",
                              path.string(), LibraryTree::folderDepthLimit)) {}
};

struct ListingCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};

// One folder being emptied: its open listing (which owns its descriptor), its name in the
// folder above, and how many times it has been read through.
struct Emptying {
  std::unique_ptr<DIR, ListingCloser> listing;
  std::string name;
  int passes = 1;
};

// `passes` is the number of the read now starting: 1 for a folder met for the first time, one more
// for each repeat.
Emptying startEmptying(int parent, const std::string& name, const fs::path& where, int passes) {
  Descriptor folder = openChild(parent, name, where);
  DIR* listing = ::fdopendir(folder.get());
  if (listing == nullptr) throw FileError("read the folder", where, errno);
  // From here closedir closes the descriptor, so the Descriptor must let go of it or it would be
  // closed twice. Before this point a throw still closes it through `folder`.
  folder.release();
  return Emptying{std::unique_ptr<DIR, ListingCloser>(listing), name, passes};
}

// Removes the folder `name` in `parent` with everything in it, depth first, removing links as
// links. One listing stays open per level on the way down, and there are at most
// folderDepthLimit levels, so neither memory nor descriptors grow with what the folder holds.
// An entry is removed as soon as it is read; a file system that then skips an entry in the
// listing (the folder is not empty at the end) has the folder read once more.
std::uintmax_t removeFolder(int parent, const std::string& name, const fs::path& absolute) {
  constexpr int passesAllowed = 3;
  std::vector<Emptying> levels;
  levels.push_back(startEmptying(parent, name, absolute, 1));
  fs::path where = absolute;
  std::uintmax_t removed = 0;
  while (!levels.empty()) {
    Emptying& level = levels.back();
    const int folder = ::dirfd(level.listing.get());
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* item = ::readdir(level.listing.get());
    if (item == nullptr) {
      if (errno != 0) throw FileError("read the folder", where, errno);
      // Copied because pop_back destroys the level that `level` refers to, and the name and pass
      // count are still needed.
      const std::string done = level.name;
      const int passes = level.passes;
      levels.pop_back();
      // The listing just closed belonged to the folder being removed; its name has to be looked up
      // in the next level, or in `parent` for the outermost folder.
      const int above = levels.empty() ? parent : ::dirfd(levels.back().listing.get());
      // A folder that something else has already removed counts as removed, since the wanted
      // result is reached.
      if (::unlinkat(above, done.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
        ++removed;
        where = where.parent_path();
        continue;
      }
      // Only a folder that still holds something is worth another read. The third pass is the
      // last, so a folder that keeps being refilled ends in an error instead of an endless loop.
      if ((errno != ENOTEMPTY && errno != EEXIST) || passes == passesAllowed) {
        throw FileError("remove", where, errno);
      }
      // `where` still names this folder, as its parent path is taken only after a successful
      // removal.
      levels.push_back(startEmptying(above, done, where, passes + 1));
      continue;
    }
    // Copied because the dirent belongs to the listing and may be overwritten by a later readdir.
    const std::string entry = item->d_name;
    if (entry == "." || entry == "..") continue;
    struct stat status {};
    if (::fstatat(folder, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      // The entry vanished after it was read, so there is nothing left to remove.
      if (errno == ENOENT) continue;
      throw FileError("remove", where / entry, errno);
    }
    // The status was taken without following links, so a link to a folder is not a folder here and
    // is unlinked below, leaving its target untouched.
    if (S_ISDIR(status.st_mode)) {
      // Refused before the folder is opened, so its contents stay. Entries removed earlier in the
      // walk are already gone.
      if (levels.size() > LibraryTree::folderDepthLimit) throw FolderTooDeep(where / entry);
      levels.push_back(startEmptying(folder, entry, where / entry, 1));
      where /= entry;
      continue;
    }
    if (::unlinkat(folder, entry.c_str(), 0) != 0 && errno != ENOENT) {
      throw FileError("remove", where / entry, errno);
    }
    ++removed;
  }
  return removed;
}

}  // namespace

// ELOOP is the system's own number for a refused link. kind and list catch this type ahead of
// FileError, so a link is not mistaken for something missing.
LinkInLibrary::LinkInLibrary(fs::path link)
    : FileError(link, ELOOP,
                fmt::format("\u201c{}\u201d is a link to another place, so nothing is read or "
                            "changed through it",
                            link.string())) {}

UserFacingError linkedFolderError(LibraryLayout::Category category) {
  const std::string name(rawValue(category));
  return UserFacingError(
      "A library folder is a link",
      "\u201c" + name +
          "\u201d in this library is a link to another place, so nothing is read, saved, moved "
          "or deleted through it.",
      "Put a real folder named \u201c" + name +
          "\u201d in the library folder in its place, then open the library again.");
}

// Going through LibraryLayout gives the root its normal form, without a trailing separator, which
// components relies on when it compares parts.
LibraryTree::LibraryTree(fs::path root) : root_(LibraryLayout(root).root()) {}

LibraryTree::LibraryTree(const LibraryLayout& layout) : root_(layout.root()) {}

// Accepts a path relative to the root or an absolute one beneath it. With the root "/library",
// both "maps/a.map" and "/library/maps/a.map" give "maps" and "a.map"; the root itself gives no
// names.
std::vector<std::string> LibraryTree::components(const fs::path& below) const {
  auto invalid = [&] { return FileError("reach", below, EINVAL); };
  auto part = below.begin();
  if (below.is_absolute()) {
    // Compared part by part and not as text, so "/library2/a" is not taken to lie in "/library".
    for (const auto& rootPart : root_) {
      if (part == below.end() || *part != rootPart) throw invalid();
      ++part;
    }
  }
  std::vector<std::string> names;
  for (; part != below.end(); ++part) {
    const std::string name = part->string();
    if (name.empty()) continue;  // a trailing separator
    // ".." would climb out of the folder reached so far, and openat would resolve a name with a
    // separator as a whole path, whose inner links O_NOFOLLOW does not stop.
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
  // There is no O_NOFOLLOW here: the root is the user's choice and may itself be a link. Links are
  // refused from the first name below it.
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
    // The child is opened before the assignment replaces its parent's descriptor. Since each step
    // starts from an open folder, renaming a folder already passed cannot redirect the walk.
    current = openChild(current.get(), names[index], where);
  }
  return current;
}

// For "maps/a.map", `folder` is the open "maps", `name` is "a.map" and `absolute` is the full path
// used in messages. The last name is not looked up, so it may be missing or a link, and each
// caller must deal with that.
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

// Looks at the drive again on each call, so the answer follows changes made while the program
// runs.
bool LibraryTree::isLink(LibraryLayout::Category category) const {
  for (const auto linked : linkedFolders()) {
    if (linked == category) return true;
  }
  return false;
}

std::optional<LibraryTree::Kind> LibraryTree::kind(const fs::path& below) const {
  const auto names = components(below);
  // The root is reported as a folder without a look at the drive, so this does not show that the
  // library exists.
  if (names.empty()) return Kind::folder;
  Descriptor folder;
  try {
    folder = openFolders(names, names.size() - 1);
  } catch (const LinkInLibrary&) {
    throw;
  } catch (const FileError& failure) {
    // ENOTDIR means a file stands where a folder would have to be, so nothing can exist beneath
    // it. A link as the last name is not an error and is returned as Kind::link.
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
    // Only a missing folder counts as empty. A file in its place, or a denied folder, is still an
    // error.
    if (failure.errorNumber() == ENOENT) return {};
    throw;
  }
  return readEntries(folder.get(), absolute(below));
}

std::vector<fs::path> LibraryTree::filesIn(const fs::path& folder) {
  std::error_code error;
  // The folder's parent becomes the root of a temporary tree, so links above the folder are
  // followed but the folder itself may not be one. For "/data/new/" the root is "/data" and the
  // listed name is "new".
  const fs::path normal = LibraryLayout(fs::absolute(folder, error)).root();
  std::vector<fs::path> files;
  try {
    for (const auto& entry : LibraryTree(normal.parent_path()).list(normal.filename())) {
      if (entry.kind == Kind::file) files.push_back(normal / entry.name);
    }
  } catch (const FileError&) {
    return {};  // an unreadable folder lists nothing; a link was logged when refused
  }
  return files;
}

Descriptor LibraryTree::openFolder(const fs::path& below) const {
  const auto names = components(below);
  return openFolders(names, names.size());
}

bool LibraryTree::remove(const fs::path& below) const {
  const Place place = this->place(below);
  if (::unlinkat(place.folder.get(), place.name.c_str(), 0) == 0) return true;
  // unlinkat without a flag refuses a folder with EISDIR. The second call removes it only when
  // empty; otherwise its errno is the one reported below.
  if (errno == EISDIR && ::unlinkat(place.folder.get(), place.name.c_str(), AT_REMOVEDIR) == 0) {
    return true;
  }
  if (errno == ENOENT) return false;
  throw FileError("remove", place.absolute, errno);
}

// False covers both a missing entry and a failed removal; only the failure leaves a log line.
bool LibraryTree::removeQuietly(const fs::path& below) const noexcept {
  try {
    return remove(below);
  } catch (const std::exception& failure) {
    Log::app().warning("{}", failure.what());
    return false;
  }
}

// The count includes the entry itself: a folder with two files and one empty subfolder gives 4, a
// single file or link 1, a missing entry 0.
std::uintmax_t LibraryTree::removeAll(const fs::path& below) const {
  const Place place = this->place(below);
  struct stat status {};
  if (::fstatat(place.folder.get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return 0;
    throw FileError("remove", place.absolute, errno);
  }
  if (S_ISDIR(status.st_mode)) return removeFolder(place.folder.get(), place.name, place.absolute);
  if (::unlinkat(place.folder.get(), place.name.c_str(), 0) != 0) {
    throw FileError("remove", place.absolute, errno);
  }
  return 1;
}

// An existing file at `to` is replaced, unlike in placeNew. A link as the last name of either path
// is moved or replaced as a link, not followed.
void LibraryTree::rename(const fs::path& from, const fs::path& to) const {
  const Place source = place(from);
  const Place destination = place(to);
  if (::renameat(source.folder.get(), source.name.c_str(), destination.folder.get(),
                 destination.name.c_str()) != 0) {
    throw FileError("move", source.absolute, errno);
  }
}

// Moves a file to a name that must still be free, trying three ways in turn: a hard link, a rename
// that refuses to replace, and an empty file that claims the name before an ordinary rename.
void LibraryTree::placeNew(const fs::path& from, const fs::path& to) const {
  const Place source = place(from);
  const Place destination = place(to);
  const int sourceFolder = source.folder.get();
  const int folder = destination.folder.get();
  const char* name = destination.name.c_str();
  // Does not return: both branches throw. A link at the destination is reported as a link even
  // though the system call only said that the name was taken.
  auto fail = [&](int error) -> void {
    if (isLinkAt(folder, destination.name)) refuse(destination.absolute);
    throw FileError("create", destination.absolute, error);
  };
  // linkat fails when the name exists, so nothing is overwritten. Once it succeeds the file is in
  // place; a failure to unlink the old name is ignored and merely leaves a second name for the
  // same file.
  if (::linkat(sourceFolder, source.name.c_str(), folder, name, 0) == 0) {
    ::unlinkat(sourceFolder, source.name.c_str(), 0);
    return;
  }
  if (!DriveRefusal::refusesLinks(errno)) fail(errno);
  if (::renameat2(sourceFolder, source.name.c_str(), folder, name, RENAME_NOREPLACE) == 0) return;
  // These three errors are taken to mean that the no-replace rename is not supported here. Any
  // other, such as EEXIST for a taken name, ends the call.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) fail(errno);
  // O_EXCL lets just one caller create the name, and the rename then replaces that empty file. A
  // stop between the two steps leaves an empty file beside the source, the state
  // removeUnfinishedPlacement looks for.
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

// The counter separates calls within one run and the random number separates runs. A first call
// for "maps/a.map" could give "maps/.a.map.partial-1-9f3c". Nothing is created here.
fs::path LibraryTree::temporaryBeside(const fs::path& place) {
  static std::atomic<std::uint32_t> counter{0};
  std::random_device random;
  return place.parent_path() / fmt::format("{}{}-{:x}", temporaryPrefix(place.filename().string()),
                                           ++counter, std::uint32_t{random()});
}

// The reverse of temporaryBeside: ".a.map.partial-1-9f3c" has its mark at index 6, so characters 1
// to 5 give "a.map". A name that was cut to fit comes back cut.
std::optional<std::string> LibraryTree::placeOfTemporary(std::string_view name) {
  // The last mark is used because the stored name may contain the same text. A mark below index 2
  // would leave no name between it and the leading dot.
  const std::size_t mark = name.rfind(partialMark);
  if (!name.starts_with('.') || mark == std::string_view::npos || mark < 2) return std::nullopt;
  const std::string_view numbers = name.substr(mark + partialMark.size());
  const std::size_t dash = numbers.find('-');
  const auto allOf = [](std::string_view text, std::string_view digits) {
    return !text.empty() && text.find_first_not_of(digits) == std::string_view::npos;
  };
  if (dash == std::string_view::npos || !allOf(numbers.substr(0, dash), "0123456789") ||
      !allOf(numbers.substr(dash + 1), "0123456789abcdef")) {
    return std::nullopt;
  }
  return std::string(name.substr(1, mark - 1));
}

bool LibraryTree::removeUnfinishedPlacement(
    const fs::path& below, const std::function<bool(const std::string& name)>& inUse) const {
  const Place place = this->place(below);
  struct stat status {};
  // A file with any content is a finished one and is left alone, as are links and folders.
  if (::fstatat(place.folder.get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(status.st_mode) || status.st_size != 0) {
    return false;
  }
  const std::string copies = temporaryPrefix(place.name);
  std::vector<std::string> found;
  for (const auto& entry : readEntries(place.folder.get(), place.absolute.parent_path())) {
    // An empty `inUse` means that no copy is in use. A copy it reports as in use is neither
    // removed nor counted as a sign of an unfinished placement.
    if (entry.kind == Kind::file && entry.name.starts_with(copies) &&
        !(inUse && inUse(entry.name))) {
      found.push_back(entry.name);
    }
  }
  // An empty file without such a copy beside it may be meant to be empty, so it stays.
  if (found.empty()) return false;
  for (const auto& copy : found) ::unlinkat(place.folder.get(), copy.c_str(), 0);
  if (::unlinkat(place.folder.get(), place.name.c_str(), 0) != 0 && errno != ENOENT) {
    throw FileError("remove", place.absolute, errno);
  }
  return true;
}

// `outside` is an ordinary path, relative to the working directory if not absolute. A rename
// cannot cross file systems, so the move fails with EXDEV from another drive, where copyIn is the
// way in.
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
    // An existing entry is accepted for now; the openat that follows decides whether it is a real
    // folder. Folders made before a later failure remain.
    if (::mkdirat(current.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
      throw FileError("create the folder", where, errno);
    }
    const int fd = ::openat(current.get(), name.c_str(), folderFlags);
    if (fd < 0) {
      if (isLinkAt(current.get(), name)) refuse(where);
      // A plain file in the way makes openat report ENOTDIR, which is turned into EEXIST because
      // the name is already taken.
      throw FileError("create the folder", where, errno == ENOTDIR ? EEXIST : errno);
    }
    current = Descriptor(fd);
  }
}

Descriptor LibraryTree::openForWriting(const fs::path& below, Write how, mode_t mode) const {
  const Place place = this->place(below);
  // With O_NOFOLLOW a link as the last name makes the open fail, so O_TRUNC cannot empty the file
  // a link points to.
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
  // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
  Descriptor file{::openat(place.folder.get(), place.name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (!file) {
    const int error = errno;
    if (isLinkAt(place.folder.get(), place.name)) refuse(place.absolute);
    throw FileError("open", place.absolute, error);
  }
  struct stat status {};
  // The opened file is examined, not its path, so the check and later reads concern the same file
  // even if the name is replaced meanwhile.
  if (::fstat(file.get(), &status) != 0) throw FileError("open", place.absolute, errno);
  if (!S_ISREG(status.st_mode)) throw NotARegularFile(place.absolute);
  // O_NONBLOCK was needed only for the open, so it is cleared to hand callers an ordinary blocking
  // descriptor.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw FileError("open", place.absolute, errno);
  }
  return file;
}

std::string LibraryTree::read(const fs::path& below, std::size_t limit) const {
  const Descriptor file = openForReading(below);
  const fs::path path = absolute(below);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw FileError("read", path, errno);
  if (static_cast<std::uintmax_t>(status.st_size) > limit) throw FileError("read", path, EFBIG);
  // The reported size is only a starting guess: the loop reads until the end, and the final resize
  // drops what a shrunken file did not fill.
  std::string contents(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t filled = 0;
  for (;;) {
    // One byte more than the limit allows shows a file that grew while it was read.
    // (Written so that the largest limit does not overflow.)
    if (filled == contents.size()) contents.resize(std::min(limit, filled + 4095) + 1);
    const ssize_t count = ::read(file.get(), contents.data() + filled, contents.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw FileError("read", path, errno);
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
    if (filled > limit) throw FileError("read", path, EFBIG);
  }
  contents.resize(filled);
  return contents;
}

void LibraryTree::refuseLinksOnTheWay(const fs::path& below) const {
  const auto names = components(below);
  if (names.empty()) return;
  Descriptor root;
  try {
    root = openRoot();
  } catch (const FileError& failure) {
    if (failure.errorNumber() == ENOENT) return;  // no library, so no link in it either
    throw;
  }
  // A linked category folder gets the message that tells the user how to replace it; kind handles
  // the rest. A link as the last name of a longer path is not refused here.
  if (const auto category = parseCategory(names.front());
      category && isLinkAt(root.get(), names.front())) {
    logRefusal(absolute(names.front()));
    throw linkedFolderError(*category);
  }
  kind(below);  // throws LinkInLibrary for a link further on the way
}

void LibraryTree::writeAtomically(const fs::path& below, std::string_view contents,
                                  mode_t mode) const {
  const Place place = this->place(below);
  // A link at the destination is refused before any writing starts. Like the write after it, the
  // check works on the open parent folder.
  if (isLinkAt(place.folder.get(), place.name)) refuse(place.absolute);
  AtomicFile::writeAt(place.folder.get(), place.name, contents, mode, place.absolute);
}

void LibraryTree::copyIn(const fs::path& outside, const fs::path& to, std::stop_token stop) const {
  // Links are followed here, since `outside` is not part of the library.
  const Descriptor source{::open(outside.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!source) throw FileError("open", outside, errno);
  struct stat status {};
  if (::fstat(source.get(), &status) != 0) throw FileError("open", outside, errno);
  if (!S_ISREG(status.st_mode)) throw FileError("copy", outside, EINVAL);
  const Place destination = place(to);
  // Known before a byte is written: a copy the drive cannot hold would fail only at its end.
  const auto drive = DriveCapabilities::fromType(destination.absolute.parent_path());
  // A file of exactly the largest size is still allowed, and a drive without a stated limit skips
  // the test.
  if (drive.largestFile && status.st_size > *drive.largestFile)
    throw DriveRefusal(DriveRefusal::Rule::fileSize, destination.absolute, EFBIG, drive);
  // createNew fails on a taken name, so removeCopy can only delete a file that this call created.
  // Only the permission bits are carried over, less those the process's umask removes.
  Descriptor target = openForWriting(to, Write::createNew, status.st_mode & 0777);
  const auto removeCopy = [&] {
    target.reset();
    ::unlinkat(destination.folder.get(), destination.name.c_str(), 0);
  };
  // The error number arrives by value, so the close and unlink in removeCopy cannot change what is
  // reported.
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
    // Checked once per buffer of up to 65,536 bytes, so a cancelled copy stops soon and leaves no
    // partial file.
    if (stop.stop_requested()) {
      removeCopy();
      throw Cancelled();
    }
    const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failReading(errno);
    if (got == 0) break;
    // write may accept less than it was given: if 40,000 of 65,536 bytes go out, the next call
    // starts at offset 40,000 with 25,536 left.
    for (ssize_t written = 0; written < got;) {
      const ssize_t count =
          ::write(target.get(), buffer.data() + written, static_cast<std::size_t>(got - written));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) failWriting(errno);
      written += count;
    }
  }
  // A drive may report a failed write only when its data is forced out, so success is not assumed
  // before this.
  if (::fsync(target.get()) != 0) failWriting(errno);
  // Ownership is released first because close must not be repeated on the same number, not even
  // when it fails and failWriting resets `target`.
  if (::close(target.release()) != 0) failWriting(errno);
}

}  // namespace lh
