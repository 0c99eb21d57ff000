#include "core/storage/DriveCapabilities.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "core/storage/Descriptor.h"
#include "core/storage/UUID.h"

namespace lh {

namespace {

namespace fs = std::filesystem;

constexpr long fuseMagic = 0x65735546;

// The names the kernel's drivers go by, from statfs.
std::string nameOfKernelType(long type) {
  switch (static_cast<unsigned long>(type)) {
    case 0xEF53UL:
      return "ext4";
    case 0x4d44UL:
      return "FAT32";
    case 0x2011BAB0UL:
      return "exFAT";
    case 0x5346544eUL:
    case 0x7366746eUL:
      return "NTFS";
    case 0x9123683EUL:
      return "Btrfs";
    case 0x58465342UL:
      return "XFS";
    default:
      return "";
  }
}

// The type and source mountinfo give the FUSE mount with device `device` ("fuse.exfat",
// "fuseblk" and "/dev/sdb1"); empty when it is not listed.
std::pair<std::string, std::string> fuseMountOf(dev_t device) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    fields >> id >> parent >> numbers;
    if (numbers != wanted) continue;
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream rest(line.substr(dash + 3));
    std::string type, source;
    rest >> type >> source;
    return {type, source};
  }
  return {};
}

// The file system a block device holds, from the names its boot sector carries; empty when the
// device cannot be read (only root and the disk group may) or holds none of them.
std::string nameOnBootSector(const std::string& source) {
  std::ifstream device(source, std::ios::binary);
  std::array<char, 90> sector{};
  if (!device.read(sector.data(), sector.size())) return "";
  const std::string_view oem(sector.data() + 3, 8);
  if (oem == "EXFAT   ") return "exFAT";
  if (oem == "NTFS    ") return "NTFS";
  if (std::string_view(sector.data() + 82, 8) == "FAT32   ") return "FAT32";
  return "";
}

std::string nameOfFuseMount(const std::string& type, const std::string& source) {
  if (type.find("exfat") != std::string::npos) return "exFAT";
  if (type.find("ntfs") != std::string::npos) return "NTFS";
  if (type.find("fat") != std::string::npos) return "FAT32";
  // exfat-fuse and ntfs-3g mount a block device as "fuseblk", which names no file system.
  if (type == "fuseblk") return nameOnBootSector(source);
  return "";
}

void learnFromType(const fs::path& folder, DriveCapabilities& drive) {
  struct statfs volume {};
  if (::statfs(folder.c_str(), &volume) != 0) return;
  if (volume.f_type == fuseMagic) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) {
      const auto [type, source] = fuseMountOf(status.st_dev);
      drive.fileSystemName = nameOfFuseMount(type, source);
    }
  } else {
    drive.fileSystemName = nameOfKernelType(volume.f_type);
  }
  if (drive.fileSystemName == "FAT32") drive.largestFile = fat32LargestFile;
}

// A limit this process was started with caps its files as a drive's would.
void learnFromProcessLimit(DriveCapabilities& drive) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  const auto cap = static_cast<std::int64_t>(limit.rlim_cur);
  drive.largestFile = drive.largestFile ? std::min(*drive.largestFile, cap) : cap;
}

