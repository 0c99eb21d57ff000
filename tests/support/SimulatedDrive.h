#pragma once
// A TEST DOUBLE of a drive formatted exFAT, FAT32 or NTFS, for machines where none can be
// mounted: the C library's file calls of this test program are interposed, and below one folder
// the test names they refuse what such a drive refuses, with the error numbers exfat-fuse gives.
// Everywhere else, and for every refusal the test has not turned on, the calls go through to the
// C library unchanged.
//
//   TEST(Suite, Name) {
//     TempDir folder;
//     const SimulatedDrive drive(folder.path(), {.hardLinks = true, .names = true});
//     ... below folder.path(), link() fails with EPERM and "a?" cannot be created ...
//   }
//
// The refusals, each off unless the test turns it on:
// - hardLinks: link, linkat give EPERM.
// - symbolicLinks: symlink, symlinkat give ENOSYS.
// - exclusiveRename: renameat2 with any flag (RENAME_NOREPLACE among them) gives EINVAL.
// - names: a name holding ? " * < > | or a control character gives ENOENT, whatever the call.
// - caseFolded: names that differ only in ASCII case name one file; a name is kept as it was
//   first created (lookups, creations, renames and removals find the existing spelling).
// - modes: file modes cannot be set (chmod, fchmod, fchmodat give ENOSYS), as fusefat keeps
//   none.
// - largestFile: files are capped at that many bytes through this process's own RLIMIT_FSIZE,
//   with SIGXFSZ ignored so a write past the cap fails with EFBIG, as FAT32 caps files at 4 GiB
//   less one byte. The limit holds for every file the process writes, not only below the folder.
// - timeStep: modification and access times set below the folder (utimensat, futimens) are
//   kept only to that many nanoseconds, cut down to the step, as FAT keeps them to 2 s and
//   exfat-fuse to 1 s.
// - refusedWrites: the drive takes no writes, failing with that error number: ENOSPC as a full
//   drive, EROFS as a read-only one. Making a file, mkdir, link, symlink, truncate and setting
//   times fail on both. A read-only drive also refuses opening a file for writing, a check for
//   writing (access with W_OK), removals and renames; a full one takes those (they free room,
//   or need none). Reads go through. write(2) is never refused, so a write into a file that
//   is already there goes through: the double cannot fill the last block of a file, and a
//   database on it still takes writes on a "full" drive (the real full drive of the storage
//   and app shell tests does refuse them).
//
// Beside the refusals it can hold the creation of chosen files (holdCreationsOf), as a drive
// too slow to go on would.
//
// The calls interposed: open, openat, creat (with their 64 and fortified forms), fopen, write,
// mkdir, mkdirat, rename, renameat, renameat2, link, linkat, symlink, symlinkat, unlink, unlinkat,
// rmdir, the stat family (stat, lstat, fstatat, statx), access, faccessat, opendir, truncate,
// utimensat, futimens, chmod, fchmod and fchmodat: what this code base and libstdc++'s
// std::filesystem call. A call made inside the C library itself (fopen opening its file, say) is
// not seen.
//
// The interposed functions are defined in the test program itself (tests/support/
// SimulatedDrive.cpp is compiled into the drive tests' program only, which exports them), and
// reach the real ones through dlsym(RTLD_NEXT). One simulated drive at a time per process; it
// ends with the object.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lh::test {

struct SimulatedRefusals {
  bool hardLinks = false;
  bool symbolicLinks = false;
  bool exclusiveRename = false;
  bool names = false;
  bool caseFolded = false;
  bool modes = false;
  std::optional<std::int64_t> largestFile{};
  std::optional<std::int64_t> timeStepNanoseconds{};
  std::optional<int> refusedWrites{};
};

class SimulatedDrive {
 public:
  // Starts refusing below `folder`, which must exist. Throws std::logic_error when another
  // simulated drive is active.
  SimulatedDrive(const std::filesystem::path& folder, SimulatedRefusals refusals);
  ~SimulatedDrive();
  SimulatedDrive(const SimulatedDrive&) = delete;

  // Kills this process with SIGKILL when a rename (rename, renameat, renameat2) is about to put
  // something at `place`, a path below the folder: a kill between two steps of an operation,
  // for a test that runs the operation in a child (EXPECT_EXIT) and looks at what it left.
  void killBeforeRenameOnto(const std::filesystem::path& place);

  // Kills this process with SIGKILL after a write (write) has taken a file below the folder
  // whose name begins with `prefix` to `bytes` bytes or more: a kill in the middle of a copy,
  // for a test that runs it in a child (EXPECT_EXIT) and looks at what it left.
  void killAfterWriting(const std::string& prefix, std::int64_t bytes);

  // Holds each call (of the open family) that creates a file below the folder whose name begins
  // with `prefix`, once it has created the file, until releaseHeld(): a copy that has begun and
  // goes no further, as one from a slow stick does. waitUntilHeld tells, within `deadline`,
  // whether a call is held. The object's end releases what it holds.
  void holdCreationsOf(const std::string& prefix);
  bool waitUntilHeld(std::chrono::milliseconds deadline);
  void releaseHeld();
  SimulatedDrive& operator=(const SimulatedDrive&) = delete;

 private:
  std::optional<std::int64_t> previousLimit_;
};

}  // namespace lh::test
