#include "core/care/BackupService.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "core/care/DriveFit.h"
#include "core/storage/AtomicFile.h"
#include "core/storage/Checksum.h"
#include "core/storage/DriveCapabilities.h"
#include "core/storage/FileError.h"
#include "core/storage/SQLiteDatabase.h"
#include "core/storage/UserFacingError.h"
#include "core/storage/WriteRefusal.h"

namespace lh {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view indexRelative = "index/library.sqlite";

struct Attributes {
  std::int64_t size = 0;
  timespec mtime{};
  timespec atime{};
};

Attributes attributesOf(const struct stat& info) {
  return Attributes{info.st_size, info.st_mtim, info.st_atim};
}

// What is at `name` in the open folder `folder`, when it is a regular file (a link is not).
std::optional<Attributes> attributes(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  return attributesOf(info);
}

// Equal sizes, and modification times that the destination's drive, which keeps them only in
// steps of `timeStep` nanoseconds (2 s on FAT, 1 s through exfat-fuse, 100 ns on NTFS), cannot
// tell apart: the copy was given the library file's time, and the drive kept what it could of
// it. An exact comparison there would copy every file again on every run.
bool sameAttributes(const Attributes& a, const Attributes& b, std::int64_t timeStep) {
  if (a.size != b.size) return false;
  const std::int64_t difference =
      (static_cast<std::int64_t>(a.mtime.tv_sec) - b.mtime.tv_sec) * 1'000'000'000 +
      (a.mtime.tv_nsec - b.mtime.tv_nsec);
  return (difference < 0 ? -difference : difference) < timeStep;
}

bool isHidden(const fs::path& path) { return path.filename().string().starts_with("."); }

// The regular files and links below `root` (hidden items not visited), relative paths in walk
// order. A folder that cannot be read stops the walk: a backup that quietly left one out would
// pass for a whole one.
std::vector<std::string> walk(const fs::path& root) {
  std::vector<std::string> items;
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  if (error) throw UserFacingError("Backup failed", BackupService::libraryUnreadable);
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    if (isHidden(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    items.push_back(it->path().lexically_relative(root).generic_string());
  }
  if (error) throw UserFacingError("Backup failed", BackupService::libraryUnreadable);
  return items;
}

struct FileDescriptor {
  int fd = -1;
  FileDescriptor() = default;
  explicit FileDescriptor(int descriptor) : fd(descriptor) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) ::close(fd);
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Removes the temporary files an interrupted run left anywhere in the open folder `folder`:
// folders are entered through what was opened, never through a link. Nesting deeper than any
// library's is not looked into.
void removeLeftovers(int folder, int depth = 0) {
  if (depth > 64) return;
  // The listing reads through a descriptor of its own; `folder` stays for the removals.
  const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!entries) {
    if (listing >= 0) ::close(listing);
    return;
  }
  ::rewinddir(entries);
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name.starts_with(BackupService::temporaryPrefix)) {
      leftovers.push_back(name);
      continue;
    }
    const FileDescriptor below{
        ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (below.fd >= 0) removeLeftovers(below.fd, depth + 1);
  }
  ::closedir(entries);
  for (const auto& name : leftovers) ::unlinkat(folder, name.c_str(), 0);
}

// The prefix and the name, or, where that would be longer than a name may be, the prefix and
// the name's digest.
std::string temporaryName(const std::string& name) {
  const std::string prefix = BackupService::temporaryPrefix;
  if (prefix.size() + name.size() <= NAME_MAX) return prefix + name;
  return prefix + Checksum::sha256(name);
}

// The drive holding the backup does not accept a name the library uses, as found when it was
// created there. exfat-fuse answers ENOENT for a name it refuses, the kernel's drivers EINVAL.
class NameRefused : public FileError {
 public:
  using FileError::FileError;
};

// The library file is no longer there: it went between the walk and its copy.
class Vanished : public FileError {
 public:
  using FileError::FileError;
};

bool refusesName(int error) {
  return error == ENOENT || error == EINVAL || error == EILSEQ || error == ENAMETOOLONG;
}

std::string hex(const unsigned char* digest, unsigned length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += digits[digest[i] >> 4];
    out += digits[digest[i] & 15];
  }
  return out;
}

