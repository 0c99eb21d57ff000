#pragma once
// This process's limit on the size of the files it writes, for a test, with SIGXFSZ ignored so
// that a write past it fails with EFBIG: the drive probe takes it for the drive's largest file,
// as FAT32's is 4 GiB less one byte (a FAT32 drive cannot be made here). Programs the test
// starts inherit it; Python ignores SIGXFSZ itself, so yt-dlp meets EFBIG too. Restored, with
// the signal's handling, when the object ends.
//
//   const test::FileSizeLimit limit(1 << 20);  // no file over 1 MiB from here on

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace lh::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::int64_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &handlerBefore_);
    ::getrlimit(RLIMIT_FSIZE, &before_);
    rlimit limit = before_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ADD_FAILURE() << std::strerror(errno);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::sigaction(SIGXFSZ, &handlerBefore_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  struct sigaction handlerBefore_ {};
};

}  // namespace lh::test
