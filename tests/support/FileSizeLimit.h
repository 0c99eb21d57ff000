#pragma once
// This process's limit on the size of the files it writes, for a test, with SIGXFSZ ignored so
// that a write past it fails with EFBIG: the drive probe takes it for the drive's largest file,
// as FAT32's is 4 GiB less one byte (a FAT32 drive cannot be made here). Programs the test
// starts inherit it; Python ignores SIGXFSZ itself, so yt-dlp meets EFBIG too. Restored, with
// the signal's handling, when the object ends.
//
//   const test::FileSizeLimit limit(1 << 20);  // no file over 1 MiB from here on
//
// expectToldTooLarge checks the words the user reads for such a refusal.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/storage/ByteFormat.h"
#include "core/storage/DriveRefusal.h"
#include "core/storage/UserFacingError.h"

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

// `refusal` is the drive's file-size rule, told as a drive of no known format tells it: this
// process's limit, `largest`, stands in for the drive's.
inline void expectToldTooLarge(const DriveRefusal& refusal, std::int64_t largest) {
  EXPECT_EQ(refusal.rule(), DriveRefusal::Rule::fileSize);
  const auto told = UserFacingError::from(refusal);
  EXPECT_EQ(told.title(), "File too large for this drive");
  EXPECT_EQ(told.message(), "This drive cannot hold files over " + ByteFormat::string(largest) +
                                ". Move the library to a drive that holds larger files.");
}

}  // namespace lh::test