// A folder below the destination, opened one component at a time from the destination's own
// open folder without following a link at any step. The destination may hold links that were
// never the library's (put there by hand, by another program, or by whoever handed over the
// drive): `documents -> /home/someone` must not take the library's documents there. A link met
// where a folder belongs is removed (the link only; what it leads to is left alone) and a real
// folder made in its place. With `create` off a missing folder, or a link, gives no folder.
// Since each step opens the folder it checked, a link swapped in between two runs or during
// this one is never written through.
std::optional<FileDescriptor> openFolder(int destination, const fs::path& relative,
                                         const fs::path& shownAs, bool create) {
  FileDescriptor current{::fcntl(destination, F_DUPFD_CLOEXEC, 0)};
  if (current.fd < 0) throw FileError("open", shownAs, errno);
  for (const auto& component : relative) {
    const std::string name = component.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") throw FileError("open", shownAs, EINVAL);
    // Bounded: someone making and removing links as fast as they are replaced wins nothing
    // but an error.
    for (int attempt = 0;; ++attempt) {
      if (attempt == 8) throw FileError("create the folder", shownAs, ELOOP);
      const int fd =
          ::openat(current.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        current = FileDescriptor{fd};
        break;
      }
      const int error = errno;
      if (error == ENOENT || (refusesName(error) && !create)) {
        if (!create) return std::nullopt;
        if (::mkdirat(current.fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
          if (refusesName(errno)) throw NameRefused("create the folder", shownAs, errno);
          throw FileError("create the folder", shownAs, errno);
        }
        continue;
      }
      if (refusesName(error)) throw NameRefused("open", shownAs, error);
      if (error != ELOOP && error != ENOTDIR) throw FileError("open", shownAs, error);
      struct stat info {};
      if (::fstatat(current.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISLNK(info.st_mode)) throw FileError("create the folder", shownAs, ENOTDIR);
      if (!create) return std::nullopt;
      if (::unlinkat(current.fd, name.c_str(), 0) != 0 && errno != ENOENT)
        throw FileError("replace", shownAs, errno);
    }
  }
  return current;
}

// The SHA-256 of what is left to read in the open file `file`.
std::string digestOf(int file, const fs::path& shownAs) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  // Not cleared first: every byte used is one just read.
  const auto buffer =
      std::make_unique_for_overwrite<unsigned char[]>(BackupService::digestReadSize);
  for (;;) {
    const ssize_t got = ::read(file, buffer.get(), BackupService::digestReadSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileError("read", shownAs, errno);
    }
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hex(digest, length);
}

// Runs tasks one after another, in the order given, on a thread of its own, so that hashing
// runs while the copy's reads and writes wait for the drives. Its queue and `busy_` are guarded
// by `lock_`. A task that throws ends the work: the tasks after it are dropped and the error is
// thrown again by the next post() or drain().
class SerialWorker {
 public:
  explicit SerialWorker(std::size_t maximumWaiting) : maximumWaiting_(maximumWaiting) {}
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;
  // Tasks still waiting are dropped; the one running is waited for, since it may use memory of
  // the caller's.
  ~SerialWorker() {
    thread_.request_stop();
    thread_.join();
  }

  // Hands over `task`, waiting while `maximumWaiting` tasks are already waiting.
  void post(std::function<void()> task) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return failure_ || tasks_.size() < maximumWaiting_; });
    if (failure_) std::rethrow_exception(failure_);
    tasks_.push_back(std::move(task));
    changed_.notify_all();
  }

  // Waits until every task handed over has run.
  void drain() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return failure_ || (tasks_.empty() && !busy_); });
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void loop(std::stop_token stop) {
    std::unique_lock guard(lock_);
    while (changed_.wait(guard, stop, [&] { return !tasks_.empty(); }) && !stop.stop_requested()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      busy_ = true;
      guard.unlock();
      std::exception_ptr failure;
      try {
        task();
      } catch (...) {
        failure = std::current_exception();
      }
      task = nullptr;
      guard.lock();
      busy_ = false;
      if (failure && !failure_) {
        failure_ = failure;
        tasks_.clear();
      }
      changed_.notify_all();
    }
  }

  const std::size_t maximumWaiting_;
  std::mutex lock_;
  std::condition_variable_any changed_;
  std::deque<std::function<void()>> tasks_;
  bool busy_ = false;
  std::exception_ptr failure_;
  std::jthread thread_{[this](std::stop_token stop) { loop(stop); }};
};

