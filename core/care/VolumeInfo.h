#pragma once
// Questions about the volume (mounted file system) that holds a folder, answered from statfs and
// /proc/self/mountinfo: whether it is local, its name, whether it can be ejected, its mount
// point. Every lookup that fails (the folder is gone, the drive was unplugged) gives no answer;
// nothing here throws or keeps state. Callable from any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lh {

namespace VolumeInfo {

// One line of a mountinfo text.
struct Mount {
  std::string device;  // "major:minor"
  std::filesystem::path mountPoint;
  std::string fileSystemType;
  std::string source;
  bool operator==(const Mount&) const = default;
};

// The mounts of a /proc/self/mountinfo text, in its order; octal escapes ("\040") undone,
// malformed lines skipped.
std::vector<Mount> parseMountInfo(std::string_view text);
// The mount that holds `path` (an absolute path with links resolved): the last listed mount whose
// mount point is the longest one containing the path.
std::optional<Mount> mountFor(const std::vector<Mount>& mounts, const std::filesystem::path& path);
// False for the network file systems (nfs, nfs4, cifs, smb3, smbfs, fuse.sshfs, 9p, ceph,
// glusterfs); true for any other type.
bool isLocalType(std::string_view fileSystemType);

std::optional<bool> isLocal(const std::filesystem::path& url);
// The file-system label (from /dev/disk/by-label), else the mount point's last component ("/"
// for the root file system).
std::optional<std::string> volumeName(const std::filesystem::path& url);
// The block device (or its parent disk) reports itself removable.
std::optional<bool> isEjectable(const std::filesystem::path& url);
// The mount point.
std::optional<std::filesystem::path> volumeURL(const std::filesystem::path& url);
bool fileExists(const std::filesystem::path& url);

}  // namespace VolumeInfo

}  // namespace lh
