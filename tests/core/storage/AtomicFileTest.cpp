#include "core/storage/AtomicFile.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/storage/FileError.h"
#include "tests/support/TestSupport.h"

// A spy on fsync, rename and renameat for this whole test program: while a test records, each call
// is noted (with the path behind the descriptor) and every call still reaches the system. A power
// cut cannot be staged in a test, so what the writer asks of the disk, and in which order, is
// what a test can check.
namespace {

std::atomic<bool> recording{false};
std::mutex callsMutex;
std::vector<std::string> recordedCalls;

void note(std::string call) {
  const std::lock_guard lock(callsMutex);
  recordedCalls.push_back(std::move(call));
}

std::string pathOf(int fd) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
  return length < 0 ? std::string("?") : std::string(path, static_cast<std::size_t>(length));
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto system = next<int (*)(int)>("fsync");
  if (recording) {
    struct stat status {};
    const bool folder = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    note((folder ? "fsync folder " : "fsync file ") + pathOf(fd));
  }
  return system(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto system = next<int (*)(const char*, const char*)>("rename");
  const int result = system(from, to);
  if (recording && result == 0) note(std::string("rename ") + to);
  return result;
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
  static const auto system = next<int (*)(int, const char*, int, const char*)>("renameat");
  const int result = system(fromFolder, from, toFolder, to);
  if (recording && result == 0) note("rename " + pathOf(toFolder) + "/" + to);
  return result;
}

namespace lh {
namespace {

class SystemCallRecording {
 public:
  SystemCallRecording() {
    const std::lock_guard lock(callsMutex);
    recordedCalls.clear();
    recording = true;
  }
  ~SystemCallRecording() { recording = false; }
  SystemCallRecording(const SystemCallRecording&) = delete;
  SystemCallRecording& operator=(const SystemCallRecording&) = delete;

  std::vector<std::string> calls() const {
    const std::lock_guard lock(callsMutex);
    return recordedCalls;
  }
};

TEST(AtomicFile, FlushesTheFileThenRenamesThenFlushesTheFolder) {
  test::TempDir temporary;
  const auto folder = std::filesystem::canonical(temporary.path());
  const auto target = folder / "settings.json";
  test::writeFile(target, "old");
  std::vector<std::string> calls;
  {
    const SystemCallRecording recording;
    AtomicFile::write(target, "new", 0600);
    calls = recording.calls();
  }
  EXPECT_EQ(test::readFile(target), "new");
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_EQ(calls.size(), 3u) << ::testing::PrintToString(calls);
  EXPECT_TRUE(calls[0].starts_with("fsync file " + target.string() + "."))
      << "the new contents reach the disk before the rename: " << calls[0];
  EXPECT_EQ(calls[1], "rename " + target.string());
  EXPECT_EQ(calls[2], "fsync folder " + folder.string()) << "the rename itself reaches the disk";
  // Only the target is left in the folder: no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST(AtomicFile, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  test::TempDir temporary;
  // The target is a folder that is not empty: the new file is written, but cannot replace it.
  const auto target = temporary / "blocked";
  std::filesystem::create_directories(target / "inside");
  EXPECT_THROW(AtomicFile::write(target, "new"), FileError);
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temporary.path()), {}), 1);
}

}  // namespace
}  // namespace lh