// Opens a new temporary file `name` in the open folder `folder`: whatever was at that name
// (a leftover, or a link put there) is removed first, and the file is only ever created new.
// A name the drive refuses throws NameRefused, before anything is written.
FileDescriptor createTemporary(int folder, const std::string& name, const fs::path& shownAs) {
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
    if (refusesName(errno)) throw NameRefused("create", shownAs, errno);
    throw FileError("create", shownAs, errno);
  }
  FileDescriptor file{
      ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
  if (file.fd < 0) {
    if (refusesName(errno)) throw NameRefused("create", shownAs, errno);
    throw FileError("create", shownAs, errno);
  }
  return file;
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Whatever ends a copy, `hasher` is done with the copy's buffers and digest first.
struct HasherSettled {
  SerialWorker& hasher;
  ~HasherSettled() {
    try {
      hasher.drain();
    } catch (...) {  // The copy has already failed; its own error is the one passed on.
    }
  }
};

// Copies the rest of `in` to `out` through two buffers: one is hashed into `context` by
// `hasher` while the other is written and filled again.
void copyThroughBuffers(int in, int out, const fs::path& source, const fs::path& temporary,
                        EVP_MD_CTX* context, SerialWorker& hasher) {
  constexpr std::size_t chunk = std::size_t{1} << 20;
  const auto buffers = std::make_unique_for_overwrite<unsigned char[]>(2 * chunk);
  const HasherSettled settled{hasher};
  for (int which = 0;; which ^= 1) {
    unsigned char* const buffer = buffers.get() + which * chunk;
    ssize_t got = 0;
    do got = ::read(in, buffer, chunk);
    while (got < 0 && errno == EINTR);
    if (got < 0) throw FileError("read", source, errno);
    if (got == 0) break;
    // The chunk handed over last is hashed, so its buffer is free for the next read.
    hasher.drain();
    hasher.post([context, buffer, got] {
      EVP_DigestUpdate(context, buffer, static_cast<std::size_t>(got));
    });
    for (ssize_t written = 0; written < got;) {
      const ssize_t put = ::write(out, buffer + written, static_cast<std::size_t>(got - written));
      if (put < 0) {
        if (errno == EINTR) continue;
        throw FileError("write", temporary, errno);
      }
      written += put;
    }
  }
  hasher.drain();
}

// Copies `in` to `out` inside the kernel (no pass through this program's memory, which is
// what an in-process copy spends most of its time on), while `hasher` reads back each chunk
// of the source just copied and hashes it into `context`. If the source changes meanwhile,
// the hash and the copy may differ, which the read-back of the copy reports as a mismatch, as
// it does when the copy through buffers reads a file that is being changed.
// False when the file systems cannot copy between them, before anything was copied.
bool copyInKernel(int in, int out, std::int64_t expectedSize, const fs::path& source,
                  const fs::path& temporary, EVP_MD_CTX* context, SerialWorker& hasher) {
  constexpr std::size_t chunk = std::size_t{4} << 20;
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(chunk);
  const HasherSettled settled{hasher};
  off_t copied = 0;
  for (;;) {
    const ssize_t got = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
    if (got < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (copied == 0 &&
          (error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP))
        return false;
      throw FileError("write", temporary, error);
    }
    // Some file systems answer "nothing" for a file that has bytes.
    if (got == 0 && copied == 0 && expectedSize > 0) return false;
    if (got == 0) break;
    hasher.post([in, context, &buffer, &source, offset = copied, got] {
      for (ssize_t done = 0; done < got;) {
        const ssize_t read =
            ::pread(in, buffer.get(), static_cast<std::size_t>(got - done), offset + done);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) throw FileError("read", source, errno);
        // Cut short while copied: the digest, taken of fewer bytes, shows the copy as a mismatch.
        if (read == 0) return;
        EVP_DigestUpdate(context, buffer.get(), static_cast<std::size_t>(read));
        done += read;
      }
    });
    copied += got;
  }
  hasher.drain();
  return true;
}

