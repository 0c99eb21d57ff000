#include "core/maps/MapRangeReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/storage/FileError.h"

namespace lh {
namespace fs = std::filesystem;

namespace {

// Enough for the world map and the regions a page shows at once; a page that reads more
// files than this reopens the oldest.
constexpr std::size_t keptFiles = 4;

}  // namespace

MapRangeReader::MapRangeReader(fs::path mapsFolder) : folder_((mapsFolder / "").string()) {
  open_.reserve(keptFiles);
}

MapRangeReader::~MapRangeReader() { closeFiles(); }

void MapRangeReader::closeFiles() {
  for (const auto& file : open_) ::close(file.fd);
  open_.clear();
}

std::variant<MapRangeReader::Located, MapRangeReader::RangeRefusal> MapRangeReader::locate(
    std::string_view name, std::uint64_t offset, std::uint64_t length) {
  if (!MapsService::isPlainName(name)) return RangeRefusal::noSuchMap;
  // The page's length is a request, not a promise: the buffer is sized before a byte is read.
  if (length > MapsService::maxRangeBytes) return RangeRefusal::tooLong;
  path_.assign(folder_).append(name);
  auto kept = std::find_if(open_.begin(), open_.end(), [&](const OpenFile& file) { return file.name == name; });
  // What the name leads to now: no link is followed, and only a regular file counts.
  struct stat info{};
  const bool found = ::lstat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  if (kept != open_.end() && (!found || kept->device != info.st_dev || kept->inode != info.st_ino)) {
    ::close(kept->fd);
    open_.erase(kept);
    kept = open_.end();
  }
  if (!found) return RangeRefusal::noSuchMap;
  if (kept == open_.end()) {
    std::string keptName(name);
    // Non-blocking, so that a FIFO put in place since the look above cannot hang the caller.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return RangeRefusal::noSuchMap;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return RangeRefusal::noSuchMap;
    }
    if (open_.size() == keptFiles) {
      ::close(open_.back().fd);
      open_.pop_back();
    }
    open_.insert(open_.begin(), OpenFile{std::move(keptName), fd, info.st_dev, info.st_ino});
  } else {
    std::rotate(open_.begin(), kept, kept + 1);
  }
  // The size is the file's as it stands now, seen through its name or its new descriptor.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (offset >= size) return RangeRefusal::pastTheEnd;
  return Located{open_.front().fd, static_cast<std::size_t>(std::min(length, size - offset))};
}

std::size_t MapRangeReader::readInto(int fd, void* into, std::size_t count, std::uint64_t offset) {
  auto* bytes = static_cast<char*>(into);
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t n = ::pread(fd, bytes + filled, count - filled, static_cast<off_t>(offset + filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      // A file that failed once is opened afresh next time.
      closeFiles();
      throw FileError("read", fs::path(path_), saved);
    }
    if (n == 0) break;  // the file shrank since its size was taken
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

}  // namespace lh
