/*
 * Answers questions about a folder's volume by finding the mount that holds it. The path is
 * resolved first, then compared as text with the mount points parsed from /proc/self/mountinfo.
 * The mount found supplies the type, source, device number or mount point that the public
 * functions work from. The table is read again for each lookup, so no result outlives a change of
 * mounts.
 */
#include "core/care/VolumeInfo.h"

#include <sys/statfs.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace lh::VolumeInfo {

namespace fs = std::filesystem;

namespace {

// Turns a backslash and three octal digits into one byte: "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a
// space. An incomplete or non-octal sequence is copied unchanged.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    if (text[i] == '\\' && i + 3 < text.size()) {
      if (isOctal(text[i + 1]) && isOctal(text[i + 2]) && isOctal(text[i + 3])) {
        out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                 (text[i + 3] - '0'));
        // Skips the three digits; the loop's own increment passes the backslash.
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::optional<std::string> readFile(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The resolved path of an existing item, or nothing (also when statfs cannot ask its volume).
std::optional<fs::path> resolved(const fs::path& url) {
  struct statfs info {};
  if (::statfs(url.c_str(), &info) != 0) return std::nullopt;
  std::error_code error;
  auto path = fs::canonical(url, error);
  if (error) return std::nullopt;
  return path;
}

// The path must be resolved before mountFor, which compares text only and would place a symbolic
// link on the volume holding the link instead of its target's.
std::optional<Mount> lookup(const fs::path& url) {
  const auto path = resolved(url);
  if (!path) return std::nullopt;
  const auto text = readFile("/proc/self/mountinfo");
  if (!text) return std::nullopt;
  return mountFor(parseMountInfo(*text), *path);
}

}  // namespace

std::vector<Mount> parseMountInfo(std::string_view text) {
  std::vector<Mount> mounts;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    std::string part;
    while (fields >> part) parts.push_back(part);
    // id parent major:minor root mountpoint options [optional…] - type source superoptions
    std::size_t dash = 6;
    while (dash < parts.size() && parts[dash] != "-") ++dash;
    // Optional fields vary in number, so the type and source are located from the "-". With one
    // optional field, the dash is at index 7, the type at 8 and the source at 9. A line without a
    // dash, or with fewer than two fields after it, is skipped.
    if (parts.size() < 7 || dash + 2 >= parts.size()) continue;
    Mount mount;
    mount.device = parts[2];
    // Unescaping must follow the split at blanks, or a mount point containing a space would break
    // into two fields.
    mount.mountPoint = unescape(parts[4]);
    mount.fileSystemType = unescape(parts[dash + 1]);
    mount.source = unescape(parts[dash + 2]);
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

std::optional<Mount> mountFor(const std::vector<Mount>& mounts, const fs::path& path) {
  std::optional<Mount> best;
  std::size_t bestLength = 0;
  const std::string full = path.lexically_normal().string();
  for (const auto& mount : mounts) {
    std::string point = mount.mountPoint.string();
    // The "/" check after the prefix keeps "/mnt/usb" from claiming "/mnt/usb2/a". The root is
    // tested separately because its own slash already ends the prefix.
    const bool contains =
        point == "/" || full == point ||
        (full.size() > point.size() && full.compare(0, point.size(), point) == 0 &&
         full[point.size()] == '/');
    if (!contains) continue;
    // Equal lengths: the later mount hides the earlier one.
    if (!best || point.size() >= bestLength) {
      best = mount;
      bestLength = point.size();
    }
  }
  return best;
}

bool isLocalType(std::string_view type) {
  for (std::string_view network :
       {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p", "ceph", "glusterfs"})
    if (type == network) return false;
  return true;
}

std::optional<bool> isLocal(const fs::path& url) {
  const auto mount = lookup(url);
  if (!mount) return std::nullopt;
  return isLocalType(mount->fileSystemType);
}

std::optional<std::string> volumeName(const fs::path& url) {
  const auto mount = lookup(url);
  if (!mount) return std::nullopt;
  std::error_code error;
  if (mount->source.starts_with("/dev/")) {
    // Both the source and the label entries are resolved, so different links to one device compare
    // equal.
    const auto device = fs::canonical(mount->source, error);
    if (!error) {
      for (fs::directory_iterator it("/dev/disk/by-label", error), end; !error && it != end;
           it.increment(error)) {
        // A separate error code lets a broken label link be passed over without ending the loop,
        // which stops on `error`.
        std::error_code linkError;
        if (fs::canonical(it->path(), linkError) == device && !linkError)
          return unescape(it->path().filename().string());  // udev escapes spaces as \x20
      }
    }
  }
  const auto name = mount->mountPoint.filename().string();
  return name.empty() ? mount->mountPoint.string() : name;
}

std::optional<bool> isEjectable(const fs::path& url) {
  const auto mount = lookup(url);
  if (!mount) return std::nullopt;
  const fs::path block = fs::path("/sys/dev/block") / mount->device;
  std::error_code error;
  const auto device = fs::canonical(block, error);
  // A mount with no block device entry in sysfs, such as tmpfs, counts as not ejectable, while a
  // failed lookup above gives no answer.
  if (error) return false;
  // A partition's sysfs folder lies inside its disk's, and the disk holds the "removable" file.
  // The first such file that can be read decides.
  for (const auto& folder : {device, device.parent_path()}) {
    if (const auto text = readFile(folder / "removable")) return text->starts_with("1");
  }
  return false;
}

std::optional<fs::path> volumeURL(const fs::path& url) {
  const auto mount = lookup(url);
  if (!mount) return std::nullopt;
  return mount->mountPoint;
}

bool fileExists(const fs::path& url) {
  // symlink_status does not follow the final link, so a dangling symbolic link still counts as
  // existing.
  std::error_code error;
  return fs::exists(fs::symlink_status(url, error)) && !error;
}

}  // namespace lh::VolumeInfo