// Copies `source` to the temporary name of `name` in the open folder `folder`, with the
// source's modification time. Returns the digest of the source's bytes, taken by `hasher`
// while the next bytes are copied. The copy stays under its temporary name until the run's
// flush has made it durable (see PendingCopies). `target` names the copy in messages.
std::string copyFile(const fs::path& source, int folder, const std::string& name,
                     const fs::path& target, const Attributes& sourceAttr, SerialWorker& hasher) {
  // The walk passed over links; one put in the file's place since is not followed either.
  FileDescriptor in{::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (in.fd < 0) {
    if (errno == ENOENT) throw Vanished("open", source, errno);
    throw FileError("open", source, errno);
  }
  ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const std::string temporaryLeaf = temporaryName(name);
  const fs::path temporary = target.parent_path() / temporaryLeaf;
  FileDescriptor out = createTemporary(folder, temporaryLeaf, temporary);
  const DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  try {
    if (!copyInKernel(in.fd, out.fd, sourceAttr.size, source, temporary, context.get(), hasher))
      copyThroughBuffers(in.fd, out.fd, source, temporary, context.get(), hasher);
    // Both times: FUSE drivers built on libfuse 2 (exfat-fuse, ntfs-3g) drop a change of the
    // modification time alone, and every later run would find the copy changed.
    const timespec times[2] = {sourceAttr.atime, sourceAttr.mtime};
    if (::futimens(out.fd, times) != 0) throw FileError("write", temporary, errno);
    // A head start for the flush that makes the copies durable: the drive writes this file
    // while the next ones are copied. Only a hint; the flush gives the guarantee and reports
    // failures.
    ::sync_file_range(out.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(std::exchange(out.fd, -1)) != 0) throw FileError("write", temporary, errno);
  } catch (...) {
    ::unlinkat(folder, temporaryLeaf.c_str(), 0);
    throw;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hex(digest, length);
}

// Copies written under their temporary names and not yet in place, by the folder that holds
// them. Flushing each file as it is written costs a journal commit per file; one syncfs of the
// destination's file system before the copies are renamed gives the same guarantee (no final
// name ever points at bytes that are not on the drive) for all of them at once. The folders are
// held open and known by device and inode, so a folder swapped for a link during the run is
// never followed when the copies are put in place. Both the open folders and the work a killed
// run would lose are bounded: past `maximumFolders` folders or `maximumBytes` the copies so far
// are settled early, each settling waiting first for `beforeSettle` (the read-back of the copies
// so far), so that no copy takes the place of the previous one before it has been proved.
class PendingCopies {
 public:
  static constexpr std::size_t maximumFolders = 256;
  static constexpr std::int64_t maximumBytes = std::int64_t{1} << 30;

  PendingCopies(fs::path destinationPath, std::function<void()> beforeSettle)
      : destinationPath_(std::move(destinationPath)), beforeSettle_(std::move(beforeSettle)) {}
  PendingCopies(const PendingCopies&) = delete;
  PendingCopies& operator=(const PendingCopies&) = delete;
  // A run that ends in an error leaves no temporary file behind.
  ~PendingCopies() {
    for (const auto& [identity, folder] : folders_)
      for (const auto& name : folder.names)
        ::unlinkat(folder.fd.fd, temporaryName(name).c_str(), 0);
  }

  // Records the copy of `name` (`size` bytes), under its temporary name in the open folder
  // `folder` at `relative` below the destination.
  void add(int folder, const fs::path& relative, const std::string& name, std::int64_t size) {
    struct stat info {};
    if (::fstat(folder, &info) != 0) throw FileError("open", destinationPath_ / relative, errno);
    const std::pair identity{info.st_dev, info.st_ino};
    auto found = folders_.find(identity);
    if (found == folders_.end()) {
      if (folders_.size() >= maximumFolders) settle();
      FileDescriptor held{::fcntl(folder, F_DUPFD_CLOEXEC, 0)};
      if (held.fd < 0) throw FileError("open", destinationPath_ / relative, errno);
      found = folders_.emplace(identity, Folder{std::move(held), relative, {}}).first;
    }
    found->second.names.push_back(name);
    bytes_ += size;
    if (bytes_ >= maximumBytes) settle();
  }

  // Makes every pending copy durable, puts it in place and makes the renames durable. Throws
  // on any failure: a copy that may not be on the drive must not pass for a backup.
  void settle() {
    if (folders_.empty()) return;
    beforeSettle_();
    // Once per file system: a folder below the destination may be another drive's mount point.
    std::set<dev_t> synced;
    bool eachFile = false;
    for (const auto& [identity, folder] : folders_) {
      if (!synced.insert(identity.first).second || ::syncfs(folder.fd.fd) == 0) continue;
      const int error = errno;
      // A kernel or sandbox without syncfs: flush the copies one by one instead.
      if (error != ENOSYS && error != EINVAL && error != EOPNOTSUPP && error != EPERM)
        throw FileError("write", destinationPath_ / folder.relative, error);
      eachFile = true;
    }
    if (eachFile) {
      for (const auto& [identity, folder] : folders_)
        for (const auto& name : folder.names) {
          const std::string temporary = temporaryName(name);
          const FileDescriptor file{
              ::openat(folder.fd.fd, temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
          if (file.fd < 0 || ::fsync(file.fd) != 0)
            throw FileError("write", destinationPath_ / folder.relative / temporary, errno);
        }
    }
    for (auto& [identity, folder] : folders_) {
      const fs::path shownAs = destinationPath_ / folder.relative;
      while (!folder.names.empty()) {
        const std::string& name = folder.names.back();
        // A rename replaces a link at `name` itself, never what it leads to.
        if (::renameat(folder.fd.fd, temporaryName(name).c_str(), folder.fd.fd, name.c_str()) != 0)
          throw FileError("replace", shownAs / name, errno);
        folder.names.pop_back();
      }
      syncFolder(folder.fd.fd, shownAs);
    }
    folders_.clear();
    bytes_ = 0;
  }

  // Makes the entries of the open folder `folder` durable. A file system that cannot flush a
  // folder on its own (EINVAL) writes its entries with the files.
  static void syncFolder(int folder, const fs::path& shownAs) {
    if (::fsync(folder) != 0 && errno != EINVAL) throw FileError("write", shownAs, errno);
  }

 private:
  struct Folder {
    FileDescriptor fd;
    fs::path relative;
    std::vector<std::string> names;
  };
  fs::path destinationPath_;
  std::function<void()> beforeSettle_;
  std::int64_t bytes_ = 0;
  std::map<std::pair<dev_t, ino_t>, Folder> folders_;
};

struct Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close_v2(db); }
};

class SnapshotError : public Error {
 public:
  using Error::Error;
};

void run(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw SnapshotError("Could not copy the index: " + text);
  }
}

// Writes a consistent snapshot of the live index to a temporary name in the open folder
// `folder` (whose path is `target`'s parent, made of no links) as a single rollback-journal
// file, checks it and renames it to `target`'s name. True when the check answered "ok"; a
// snapshot that fails its check is still put in place (it is the best copy there is) and
// reported as a mismatch. SQLite opens files by path, so both connections refuse any link on
// the way (SQLITE_OPEN_NOFOLLOW, which the VACUUM's own attachment of its output inherits).
// An index on a drive that takes no writes (`readOnly`) is read as the app reads it: a
// connection for writing cannot be opened there.
bool snapshotIndex(const fs::path& source, int folder, const fs::path& target,
                   std::optional<WriteRefusal> readOnly) {
  const std::string name = target.filename().string();
  const std::string temporaryLeaf = temporaryName(name);
  const fs::path temporary = target.parent_path() / temporaryLeaf;
  if (::unlinkat(folder, temporaryLeaf.c_str(), 0) != 0 && errno != ENOENT)
    throw FileError("create", temporary, errno);
  const auto discard = [&] { ::unlinkat(folder, temporaryLeaf.c_str(), 0); };
  if (readOnly) {
    try {
      SQLiteDatabase::openForReading(source.string(), *readOnly)
          ->execute("VACUUM INTO ?", {SQLiteDatabase::Value::text(temporary.string())});
    } catch (const std::exception& error) {
      discard();
      throw SnapshotError(std::string("Could not copy the index: ") + error.what());
    }
  } else {
    Connection reader;
    if (sqlite3_open_v2(source.c_str(), &reader.db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK)
      throw SnapshotError("Could not open the index: " + std::string(sqlite3_errmsg(reader.db)));
    sqlite3_busy_timeout(reader.db, 5000);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(reader.db, "VACUUM INTO ?1", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, temporary.c_str(), -1, SQLITE_TRANSIENT);
    const int result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE) {
      const std::string message = sqlite3_errmsg(reader.db);
      discard();
      throw SnapshotError("Could not copy the index: " + message);
    }
  }
  bool ok = false;
  {
    Connection copy;
    if (sqlite3_open_v2(temporary.c_str(), &copy.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK)
      throw SnapshotError("Could not open the copied index.");
    run(copy.db, "PRAGMA journal_mode=DELETE");
    sqlite3_stmt* statement = nullptr;
    std::vector<std::string> lines;
    if (sqlite3_prepare_v2(copy.db, "PRAGMA quick_check", -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW)
        if (auto text = sqlite3_column_text(statement, 0))
          lines.emplace_back(reinterpret_cast<const char*>(text));
    }
    sqlite3_finalize(statement);
    ok = lines == std::vector<std::string>{"ok"};
  }
  {
    FileDescriptor file{::openat(folder, temporaryLeaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0 || ::fsync(file.fd) != 0) throw FileError("write", temporary, errno);
  }
  if (::renameat(folder, temporaryLeaf.c_str(), folder, name.c_str()) != 0)
    throw FileError("replace", target, errno);
  return ok;
}

// What the read-back of the copies found so far, filled on the verifier's thread and taken
// into the report on the run's own; guarded by `lock_`.
class Proofs {
 public:
  void add(const std::string& relative, bool matches) {
    const std::lock_guard guard(lock_);
    if (matches)
      verified_ += 1;
    else
      mismatches_.push_back(relative);
  }

  void takeInto(BackupService::Report& report) {
    const std::lock_guard guard(lock_);
    report.filesVerified += std::exchange(verified_, 0);
    for (auto& relative : mismatches_) report.mismatches.push_back(std::move(relative));
    mismatches_.clear();
  }

 private:
  std::mutex lock_;
  int verified_ = 0;
  std::vector<std::string> mismatches_;
};

// Never copied as they are: staging's unfinished work, and the live index's journal files (the
// index travels as a snapshot).
bool isLeftOutAlways(const std::string& relative) {
  return relative.starts_with("staging/") || relative == std::string(indexRelative) + "-wal" ||
         relative == std::string(indexRelative) + "-shm";
}

// The library's regular files among the walk's `items`, with their sizes, but for those left
// out always. One that cannot be looked at is left for the copy to report.
std::vector<DriveFit::File> regularFiles(const fs::path& root,
                                         const std::vector<std::string>& items) {
  std::vector<DriveFit::File> files;
  for (const auto& relative : items) {
    if (isLeftOutAlways(relative)) continue;
    struct stat info {};
    if (::lstat((root / relative).c_str(), &info) == 0 && !S_ISREG(info.st_mode)) continue;
    files.push_back({relative, info.st_size});
  }
  return files;
}

std::string shortestDouble(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace

BackupService::BackupService(LibraryLayout layout, std::shared_ptr<IndexDatabase> database)
    : layout_(std::move(layout)), database_(std::move(database)) {}

std::string BackupService::vanished(const std::string& relative) {
  return relative + ": deleted from the library during the backup, so it was not copied.";
}

std::string BackupService::markerText(const fs::path& root, Instant now) {
  return "Larkspurhold library backup of " + root.string() + "\n" + formatISO8601(now) + "\n";
}

BackupService::Report BackupService::backup(const fs::path& destination, const Progress& progress,
                                            std::stop_token stop) const {
  Report report;
  const auto finish = [&](std::optional<std::string> error) {
    report.current.clear();
    report.finished = true;
    report.error = std::move(error);
    if (progress) progress(report);
    return report;
  };
  Proofs proofs;
  const auto tell = [&](const std::string& relative) {
    proofs.takeInto(report);
    report.current = relative;
    if (progress) progress(report);
  };
  std::set<fs::path> touchedFolders;  // relative to the destination
  bool cancelled = false;
  try {
    std::error_code error;
    const fs::path root = fs::canonical(layout_.root(), error);
    if (error) throw UserFacingError("Backup failed", libraryUnreadable);
    // Decide about the destination before anything is written: inside the library, every later
    // run would copy the earlier backup into itself until the drive is full.
    const fs::path target = fs::weakly_canonical(fs::absolute(destination), error);
    if (error) throw FileError("open", destination, error.value());
    const auto inside = target.lexically_relative(root);
    if (target == root || (!inside.empty() && *inside.begin() != ".."))
      throw UserFacingError("Backup failed", destinationInsideLibrary);

    fs::create_directories(target, error);
    if (error) throw FileError("create the folder", target, error.value());
    // A drive unplugged mid-run leaves its mount point behind; folders made again there would
    // take the rest of the copy onto another drive and pass for a whole backup. The folder is
    // known by its device and inode, and looked at again before each file and at the end.
    // Everything below the destination is reached from this open folder, never by a path.
    FileDescriptor top{::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (top.fd < 0) throw FileError("open", target, errno);
    struct stat targetInfo {};
    if (::fstat(top.fd, &targetInfo) != 0) throw FileError("open", target, errno);
    removeLeftovers(top.fd);
    const auto stillThere = [&] {
      struct stat now {};
      if (::stat(target.c_str(), &now) != 0 || now.st_dev != targetInfo.st_dev ||
          now.st_ino != targetInfo.st_ino)
        throw UserFacingError("Backup failed", destinationGone);
    };
    // What this drive keeps (its names, its clock, its largest file) is learnt from the drive
    // itself: its driver, not its file system, decides.
    const DriveCapabilities drive = DriveCapabilities::probe(target);
    const auto items = walk(root);
    // Decided before the first copy, so that no copy of a file takes the place of another's.
    const DriveFit fit = DriveFit::of(regularFiles(root, items), drive);
    report.problems = fit.problems;
    // The drive refused a file when it was written, though the probe did not foresee it (a name
    // that is not UTF-8, a FAT32 drive whose type could not be read, a file grown since): it
    // becomes a problem of its own and the run goes on.
    const auto refusedByDrive = [&](std::string problem, const std::string& relative) {
      stillThere();
      report.problems.push_back(std::move(problem));
      tell(relative);
    };
    // Declared after `proofs`, so that on an error their threads end before what their tasks
    // use goes.
    SerialWorker hasher(1);
    SerialWorker verifier(4);
    PendingCopies pending(target, [&verifier] { verifier.drain(); });

    for (const auto& relative : items) {
      if (stop.stop_requested()) {
        cancelled = true;
        break;
      }
      stillThere();
      if (isLeftOutAlways(relative) || fit.leftOut.contains(relative)) continue;
      const fs::path source = root / relative;
      struct stat info {};
      if (::lstat(source.c_str(), &info) != 0) {
        if (errno != ENOENT) throw FileError("read", source, errno);
        // Deleted, or the scratch file of some other work, since the walk: the library no longer
        // has it, which is no reason to give up the rest of the copy.
        report.problems.push_back(vanished(relative));
        tell(relative);
        continue;
      }
      if (!S_ISREG(info.st_mode)) continue;
      const Attributes sourceAttr = attributesOf(info);
      const fs::path copy = target / relative;
      const fs::path folderBelow = fs::path(relative).parent_path();
      const std::string name = fs::path(relative).filename().string();
      std::optional<FileDescriptor> folder;
      try {
        folder = openFolder(top.fd, folderBelow, copy.parent_path(), true);
      } catch (const NameRefused&) {
        refusedByDrive(DriveFit::nameRefused(relative, drive), relative);
        continue;
      }
      // Every folder on the way may have had an entry made.
      for (fs::path up = folderBelow; !up.empty(); up = up.parent_path()) touchedFolders.insert(up);

      if (relative == indexRelative) {
        const bool ok = snapshotIndex(source, folder->fd, copy, database_->readOnlyBecause());
        report.filesCopied += 1;
        if (const auto copied = attributes(folder->fd, name)) report.bytesCopied += copied->size;
        if (ok)
          report.filesVerified += 1;
        else
          report.mismatches.push_back(relative);
        tell(relative);
        continue;
      }

      const auto existing = attributes(folder->fd, name);
      if (existing && sameAttributes(*existing, sourceAttr, drive.timeStepNanoseconds)) {
        report.filesSkipped += 1;
        tell(relative);
        continue;
      }
      std::string sourceDigest;
      try {
        sourceDigest = copyFile(source, folder->fd, name, copy, sourceAttr, hasher);
      } catch (const NameRefused&) {
        refusedByDrive(DriveFit::nameRefused(relative, drive), relative);
        continue;
      } catch (const Vanished&) {
        report.problems.push_back(vanished(relative));
        tell(relative);
        continue;
      } catch (const FileError& failure) {
        if (failure.errorNumber() != EFBIG) throw;
        refusedByDrive(DriveFit::tooLarge(relative, drive), relative);
        continue;
      }
      report.filesCopied += 1;
      report.bytesCopied += sourceAttr.size;
      // The copy is read back from the destination: what proves it is what landed there, under
      // the temporary name it keeps until the flush. The read-back runs while the next file is
      // copied, and is handed over before the copy is handed to the flush, which waits for it.
      const std::string temporary = temporaryName(name);
      const fs::path readBackShownAs = copy.parent_path() / temporary;
      try {
        const auto readBack = std::make_shared<FileDescriptor>(
            ::openat(folder->fd, temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (readBack->fd < 0) throw FileError("open", readBackShownAs, errno);
        verifier.post([readBack, readBackShownAs, sourceDigest, relative, &proofs] {
          proofs.add(relative, digestOf(readBack->fd, readBackShownAs) == sourceDigest);
        });
      } catch (...) {
        ::unlinkat(folder->fd, temporary.c_str(), 0);
        throw;
      }
      pending.add(folder->fd, folderBelow, name, sourceAttr.size);
      tell(relative);
    }

    // Every copy is proved, or found not to match, before anything is put in place for good.
    verifier.drain();
    proofs.takeInto(report);
    stillThere();
    // The record below may only be written once everything copied is on the drive.
    pending.settle();
    for (const auto& relative : touchedFolders) {
      if (const auto folder = openFolder(top.fd, relative, target / relative, false))
        PendingCopies::syncFolder(folder->fd, target / relative);
    }
    PendingCopies::syncFolder(top.fd, target);
    try {
      AtomicFile::write(target / markerName,
                        markerText(layout_.root(), std::chrono::system_clock::now()));
    } catch (...) {
      cancelled = false;
      throw;
    }
    if (cancelled) return finish("Cancelled");
    // A backup that left files out is no whole copy of the library: the record, which the
    // readiness drill takes for one, stays as it was.
    if (report.mismatches.empty() && report.problems.empty()) {
      try {
        database_->set(shortestDouble(secondsSince1970(std::chrono::system_clock::now())),
                       "backup.lastDate");
        database_->set(target.string(), "backup.lastPath");
      } catch (const std::exception& error) {
        // A library whose drive takes no writes cannot keep the record; the copy is whole all
        // the same, and the library's banner says why nothing is saved.
        if (!writeRefusalOf(error)) throw;
      }
    }
    return finish(std::nullopt);
  } catch (const std::exception& error) {
    return finish(UserFacingError::from(error).message());
  }
}

BackupService::Verification BackupService::verify(const fs::path& backup, int limit) const {
  Verification result;
  const int effectiveLimit = limit >= 1 ? limit : 1;
  std::error_code error;
  const fs::path root = fs::canonical(layout_.root(), error);
  std::vector<std::string> items;
  try {
    if (error) throw UserFacingError("Verify failed", libraryUnreadable);
    items = walk(root);
  } catch (const std::exception&) {
    result.error = libraryUnreadable;
    return result;
  }
  // The files every backup to this drive leaves out, by the same rules and in the same words:
  // no copy of them is missing, and backing up again would not make one.
  const DriveFit fit = DriveFit::of(regularFiles(root, items), DriveCapabilities::probe(backup));
  result.leftOut = fit.problems;
  const auto digest = [](const fs::path& path) -> std::optional<std::string> {
    try {
      return Checksum::sha256File(path, digestReadSize);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  for (const auto& relative : items) {
    if (relative.starts_with("staging/") || relative.starts_with("index/") ||
        fit.leftOut.contains(relative))
      continue;
    const fs::path source = root / relative;
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const fs::path copy = backup / relative;
    if (!fs::exists(fs::symlink_status(copy, error))) {
      result.problems.push_back(relative + " (missing)");
      continue;
    }
    if (digest(source) != digest(copy)) result.problems.push_back(relative);
    if (++result.compared >= effectiveLimit) break;
  }
  return result;
}

std::optional<Instant> BackupService::lastBackupDate() const {
  std::optional<std::string> text;
  try {
    text = database_->string("backup.lastDate");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!text || text->empty()) return std::nullopt;
  double seconds = 0;
  const auto parsed = std::from_chars(text->data(), text->data() + text->size(), seconds);
  if (parsed.ec != std::errc() || parsed.ptr != text->data() + text->size()) return std::nullopt;
  return checkedInstantFromSeconds(seconds);
}

std::optional<std::string> BackupService::lastBackupPath() const {
  try {
    return database_->string("backup.lastPath");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool BackupService::isBackupDue(Instant now) const {
  const auto last = lastBackupDate();
  if (!last) return true;
  return std::chrono::duration<double>(now - *last).count() > dueInterval;
}

}  // namespace lh
