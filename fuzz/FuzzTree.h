// Helpers the fuzz targets share to build a described tree of files, folders and links in a
// private folder without ever following a link they made, and to read it back.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace lh::fuzz {

inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// In memory where the machine has a place for it: each run builds and removes a tree, and a
// backup flushes every file it writes, which costs nothing there.
inline std::filesystem::path inMemory() {
  if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

// Makes the missing folders on the way to `relative` below `root` and tells whether nothing is
// at `relative` yet, never following a link: what the input describes is built inside `root`
// only, whatever links it made before.
inline bool makeWay(const std::filesystem::path& root, const std::filesystem::path& relative) {
  std::filesystem::path at = root;
  for (auto part = relative.begin(); part != relative.end(); ++part) {
    at /= *part;
    const bool last = std::next(part) == relative.end();
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) {
      if (last) return true;
      if (::mkdir(at.c_str(), 0755) != 0) return false;
    } else if (last || !S_ISDIR(info.st_mode)) {
      return false;
    }
  }
  return false;
}

// A new file, folder or link at `relative` below `root`, when its way there holds no link and
// nothing is there yet.
inline void putFile(const std::filesystem::path& root, const std::filesystem::path& relative,
                    const std::string& contents) {
  if (!makeWay(root, relative)) return;
  const int fd = ::open((root / relative).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  require(::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size()),
          "a file can be written");
  ::close(fd);
}
inline void putFolder(const std::filesystem::path& root, const std::filesystem::path& relative) {
  if (makeWay(root, relative)) ::mkdir((root / relative).c_str(), 0755);
}
inline void putLink(const std::filesystem::path& root, const std::filesystem::path& relative,
                    const std::filesystem::path& target) {
  if (makeWay(root, relative)) ::symlink(target.c_str(), (root / relative).c_str());
}

inline std::string readFile(const std::filesystem::path& file) {
  std::ostringstream text;
  text << std::ifstream(file, std::ios::binary).rdbuf();
  return text.str();
}

}  // namespace lh::fuzz
