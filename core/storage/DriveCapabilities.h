#pragma once
// What the drive holding a folder can keep: hard and symbolic links, names that differ only in
// case, the names Windows refuses, files over a size, and modification times to the nanosecond.
//
// A library, or a backup, may sit on a USB stick or a disk formatted exFAT, FAT32 or NTFS, read
// through the kernel's own driver or through FUSE (exfat-fuse, fusefat, ntfs-3g). Each driver
// keeps its own rules, and the file-system type alone does not tell them: exFAT through FUSE
// keeps times to the second where the kernel keeps them to 10 ms. So probe() learns them by
// trying: it makes a scratch folder in the folder given, tries each operation on files inside
// it, reads back what the drive kept, and removes the scratch folder. Only the largest file
// size is taken from the file-system type and this process's own limit (RLIMIT_FSIZE), since
// trying it would write gigabytes.
//
// The scratch folder is ".larkspurhold-drive-probe-" and a UUID, locked (flock) while the probe
// works. A probe killed midway leaves it behind, so probe() first removes, from the folder
// given, every scratch folder of that name that no probe holds locked and that holds only what
// a probe makes there: regular files and links (a link is removed, never followed). A folder of
// that name holding anything else, or a link or file bearing it, is left as it is.
//
// Stateless; probe() may be called from any thread, blocks for a few file operations, and
// changes nothing in the folder beyond those scratch folders.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lh {

struct DriveCapabilities {
  // The file system's common name for messages ("FAT32", "exFAT", "NTFS", "ext4"); empty when
  // the type is not one the app knows by name.
  std::string fileSystemName;
  // A file may have a second name (link(2)).
  bool hardLinks = true;
  // A name may refer to another place (symlink(2)).
  bool symbolicLinks = true;
  // A rename may refuse to replace what is there (renameat2 with RENAME_NOREPLACE).
  bool exclusiveRename = true;
  // Two names that differ only in case are two files.
  bool caseSensitive = true;
  // Names holding ? " * < > | or a control character, or ending in a dot or a space, are kept
  // as given. False where the drive refuses them or keeps another name.
  bool anyName = true;
  // The largest file the drive (and this process) can write, in bytes; none when no limit
  // applies below what the app writes.
  std::optional<std::int64_t> largestFile;
  // The step in which the drive keeps modification times, in nanoseconds (1 on ext4, 100 on
  // NTFS, 10 ms on exFAT through the kernel, 1 s through exfat-fuse, 2 s on FAT).
  std::int64_t timeStepNanoseconds = 1;

  // What the drive holding `folder` can keep, learnt as the header says. A folder that cannot
  // be written to (a read-only drive, a missing folder) gives what the file-system type alone
  // tells, the rest as on ext4: nothing is refused that the drive has not refused.
  static DriveCapabilities probe(const std::filesystem::path& folder);

  // What the file-system type and this process's limit alone tell, without writing anything:
  // the name and the largest file, the rest as on ext4. Cheap enough to name the drive in the
  // message for a refusal the moment it happens.
  static DriveCapabilities fromType(const std::filesystem::path& folder);

  friend bool operator==(const DriveCapabilities&, const DriveCapabilities&) = default;
};

// FAT32's largest file: 4 GiB less one byte.
inline constexpr std::int64_t fat32LargestFile = 4'294'967'295;

}  // namespace lh
