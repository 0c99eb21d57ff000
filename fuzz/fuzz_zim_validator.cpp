// Writes arbitrary bytes to a temporary file and checks its ZIM header. Beyond not crashing or
// reading out of bounds, it checks that the verdict is the one the header's fields call for,
// worked out here from the bytes on their own: the first failed test in order, with its own
// reason, and ok only when every test passes; and that a second check gives the same verdict.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "core/reference/ZimValidator.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

std::uint64_t littleEndian(const std::uint8_t* bytes, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return value;
}

std::string pastTheEnd(const char* table) {
  return std::string(table) + " points past the end of the file (truncated download?)";
}

lh::ZimValidator::Verdict expectedVerdict(const std::uint8_t* data, std::size_t size) {
  using lh::ZimValidator::Verdict;
  if (size <= 80) return Verdict::damaged("file is empty or truncated");
  if (littleEndian(data, 4) != 0x044D495A) {
    return Verdict::damaged("not a ZIM file (bad magic number)");
  }
  if (littleEndian(data + 24, 4) == 0 || littleEndian(data + 28, 4) == 0) {
    return Verdict::damaged("header reports no articles");
  }
  const struct {
    const char* name;
    std::size_t offset;
  } tables[] = {{"path index", 32}, {"cluster index", 48}, {"MIME list", 56}};
  for (const auto& table : tables) {
    if (littleEndian(data + table.offset, 8) >= size)
      return Verdict::damaged(pastTheEnd(table.name));
  }
  const std::uint64_t titles = littleEndian(data + 40, 8);
  if (titles != std::numeric_limits<std::uint64_t>::max() && titles >= size) {
    return Verdict::damaged(pastTheEnd("title index"));
  }
  const std::uint64_t checksum = littleEndian(data + 72, 8);
  // Compared without adding, so a position near the largest value cannot wrap round.
  if (size < 16 || checksum != size - 16) {
    return Verdict::damaged("checksum block missing — the file is truncated or was changed");
  }
  return Verdict::ok();
}

// One file for the whole run, rewritten for each input and removed at exit.
class ScratchFile {
 public:
  ScratchFile() {
    path_ = std::filesystem::temp_directory_path() /
            ("fuzz_zim_validator-" + std::to_string(::getpid()) + ".zim");
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    require(fd_ >= 0, "the scratch file can be created");
  }
  ~ScratchFile() {
    ::close(fd_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  const std::filesystem::path& write(const std::uint8_t* data, std::size_t size) {
    require(::ftruncate(fd_, 0) == 0, "the scratch file can be emptied");
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      require(n > 0, "the scratch file can be written");
      done += static_cast<std::size_t>(n);
    }
    return path_;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ScratchFile scratch;
  const auto& file = scratch.write(data, size);
  const auto verdict = lh::ZimValidator::validate(file);
  require(verdict == expectedVerdict(data, size), "the verdict is the first failed test's");
  require(lh::ZimValidator::validate(file) == verdict, "a second check gives the same verdict");
  return 0;
}
