#include "core/reference/ZimValidator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <span>

#include "core/storage/ByteReaders.h"

namespace lh::ZimValidator {
namespace {

constexpr std::size_t headerSize = 80;
constexpr std::uint32_t magicNumber = 0x044D495A;  // "ZIM" followed by 0x04
constexpr std::uint64_t noTitleIndex = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t checksumSize = 16;

struct Table {
  const char* name;
  std::size_t offset;
};
constexpr std::array<Table, 3> tables = {
    {{"path index", 32}, {"cluster index", 48}, {"MIME list", 56}}};
constexpr Table titleIndex = {"title index", 40};

// Opens only regular files and closes the descriptor on every path; an error while closing
// changes nothing.
class File {
 public:
  // Opening does not wait: without O_NONBLOCK a FIFO named like a book would block the open
  // until a writer came, holding up the library's start for ever. A FIFO, a folder, a device
  // or a socket is then refused as not openable before anything is read from it.
  explicit File(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
    struct stat info {};
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
      isRegular_ = true;
      size_ = static_cast<std::uint64_t>(info.st_size);
      // A regular file reads the same either way; plain blocking reads leave no EAGAIN to
      // handle on file systems that honour the flag.
      if (const int flags = ::fcntl(fd_, F_GETFL); flags >= 0) {
        ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
      }
    }
  }
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Open, and a regular file.
  bool isOpen() const { return isRegular_; }

  std::uint64_t size() const { return size_; }

  // Reads up to bytes.size() bytes from the start; the number read, or none on a read error.
  std::optional<std::size_t> readStart(std::span<std::uint8_t> bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

 private:
  int fd_;
  bool isRegular_ = false;
  std::uint64_t size_ = 0;
};

std::string pastTheEnd(const char* table) {
  return std::string(table) + " points past the end of the file (truncated download?)";
}

}  // namespace

Verdict validate(const std::filesystem::path& path) {
  const File file(path);
  if (!file.isOpen()) return Verdict::damaged("cannot be opened");

  const std::uint64_t size = file.size();
  if (size <= headerSize) return Verdict::damaged("file is empty or truncated");

  std::array<std::uint8_t, headerSize> header{};
  const auto read = file.readStart(header);
  if (!read || *read < headerSize) return Verdict::damaged("header could not be read");

  if (uint32LE(header, 0) != magicNumber) {
    return Verdict::damaged("not a ZIM file (bad magic number)");
  }
  if (uint32LE(header, 24) == 0 || uint32LE(header, 28) == 0) {
    return Verdict::damaged("header reports no articles");
  }
  for (const auto& table : tables) {
    if (uint64LE(header, table.offset) >= size) return Verdict::damaged(pastTheEnd(table.name));
  }
  const std::uint64_t titles = uint64LE(header, titleIndex.offset);
  if (titles != noTitleIndex && titles >= size) {
    return Verdict::damaged(pastTheEnd(titleIndex.name));
  }
  const std::uint64_t checksum = uint64LE(header, 72);
  if (checksum > std::numeric_limits<std::uint64_t>::max() - checksumSize ||
      checksum + checksumSize != size) {
    return Verdict::damaged("checksum block missing — the file is truncated or was changed");
  }
  return Verdict::ok();
}

std::optional<std::string> rejectedFilePath(std::string_view output) {
  constexpr std::string_view phrase = "Unable to add the ZIM file '";
  const auto start = output.find(phrase);
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view rest = output.substr(start + phrase.size());
  const auto quote = rest.find('\'');
  if (quote == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(0, quote));
}

}  // namespace lh::ZimValidator
