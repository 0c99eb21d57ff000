// The interposed C library calls of the simulated drive (a test double; see SimulatedDrive.h).
//
// Each call works out whether its path lies below the simulated folder; when it does not, or no
// drive is active, or the call is made by the double itself, it goes to the real function
// unchanged. Below the folder a refused call fails with the drive's error number, and with case
// folding on the path is first rewritten to the spelling already on disk and given to the real
// function as an absolute path.

#ifdef _FORTIFY_SOURCE
#undef _FORTIFY_SOURCE
#endif

#include "tests/support/SimulatedDrive.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lh::test {
namespace {

// Written before `active` is set and read only after it is seen set: no lock is needed.
struct Drive {
  // Kept without a trailing slash, because partBelow expects the "/" right after it.
  std::string folder;           // as given
  // Needed beside the given spelling because paths read from /proc/self/fd come with links
  // resolved and may match only this one.
  std::string canonicalFolder;  // with links resolved
  SimulatedRefusals refusals;
  struct sigaction previousHandler {};
  std::string killBeforeRenameOnto;  // a path below the folder, with a leading "/"
  // Compared with the start of a file's last name, not with its whole path.
  std::string killAfterWritingPrefix;
  std::int64_t killAfterWritingBytes = 0;
};

// There is one for the whole process, since the interposed functions are global; the constructor
// throws when another drive is active.
Drive drive;
// The constructor stores it with release after filling `drive`, and the calls load it with
// acquire, so a thread that sees it set also sees the settings.
std::atomic<bool> active{false};
// The kill points have flags of their own because they are set after `active`; each flag publishes
// the fields written just before it.
std::atomic<bool> killPointSet{false};
std::atomic<bool> writeKillSet{false};

// The creations held (holdCreationsOf): calls wait on `released` while `holding` is set.
struct Holding {
  // Guards `prefix`, `holding` and `held`. The one condition variable carries news both ways: that
  // a call is held, and that the held calls may go on.
  std::mutex mutex;
  std::condition_variable changed;
  std::string prefix;
  bool holding = false;
  int held = 0;
};
Holding holding;
// A quick test that spares ordinary openings the lock; the answer that counts is
// `holding.holding`, read under the mutex.
std::atomic<bool> holdSet{false};
// Set while the double makes calls of its own, which go through unchanged.
thread_local bool busy = false;

// Marks the current thread only, so other threads stay simulated meanwhile. The destructor clears
// the flag instead of restoring it, so one guard must not be made inside the scope of another.
class Busy {
 public:
  Busy() { busy = true; }
  ~Busy() { busy = false; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
};

// The path behind a descriptor, or the working directory for AT_FDCWD; empty when it cannot be
// told. Relative paths are joined to it, and for an open file it gives the path of the file
// itself.
std::string folderOf(int fd) {
  if (fd == AT_FDCWD) {
    std::string buffer(4096, '\0');
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
    // getcwd ends its answer with a zero byte; the rest of the buffer is cut off here.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
  }
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buffer(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (length <= 0) return {};
  // readlink writes no ending zero, so its returned length is the only measure of the path.
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

// The part of `path` below `folder`, with a leading "/", or none when it is not below it.
std::optional<std::string> partBelow(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return std::nullopt;
  const std::string_view rest = path.substr(folder.size());
  // Without this test a neighbour that shares the beginning would count: for the folder /tmp/d,
  // "/tmp/d2/a" leaves "2/a" and is turned away, while "/tmp/d/a" leaves "/a". The folder itself
  // leaves an empty rest and counts as below.
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  return std::string(rest);
}

// Splits at slashes and drops empty parts, so "/a//b/" gives "a" and "b".
std::vector<std::string> componentsOf(std::string_view rest) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= rest.size()) {
    // After the last slash find gives npos, which min turns into the end of the text. The next
    // start is then one past the size, and that ends the loop.
    const std::size_t end = std::min(rest.find('/', start), rest.size());
    if (end > start) names.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

bool refusedName(std::string_view name) {
  // Read as unsigned, since with a signed char the bytes of UTF-8 letters would be negative and
  // fall below 0x20, refusing every accented name.
  for (const unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return true;
    if (std::string_view("?\"*<>|").find(static_cast<char>(c)) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Folds A to Z alone, whatever the locale; other bytes stay, so accented letters that differ in
// case remain different names.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameFolded(std::string_view a, std::string_view b) {
  // Folding never changes a name's length in bytes, so names of unequal length cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// The name in `folder` spelt as on disk: `name` itself when it is there, else the first entry
// equal to it but for case, else `name`.
std::string spellingIn(const std::string& folder, const std::string& name) {
  struct stat status {};
  // An exact match wins over one that differs in case. lstat is used so that a link whose target
  // is missing still counts as being there.
  if (name == "." || name == ".." || ::lstat((folder + "/" + name).c_str(), &status) == 0) {
    return name;
  }
  DIR* listing = ::opendir(folder.c_str());
  // A folder that is missing or cannot be read leaves the name as given, and the real call then
  // reports its own error.
  if (listing == nullptr) return name;
  std::string found = name;
  while (const dirent* entry = ::readdir(listing)) {
    // When several entries differ only in case, the first in readdir's order is taken.
    if (sameFolded(entry->d_name, name)) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(listing);
  return found;
}

// Where a call on (`fd`, `path`) lands on the simulated drive.
struct Place {
  std::string path;   // absolute, spelt as on disk when case is folded
  std::string below;  // the part below the folder, as given, with a leading "/"
  // Set when at least one name on the way is refused, be it a folder's or the last one.
  bool refusedName = false;
};

// Every path call of the double is decided here. None means "use the real function with the
// arguments as they came"; a place means the path lies on the drive and has been rewritten.
std::optional<Place> placeOf(int fd, const char* path) {
  // Null and empty paths are left to the real function, which has its own answer for them. The
  // test of `busy` keeps the double's own lstat and opendir calls, made further down, from coming
  // back here without end.
  if (!active.load(std::memory_order_acquire) || busy || path == nullptr || *path == '\0') {
    return std::nullopt;
  }
  const Busy guard;
  std::string absolute = path;
  if (absolute.front() != '/') {
    // A relative path counts from `fd`, as in the *at calls: "a" on a descriptor of /tmp/d/sub
    // becomes "/tmp/d/sub/a".
    const std::string base = folderOf(fd);
    if (base.empty()) return std::nullopt;
    absolute = base + "/" + absolute;
  }
  std::string folder = drive.folder;
  auto rest = partBelow(absolute, folder);
  // The two spellings of the folder are tried in turn, the given one first. Either way the
  // rewritten path starts from the spelling that matched.
  if (!rest) {
    folder = drive.canonicalFolder;
    rest = partBelow(absolute, folder);
  }
  if (!rest) return std::nullopt;
  Place place{folder, *rest, false};
  // Goes name by name because each lookup needs the parent as it is spelt on disk. With folding on
  // and "docs/note" on disk, "/Docs/NOTE" first finds "docs" in the folder, then "note" in "docs".
  // Once a name is missing, the names after it stay as given.
  for (const std::string& name : componentsOf(*rest)) {
    if (drive.refusals.names && refusedName(name)) place.refusedName = true;
    place.path += "/" + (drive.refusals.caseFolded ? spellingIn(place.path, name) : name);
  }
  return place;
}

// The folder itself counts too. While `busy` is set on this thread the answer is always no.
bool isBelow(int fd, const char* path) { return placeOf(fd, path).has_value(); }

// The error number a write below the folder fails with, or 0 when the drive takes writes.
int refusedWrite() {
  // Looks at the drive's settings alone, so a caller must check for itself that its path lies
  // below the folder. `active` comes first, as the settings may be read only once it is seen set.
  if (!active.load(std::memory_order_acquire)) return 0;
  return drive.refusals.refusedWrites.value_or(0);
}

// The same for a removal or a rename, which a full drive still takes.
int refusedRemoval() {
  const int error = refusedWrite();
  // With ENOSPC or EDQUOT the answer is 0, and another error, such as EROFS, is passed on. Other
  // functions here therefore take a nonzero answer as the sign of a read-only drive, as against a
  // full one.
  return error == ENOSPC || error == EDQUOT ? 0 : error;
}

// Whether opening `path` (on disk) with `flags` is refused: on a read-only drive any opening
// for writing, on a full one the making of a new file (an existing one may still be written
// where it has room, which the double cannot tell).
bool refusesOpening(const std::string& path, int flags) {
  const int error = refusedWrite();
  if (error == 0) return false;
  // O_RDONLY has no bit of its own, so plain reading passes. O_CREAT and O_TRUNC count even
  // without a writing mode, since they change the drive.
  if (refusedRemoval() != 0) return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
  if ((flags & O_CREAT) == 0) return false;
  // Lets the lstat below go straight to the real function; `path` is already spelt as on disk.
  const Busy guard;
  struct stat status {};
  // Nothing found there means that the opening would make a new file.
  return ::lstat(path.c_str(), &status) != 0;
}

// Whether a check for writing (access with W_OK) is refused: a read-only drive tells EROFS.
bool refusesWriteCheck(int how) { return (how & W_OK) != 0 && refusedRemoval() != 0; }

// Ends the process just before the rename, leaving the disk as a crash at that moment would:
// SIGKILL cannot be caught, so no destructor or exit handler runs.
void killBeforeRenameOnto(int fd, const char* path) {
  if (!killPointSet.load(std::memory_order_acquire)) return;
  const auto place = placeOf(fd, path);
  // Compares the path as the program gave it, so the spelling has to match that of the kill point
  // even when case is folded.
  if (place && place->below == drive.killBeforeRenameOnto) ::raise(SIGKILL);
}

// Called by write once the bytes are in the file. The cheap tests come first, since every write of
// the process passes through here.
void killAfterWriting(int fd) {
  if (!writeKillSet.load(std::memory_order_acquire) || busy) return;
  std::string path;
  {
    // The guard has to end with this block: isBelow finds nothing while `busy` is set.
    const Busy guard;
    path = folderOf(fd);
  }
  if (path.empty() || !isBelow(AT_FDCWD, path.c_str())) return;
  if (!path.substr(path.rfind('/') + 1).starts_with(drive.killAfterWritingPrefix)) return;
  struct stat status {};
  // Counts the size of the whole file, not of one write: with a bound of 100 and writes of 60
  // bytes, the first leaves 60 and goes on, the second leaves 120 and kills.
  if (::fstat(fd, &status) == 0 && status.st_size >= drive.killAfterWritingBytes) ::raise(SIGKILL);
}

// The same question as isBelow for calls that have only a descriptor. A file removed while open
// still counts, because Linux keeps its old path in the link and only adds a mark at the end.
bool fdIsBelow(int fd) {
  if (!active.load(std::memory_order_acquire) || busy) return false;
  std::string path;
  {
    const Busy guard;
    path = folderOf(fd);
  }
  return !path.empty() && isBelow(AT_FDCWD, path.c_str());
}

// Fails the way the C library does, with errno set and -1 returned, so that a caller can write it
// as one return statement.
int refuse(int error) {
  errno = error;
  return -1;
}

template <typename Function>
Function real(const char* name) {
  // RTLD_NEXT skips the definitions made here and finds the next one in loading order. Calling the
  // function by its plain name would enter the interposed version again.
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

mode_t modeOf(int flags, va_list arguments) {
  // The mode is there only when a file may be made, and reading an argument that was not passed is
  // undefined. O_TMPFILE is made of several bits, one shared with O_DIRECTORY, so all of them are
  // compared.
  if ((flags & O_CREAT) == 0 && (flags & O_TMPFILE) != O_TMPFILE) return 0;
  return static_cast<mode_t>(va_arg(arguments, int));
}

// Holds a call that has created the file at `place`, when its name is one to hold.
void holdIfAsked(const std::string& place, int flags) {
  // The flag alone decides, so a file that was already there and is opened with O_CREAT is held as
  // well.
  if (!holdSet.load(std::memory_order_acquire) || (flags & O_CREAT) == 0) return;
  const std::string name = place.substr(place.rfind('/') + 1);
  std::unique_lock lock(holding.mutex);
  // Asked again under the lock: `holdSet` stays set after releaseHeld, and by then creations must
  // pass.
  if (!holding.holding || !name.starts_with(holding.prefix)) return;
  ++holding.held;
  // Wakes waitUntilHeld, which waits on the same condition variable.
  holding.changed.notify_all();
  // The wait gives up the mutex, so that further creations can be held at the same time and
  // releaseHeld can get in.
  holding.changed.wait(lock, [] { return !holding.holding; });
  --holding.held;
}

// open and its kin: `call` is the real function of the name the program called.
template <typename Call>
int openThrough(int fd, const char* path, int flags, mode_t mode, Call call) {
  const auto place = placeOf(fd, path);
  if (!place) return call(path);
  // The name is judged before the write, so creating "a?" on a read-only drive that refuses such
  // names gives ENOENT.
  if (place->refusedName) return refuse(ENOENT);
  if (refusesOpening(place->path, flags)) return refuse(refusedWrite());
  // One function serves every name of the open family here, since the path is absolute by now and
  // needs no descriptor.
  static const auto realOpenat = real<int (*)(int, const char*, int, ...)>("openat");
  const int opened = realOpenat(AT_FDCWD, place->path.c_str(), flags, mode);
  if (opened >= 0) {
    // Holding may change errno, while a successful open leaves it alone; the caller gets it back
    // as the real call left it.
    const int error = errno;
    holdIfAsked(place->path, flags);
    errno = error;
  }
  return opened;
}

// A path call of one path: `call` takes the path to use.
template <typename Call>
int pathThrough(int fd, const char* path, Call call) {
  const auto place = placeOf(fd, path);
  // Hands on the very pointer it was given. Callers with a descriptor compare pointers to learn
  // whether the path was left alone and still counts from their `fd`.
  if (!place) return call(path);
  if (place->refusedName) return refuse(ENOENT);
  // This text belongs to `place`, so `call` must not keep the pointer after it returns.
  return call(place->path.c_str());
}

// The same for a call that writes: it fails below the folder with `refused` when not 0.
template <typename Call>
int writingPathThrough(int fd, const char* path, int refused, Call call) {
  // Here the refused write comes before the refused name, unlike in openThrough: mkdir of "a?" on
  // a read-only drive gives the drive's error, not ENOENT.
  if (refused != 0 && isBelow(fd, path)) return refuse(refused);
  return pathThrough(fd, path, call);
}

// A call of two paths (rename, link): `call` takes the two paths to use. It fails with
// `refused` (when not 0) where either path lies below the folder.
template <typename Call>
int twoPathsThrough(int fromFd, const char* from, int toFd, const char* to, Call call,
                    int refused = 0) {
  // Both paths are placed before anything is decided, because one of them on the drive is enough
  // for a refusal.
  const auto source = placeOf(fromFd, from);
  const auto destination = placeOf(toFd, to);
  if (!source && !destination) return call(from, to);
  if (refused != 0) return refuse(refused);
  if ((source && source->refusedName) || (destination && destination->refusedName)) {
    return refuse(ENOENT);
  }
  // A path outside the folder keeps its own pointer, so in a mixed call each side can still be
  // matched with its own descriptor.
  return call(source ? source->path.c_str() : from, destination ? destination->path.c_str() : to);
}

bool hardLinksRefusedFor(int fromFd, const char* from, int toFd, const char* to) {
  if (!active.load(std::memory_order_acquire) || !drive.refusals.hardLinks) return false;
  // One end on the drive is enough.
  return isBelow(fromFd, from) || isBelow(toFd, to);
}

bool symbolicLinksRefusedFor(int fd, const char* path) {
  // Only the place of the new link matters; its target may lie anywhere.
  return active.load(std::memory_order_acquire) && drive.refusals.symbolicLinks &&
         isBelow(fd, path);
}

// With a step of 1 the remainder is always 0, so times stay as they are.
std::int64_t step() { return drive.refusals.timeStepNanoseconds.value_or(1); }

void cutToStep(std::int64_t& seconds, std::int64_t& nanoseconds) {
  // Seconds and fraction are joined into one number so that a step may be longer than a second.
  // With a step of 2'000'000'000, 7 s and 500'000'000 ns lose 1'500'000'000 and become 6 s and 0
  // ns. In 64 bits the product holds for about 292 years around 1970.
  const std::int64_t total = seconds * 1'000'000'000 + nanoseconds;
  const std::int64_t kept = total - total % step();
  seconds = kept / 1'000'000'000;
  nanoseconds = kept % 1'000'000'000;
}

void cutToStep(timespec& time) {
  std::int64_t seconds = time.tv_sec;
  std::int64_t nanoseconds = time.tv_nsec;
  cutToStep(seconds, nanoseconds);
  time.tv_sec = static_cast<time_t>(seconds);
  time.tv_nsec = static_cast<long>(nanoseconds);
}

bool timesAreCut() {
  return active.load(std::memory_order_acquire) && drive.refusals.timeStepNanoseconds;
}

template <typename Status>
void cutTimes(Status& status) {
  // Modification and access times are cut; the time of the last status change stays as the disk
  // gives it.
  cutToStep(status.st_mtim);
  cutToStep(status.st_atim);
}

// The times to set, cut to the step; UTIME_OMIT stays, UTIME_NOW and "now" become the time now.
std::array<timespec, 2> cutTimes(const timespec* times) {
  std::array<timespec, 2> cut{};
  for (int i = 0; i < 2; ++i) {
    // UTIME_OMIT is a mark in the nanoseconds field, not a time, and cutting would turn it into
    // another value.
    if (times != nullptr && times[i].tv_nsec == UTIME_OMIT) {
      cut[i] = times[i];
      continue;
    }
    // The kernel would put in its own time with the full fraction, so the clock is read here and
    // cut like a given time.
    if (times == nullptr || times[i].tv_nsec == UTIME_NOW) {
      ::clock_gettime(CLOCK_REALTIME, &cut[i]);
    } else {
      cut[i] = times[i];
    }
    cutToStep(cut[i]);
  }
  return cut;
}

template <typename Status>
int statThrough(int fd, const char* path, Status* status, auto call) {
  const auto place = placeOf(fd, path);
  if (!place) return call(path);
  if (place->refusedName) return refuse(ENOENT);
  const int result = call(place->path.c_str());
  // Ordinary writing leaves the real file system's fine times on the files, so they are cut when
  // read as well as when set. After a failed call `status` holds nothing to cut.
  if (result == 0 && timesAreCut()) cutTimes(*status);
  return result;
}

}  // namespace

SimulatedDrive::SimulatedDrive(const std::filesystem::path& folder, SimulatedRefusals refusals) {
  // Checked before anything is written, so the settings of the drive in use stay as they are.
  if (active.load()) throw std::logic_error("another simulated drive is active");
  // Normalising works on the text alone and takes out "." and doubled slashes; the loop below
  // drops the trailing slash, which partBelow could not match.
  drive.folder = folder.lexically_normal().string();
  while (drive.folder.size() > 1 && drive.folder.back() == '/') drive.folder.pop_back();
  // Throws when the folder does not exist, while nothing of the process has been changed yet.
  drive.canonicalFolder = std::filesystem::canonical(folder).string();
  drive.refusals = refusals;
  if (refusals.largestFile) {
    // By default SIGXFSZ ends a process that writes beyond its file limit. Ignored, it lets the
    // write fail with EFBIG, as on a drive that takes no larger files.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &drive.previousHandler);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    if (limit.rlim_cur != RLIM_INFINITY) previousLimit_ = static_cast<std::int64_t>(limit.rlim_cur);
    // Only the soft limit is lowered, so an ordinary user can raise it again afterwards. It holds
    // for every file of the process, not just for those below the folder.
    limit.rlim_cur = static_cast<rlim_t>(*refusals.largestFile);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      throw std::runtime_error("cannot cap this process's files");
    }
  }
  // Comes last: from here on calls in all threads are simulated and read `drive` without a lock.
  active.store(true, std::memory_order_release);
}

void SimulatedDrive::killBeforeRenameOnto(const std::filesystem::path& place) {
  // Compared with the folder as it was given to the constructor, not with its resolved spelling.
  // For the folder /tmp/d, "/tmp/d/a/b" is kept as "/a/b".
  const auto below = partBelow(place.lexically_normal().string(), drive.folder);
  if (!below) throw std::logic_error(place.string() + " is not on the simulated drive");
  drive.killBeforeRenameOnto = *below;
  killPointSet.store(true, std::memory_order_release);
}

// `bytes` is the size the file must have reached; with 0 the first write that puts anything into a
// matching file kills.
void SimulatedDrive::killAfterWriting(const std::string& prefix, std::int64_t bytes) {
  drive.killAfterWritingPrefix = prefix;
  drive.killAfterWritingBytes = bytes;
  writeKillSet.store(true, std::memory_order_release);
}

void SimulatedDrive::holdCreationsOf(const std::string& prefix) {
  {
    const std::scoped_lock lock(holding.mutex);
    holding.prefix = prefix;
    holding.holding = true;
  }
  // Set after the prefix is in place, so that a call which sees it finds a complete request under
  // the lock.
  holdSet.store(true, std::memory_order_release);
}

bool SimulatedDrive::waitUntilHeld(std::chrono::milliseconds deadline) {
  std::unique_lock lock(holding.mutex);
  // True at once when a call is already held, false when the deadline passes first. A held call
  // has its file on disk but has not yet returned to the program, which is the moment a test can
  // look at.
  return holding.changed.wait_for(lock, deadline, [] { return holding.held > 0; });
}

void SimulatedDrive::releaseHeld() {
  const std::scoped_lock lock(holding.mutex);
  // Lets later creations pass as well, until holdCreationsOf is called again.
  holding.holding = false;
  holding.changed.notify_all();
}

SimulatedDrive::~SimulatedDrive() {
  releaseHeld();
  {
    // Held calls go on below the folder as if it were still simulated; they are let go first.
    std::unique_lock lock(holding.mutex);
    holding.changed.wait(lock, [] { return holding.held == 0; });
  }
  holdSet.store(false, std::memory_order_release);
  writeKillSet.store(false, std::memory_order_release);
  killPointSet.store(false, std::memory_order_release);
  active.store(false, std::memory_order_release);
  // The settings can still be read after `active` is cleared, since only the next constructor
  // writes them anew.
  if (drive.refusals.largestFile) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // An unset previous limit means there was none. The soft limit cannot exceed the hard one, so
    // the hard one was unlimited too and is the value to restore.
    limit.rlim_cur = previousLimit_ ? static_cast<rlim_t>(*previousLimit_) : limit.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::sigaction(SIGXFSZ, &drive.previousHandler, nullptr);
  }
}

}  // namespace lh::test

using lh::test::openThrough;
using lh::test::pathThrough;
using lh::test::real;
using lh::test::statThrough;
using lh::test::twoPathsThrough;
using lh::test::writingPathThrough;

// --- open and its kin ------------------------------------------------------------------------

#define LH_OPEN_AT(function)                                                             \
  extern "C" int function(int fd, const char* path, int flags, ...) {                    \
    va_list arguments;                                                                   \
    va_start(arguments, flags);                                                          \
    const mode_t mode = lh::test::modeOf(flags, arguments);                              \
    va_end(arguments);                                                                   \
    static const auto call = real<int (*)(int, const char*, int, ...)>(#function);       \
    return openThrough(fd, path, flags, mode,                                            \
                       [&](const char* given) { return call(fd, given, flags, mode); }); \
  }
// The same for functions without a descriptor: relative paths count from the working directory.
// #function makes the looked-up name from the defined one, so the two cannot drift apart.
#define LH_OPEN(function)                                                            \
  extern "C" int function(const char* path, int flags, ...) {                        \
    va_list arguments;                                                               \
    va_start(arguments, flags);                                                      \
    const mode_t mode = lh::test::modeOf(flags, arguments);                          \
    va_end(arguments);                                                               \
    static const auto call = real<int (*)(const char*, int, ...)>(#function);        \
    return openThrough(AT_FDCWD, path, flags, mode,                                  \
                       [&](const char* given) { return call(given, flags, mode); }); \
  }

// Each line defines a function with the C library's own name, which then takes its calls. The 64
// names are needed too, since callers built for large files use those.
LH_OPEN(open)
LH_OPEN(open64)
LH_OPEN_AT(openat)
LH_OPEN_AT(openat64)

extern "C" int __open_2(const char* path, int flags) { return open(path, flags); }
// Code compiled with _FORTIFY_SOURCE calls these names when it passes no mode; they lead back to
// the functions above and so to the same refusals.
extern "C" int __open64_2(const char* path, int flags) { return open64(path, flags); }
extern "C" int __openat_2(int fd, const char* path, int flags) { return openat(fd, path, flags); }
extern "C" int __openat64_2(int fd, const char* path, int flags) {
  return openat64(fd, path, flags);
}
extern "C" int creat(const char* path, mode_t mode) {
  // POSIX defines creat as exactly this open, so refusals and holding apply to it unchanged.
  return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}
extern "C" int creat64(const char* path, mode_t mode) {
  return open64(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

extern "C" FILE* fopen(const char* path, const char* mode) {
  static const auto call = real<FILE* (*)(const char*, const char*)>("fopen");
  // The C library's fopen opens the file inside itself without coming through the open defined
  // here, so the checks are made again.
  const auto place = lh::test::placeOf(AT_FDCWD, path);
  if (!place) return call(path, mode);
  if (place->refusedName) {
    errno = ENOENT;
    return nullptr;
  }
  // "w", "a" and every mode with "+" may write; "r" alone only reads and is never refused for
  // writing.
  const bool writing = std::string_view(mode).find_first_of("wa+") != std::string_view::npos;
  if (writing && lh::test::refusesOpening(place->path, O_WRONLY | O_CREAT)) {
    errno = lh::test::refusedWrite();
    return nullptr;
  }
  return call(place->path.c_str(), mode);
}
extern "C" FILE* fopen64(const char* path, const char* mode) { return fopen(path, mode); }

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  static const auto call = real<ssize_t (*)(int, const void*, size_t)>("write");
  // No refusal is looked up here: a read-only or full drive refuses at the opening, and the cap on
  // file size is the kernel's.
  const ssize_t written = call(fd, buffer, count);
  if (written > 0) lh::test::killAfterWriting(fd);
  return written;
}

extern "C" DIR* opendir(const char* path) {
  static const auto call = real<DIR* (*)(const char*)>("opendir");
  // Listing only reads, so nothing but a refused name can fail it here; with folding on, the
  // folder is opened by its spelling on disk.
  const auto place = lh::test::placeOf(AT_FDCWD, path);
  if (!place) return call(path);
  if (place->refusedName) {
    errno = ENOENT;
    return nullptr;
  }
  return call(place->path.c_str());
}

// --- Names -----------------------------------------------------------------------------------

extern "C" int mkdir(const char* path, mode_t mode) noexcept {
  static const auto call = real<int (*)(const char*, mode_t)>("mkdir");
  return writingPathThrough(AT_FDCWD, path, lh::test::refusedWrite(),
                            [&](const char* given) { return call(given, mode); });
}
extern "C" int mkdirat(int fd, const char* path, mode_t mode) noexcept {
  static const auto call = real<int (*)(int, const char*, mode_t)>("mkdirat");
  return writingPathThrough(fd, path, lh::test::refusedWrite(), [&](const char* given) {
    // The unchanged pointer means a path outside the drive that may be relative to `fd`; a
    // rewritten one is absolute and needs no descriptor. The other *at calls below tell them apart
    // in the same way.
    return given == path ? call(fd, given, mode) : call(AT_FDCWD, given, mode);
  });
}
extern "C" int unlink(const char* path) noexcept {
  static const auto call = real<int (*)(const char*)>("unlink");
  // A removal asks for refusedRemoval, so on a full drive a file can still be deleted.
  return writingPathThrough(AT_FDCWD, path, lh::test::refusedRemoval(), call);
}
extern "C" int unlinkat(int fd, const char* path, int flags) noexcept {
  static const auto call = real<int (*)(int, const char*, int)>("unlinkat");
  return writingPathThrough(fd, path, lh::test::refusedRemoval(), [&](const char* given) {
    return given == path ? call(fd, given, flags) : call(AT_FDCWD, given, flags);
  });
}
extern "C" int rmdir(const char* path) noexcept {
  static const auto call = real<int (*)(const char*)>("rmdir");
  return writingPathThrough(AT_FDCWD, path, lh::test::refusedRemoval(), call);
}
extern "C" int access(const char* path, int how) noexcept {
  static const auto call = real<int (*)(const char*, int)>("access");
  // Nothing is written, but a refused check fails like a refused write. Without W_OK the error is
  // 0, and only the name and the spelling are dealt with.
  return writingPathThrough(AT_FDCWD, path,
                            lh::test::refusesWriteCheck(how) ? lh::test::refusedRemoval() : 0,
                            [&](const char* given) { return call(given, how); });
}
extern "C" int faccessat(int fd, const char* path, int how, int flags) noexcept {
  static const auto call = real<int (*)(int, const char*, int, int)>("faccessat");
  const int refused = lh::test::refusesWriteCheck(how) ? lh::test::refusedRemoval() : 0;
  return writingPathThrough(fd, path, refused, [&](const char* given) {
    return given == path ? call(fd, given, how, flags) : call(AT_FDCWD, given, how, flags);
  });
}
extern "C" int truncate(const char* path, off_t length) noexcept {
  static const auto call = real<int (*)(const char*, off_t)>("truncate");
  return writingPathThrough(AT_FDCWD, path, lh::test::refusedWrite(),
                            [&](const char* given) { return call(given, length); });
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto call = real<int (*)(const char*, const char*)>("rename");
  // Comes before any refusal, so the process dies with the old target still in place.
  lh::test::killBeforeRenameOnto(AT_FDCWD, to);
  return twoPathsThrough(AT_FDCWD, from, AT_FDCWD, to, call, lh::test::refusedRemoval());
}
extern "C" int renameat(int fromFd, const char* from, int toFd, const char* to) noexcept {
  static const auto call = real<int (*)(int, const char*, int, const char*)>("renameat");
  lh::test::killBeforeRenameOnto(toFd, to);
  return twoPathsThrough(
      fromFd, from, toFd, to,
      [&](const char* source, const char* target) {
        // Each side chooses for itself, as one path may be on the drive and the other outside it.
        return call(source == from ? fromFd : AT_FDCWD, source, target == to ? toFd : AT_FDCWD,
                    target);
      },
      lh::test::refusedRemoval());
}
extern "C" int renameat2(int fromFd, const char* from, int toFd, const char* to,
                         unsigned int flags) noexcept {
  static const auto call =
      real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  // A file system that does not know a flag makes the kernel answer EINVAL, and programs take that
  // as the sign to try another way. This comes before the kill point, so a plain rename tried next
  // can still meet it.
  if (flags != 0 && lh::test::active.load(std::memory_order_acquire) &&
      lh::test::drive.refusals.exclusiveRename &&
      (lh::test::isBelow(fromFd, from) || lh::test::isBelow(toFd, to))) {
    return lh::test::refuse(EINVAL);
  }
  lh::test::killBeforeRenameOnto(toFd, to);
  return twoPathsThrough(
      fromFd, from, toFd, to,
      [&](const char* source, const char* target) {
        return call(source == from ? fromFd : AT_FDCWD, source, target == to ? toFd : AT_FDCWD,
                    target, flags);
      },
      lh::test::refusedRemoval());
}

// --- Links -----------------------------------------------------------------------------------

extern "C" int link(const char* from, const char* to) noexcept {
  static const auto call = real<int (*)(const char*, const char*)>("link");
  // EPERM is what Linux reports where a file system has no hard links. Asked first, it wins over
  // the error of a read-only drive.
  if (lh::test::hardLinksRefusedFor(AT_FDCWD, from, AT_FDCWD, to)) {
    return lh::test::refuse(EPERM);
  }
  return twoPathsThrough(AT_FDCWD, from, AT_FDCWD, to, call, lh::test::refusedWrite());
}
extern "C" int linkat(int fromFd, const char* from, int toFd, const char* to, int flags) noexcept {
  static const auto call = real<int (*)(int, const char*, int, const char*, int)>("linkat");
  if (lh::test::hardLinksRefusedFor(fromFd, from, toFd, to)) return lh::test::refuse(EPERM);
  return twoPathsThrough(
      fromFd, from, toFd, to,
      [&](const char* source, const char* target) {
        return call(source == from ? fromFd : AT_FDCWD, source, target == to ? toFd : AT_FDCWD,
                    target, flags);
      },
      lh::test::refusedWrite());
}
extern "C" int symlink(const char* target, const char* path) noexcept {
  static const auto call = real<int (*)(const char*, const char*)>("symlink");
  if (lh::test::symbolicLinksRefusedFor(AT_FDCWD, path)) return lh::test::refuse(ENOSYS);
  // `target` is only text stored in the link, so it is neither checked for refused names nor
  // respelt.
  return writingPathThrough(AT_FDCWD, path, lh::test::refusedWrite(),
                            [&](const char* given) { return call(target, given); });
}
extern "C" int symlinkat(const char* target, int fd, const char* path) noexcept {
  static const auto call = real<int (*)(const char*, int, const char*)>("symlinkat");
  if (lh::test::symbolicLinksRefusedFor(fd, path)) return lh::test::refuse(ENOSYS);
  return writingPathThrough(fd, path, lh::test::refusedWrite(), [&](const char* given) {
    return given == path ? call(target, fd, given) : call(target, AT_FDCWD, given);
  });
}

// --- Status and times ------------------------------------------------------------------------

extern "C" int stat(const char* path, struct stat* status) noexcept {
  static const auto call = real<int (*)(const char*, struct stat*)>("stat");
  return statThrough(AT_FDCWD, path, status,
                     [&](const char* given) { return call(given, status); });
}
extern "C" int stat64(const char* path, struct stat64* status) noexcept {
  static const auto call = real<int (*)(const char*, struct stat64*)>("stat64");
  // struct stat64 is a type of its own, which is why statThrough and cutTimes are templates.
  return statThrough(AT_FDCWD, path, status,
                     [&](const char* given) { return call(given, status); });
}
extern "C" int lstat(const char* path, struct stat* status) noexcept {
  static const auto call = real<int (*)(const char*, struct stat*)>("lstat");
  return statThrough(AT_FDCWD, path, status,
                     [&](const char* given) { return call(given, status); });
}
extern "C" int lstat64(const char* path, struct stat64* status) noexcept {
  static const auto call = real<int (*)(const char*, struct stat64*)>("lstat64");
  return statThrough(AT_FDCWD, path, status,
                     [&](const char* given) { return call(given, status); });
}
extern "C" int fstatat(int fd, const char* path, struct stat* status, int flags) noexcept {
  static const auto call = real<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return statThrough(fd, path, status, [&](const char* given) {
    return given == path ? call(fd, given, status, flags) : call(AT_FDCWD, given, status, flags);
  });
}
extern "C" int fstatat64(int fd, const char* path, struct stat64* status, int flags) noexcept {
  static const auto call = real<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  return statThrough(fd, path, status, [&](const char* given) {
    return given == path ? call(fd, given, status, flags) : call(AT_FDCWD, given, status, flags);
  });
}
extern "C" int fstat(int fd, struct stat* status) noexcept {
  static const auto call = real<int (*)(int, struct stat*)>("fstat");
  const int result = call(fd, status);
  // timesAreCut is asked first, so that without a time step no fstat has to read its path from
  // /proc.
  if (result == 0 && lh::test::timesAreCut() && lh::test::fdIsBelow(fd)) {
    lh::test::cutTimes(*status);
  }
  return result;
}
extern "C" int statx(int fd, const char* path, int flags, unsigned int mask,
                     struct statx* status) noexcept {
  static const auto call =
      real<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
  // Does the work of statThrough by itself, because statx keeps its times in fields of another
  // type.
  const auto place = lh::test::placeOf(fd, path);
  if (!place) return call(fd, path, flags, mask, status);
  if (place->refusedName) return lh::test::refuse(ENOENT);
  const int result = call(AT_FDCWD, place->path.c_str(), flags, mask, status);
  if (result == 0 && lh::test::timesAreCut()) {
    // As for stat, the change time and the time of creation stay uncut.
    for (statx_timestamp* time : {&status->stx_mtime, &status->stx_atime}) {
      std::int64_t seconds = time->tv_sec;
      std::int64_t nanoseconds = time->tv_nsec;
      lh::test::cutToStep(seconds, nanoseconds);
      time->tv_sec = seconds;
      time->tv_nsec = static_cast<std::uint32_t>(nanoseconds);
    }
  }
  return result;
}

extern "C" int utimensat(int fd, const char* path, const timespec times[2], int flags) noexcept {
  static const auto call = real<int (*)(int, const char*, const timespec*, int)>("utimensat");
  const auto place = lh::test::placeOf(fd, path);
  if (!place) return call(fd, path, times, flags);
  if (place->refusedName) return lh::test::refuse(ENOENT);
  if (lh::test::refusedWrite() != 0) return lh::test::refuse(lh::test::refusedWrite());
  // Without a step the times go on untouched, a null pointer for "now" included.
  if (!lh::test::timesAreCut()) return call(AT_FDCWD, place->path.c_str(), times, flags);
  // The result always holds two entries, also when `times` is null, so the real call never falls
  // back on its own clock.
  const auto cut = lh::test::cutTimes(times);
  return call(AT_FDCWD, place->path.c_str(), cut.data(), flags);
}
extern "C" int futimens(int fd, const timespec times[2]) noexcept {
  static const auto call = real<int (*)(int, const timespec*)>("futimens");
  // The cheap question comes first; the descriptor's path is looked up only when writes are
  // refused.
  if (lh::test::refusedWrite() != 0 && lh::test::fdIsBelow(fd)) {
    return lh::test::refuse(lh::test::refusedWrite());
  }
  if (!lh::test::timesAreCut() || !lh::test::fdIsBelow(fd)) return call(fd, times);
  const auto cut = lh::test::cutTimes(times);
  return call(fd, cut.data());
}

// --- Modes -----------------------------------------------------------------------------------

namespace lh::test {
namespace {

// Apart from refusedWrite: a drive can take writes and still keep no modes.
bool modesRefused() { return active.load(std::memory_order_acquire) && drive.refusals.modes; }

}  // namespace
}  // namespace lh::test

extern "C" int chmod(const char* path, mode_t mode) noexcept {
  static const auto call = real<int (*)(const char*, mode_t)>("chmod");
  // Asked before the path is checked, so even a refused name gets ENOSYS here.
  if (lh::test::modesRefused() && lh::test::isBelow(AT_FDCWD, path)) {
    return lh::test::refuse(ENOSYS);
  }
  return pathThrough(AT_FDCWD, path, [&](const char* given) { return call(given, mode); });
}
extern "C" int fchmodat(int fd, const char* path, mode_t mode, int flags) noexcept {
  static const auto call = real<int (*)(int, const char*, mode_t, int)>("fchmodat");
  if (lh::test::modesRefused() && lh::test::isBelow(fd, path)) return lh::test::refuse(ENOSYS);
  return pathThrough(fd, path, [&](const char* given) {
    return given == path ? call(fd, given, mode, flags) : call(AT_FDCWD, given, mode, flags);
  });
}
extern "C" int fchmod(int fd, mode_t mode) noexcept {
  static const auto call = real<int (*)(int, mode_t)>("fchmod");
  // A descriptor has no path to respell, so beyond this refusal the call goes on as it came.
  if (lh::test::modesRefused() && lh::test::fdIsBelow(fd)) return lh::test::refuse(ENOSYS);
  return call(fd, mode);
}