bool createFile(int folder, const std::string& name) {
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool exists(int folder, const std::string& name) {
  struct stat status {};
  return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

std::set<std::string> namesIn(int folder) {
  std::set<std::string> names;
  const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return names;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return names;
  }
  while (const dirent* item = ::readdir(listing)) {
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace(name);
  }
  ::closedir(listing);
  return names;
}

// The names Windows refuses, each tried on its own: a driver may refuse some and rewrite
// others ("name." kept as "name").
bool keepsAnyName(int folder) {
  static const std::array<std::string, 9> names = {"n?", "n\"",   "n*", "n<", "n>",
                                                   "n|", "n\x01", "n.", "n "};
  bool created = true;
  for (const auto& name : names) created = createFile(folder, name) && created;
  if (!created) return false;
  const auto listed = namesIn(folder);
  return std::all_of(names.begin(), names.end(),
                     [&](const std::string& name) { return listed.count(name) == 1; });
}

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The smallest step in which `written` could have been kept as `kept`.
std::int64_t stepBetween(std::int64_t written, std::int64_t kept) {
  static constexpr std::array<std::int64_t, 7> steps = {
      1, 100, 1'000, 1'000'000, 10'000'000, 1'000'000'000, 2'000'000'000};
  const std::int64_t distance = written > kept ? written - kept : kept - written;
  for (const auto step : steps) {
    if (distance < step) return step;
  }
  return steps.back();
}

// Writes modification times the coarse clocks keep apart and reads back what was kept. An odd
// second with no fraction tells two-second clocks that round to the nearest from one-second
// ones; the fractions tell the finer steps.
std::int64_t timeStepOf(int folder) {
  const std::string name = "t";
  if (!createFile(folder, name)) return 1;
  static constexpr std::array<timespec, 3> samples = {
      timespec{1'700'000'001, 0}, timespec{1'700'000'001, 1}, timespec{1'700'000'001, 987'654'321}};
  std::int64_t step = 1;
  for (const auto& sample : samples) {
    // Both times: FUSE drivers built on libfuse 2 (exfat-fuse, ntfs-3g) drop a change of the
    // modification time alone.
    const timespec times[2] = {sample, sample};
    struct stat status {};
    if (::utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    step = std::max(step, stepBetween(nanoseconds(sample), nanoseconds(status.st_mtim)));
  }
  return step;
}

void tryEverything(int folder, DriveCapabilities& drive) {
  if (!createFile(folder, "a")) return;
  drive.hardLinks = ::linkat(folder, "a", folder, "b", 0) == 0;
  drive.symbolicLinks = ::symlinkat("a", folder, "s") == 0;
  drive.exclusiveRename = ::renameat2(folder, "a", folder, "r", RENAME_NOREPLACE) == 0;
  if (createFile(folder, "Case")) drive.caseSensitive = !exists(folder, "cASE");
  drive.anyName = keepsAnyName(folder);
  drive.timeStepNanoseconds = timeStepOf(folder);
}

constexpr std::string_view scratchPrefix = ".larkspurhold-drive-probe-";

// The prefix followed by a UUID (hex digits of either case, in groups of 8-4-4-4-12): the name
// probe() gives its scratch folder, and no name of the user's.
bool isScratchName(std::string_view name) {
  if (!name.starts_with(scratchPrefix)) return false;
  const std::string_view uuid = name.substr(scratchPrefix.size());
  if (uuid.size() != 36) return false;
  for (std::size_t at = 0; at < uuid.size(); ++at) {
    const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
    if (dash != (uuid[at] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(uuid[at]))) return false;
  }
  return true;
}

// Opens the scratch folder `name` in `parent` and takes its lock, which a probe holds while it
// works: none when it is not a folder (a link is not followed) or another probe holds it. A
// drive that keeps no locks at all (`ownFolder`) still lets a probe work in its own folder;
// only abandoned folders need the lock to be told apart.
Descriptor lockedScratch(int parent, const std::string& name, bool ownFolder = false) {
  Descriptor folder(
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return {};
  if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
    const bool noLocks = errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS;
    if (!(ownFolder && noLocks)) return {};
  }
  return folder;
}

// Whether the folder holds nothing but the regular files and links a probe makes.
bool holdsOnlyFilesAndLinks(int folder) {
  const auto names = namesIn(folder);
  return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
    struct stat status {};
    return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode));
  });
}

// Removes the files and links in a scratch folder (a link is removed, never followed), then
// the folder.
void removeScratch(int parent, const std::string& name, Descriptor folder) {
  for (const auto& entry : namesIn(folder.get())) ::unlinkat(folder.get(), entry.c_str(), 0);
  folder.reset();
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// A probe killed midway leaves its scratch folder behind; the lock a probe holds tells one at
// work from one abandoned. A folder of that name holding anything a probe does not make is
// not one of its own, and stays as it is.
void removeAbandonedScratch(int parent) {
  for (const auto& name : namesIn(parent)) {
    if (!isScratchName(name)) continue;
    Descriptor folder = lockedScratch(parent, name);
    if (folder && holdsOnlyFilesAndLinks(folder.get())) {
      removeScratch(parent, name, std::move(folder));
    }
  }
}

}  // namespace

DriveCapabilities DriveCapabilities::fromType(const fs::path& folder) {
  DriveCapabilities drive;
  learnFromType(folder, drive);
  learnFromProcessLimit(drive);
  return drive;
}

DriveCapabilities DriveCapabilities::probe(const fs::path& folder) {
  DriveCapabilities drive = fromType(folder);
  Descriptor parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return drive;
  removeAbandonedScratch(parent.get());
  const std::string scratch = std::string(scratchPrefix) + newUUIDString();
  if (::mkdirat(parent.get(), scratch.c_str(), 0700) != 0) return drive;
  Descriptor inside = lockedScratch(parent.get(), scratch, true);
  if (!inside) {
    ::unlinkat(parent.get(), scratch.c_str(), AT_REMOVEDIR);
    return drive;
  }
  tryEverything(inside.get(), drive);
  removeScratch(parent.get(), scratch, std::move(inside));
  return drive;
}

}  // namespace lh
