#pragma once
// Small aids shared by every test program: a temporary folder removed at the end of its
// scope, and waiting on a condition with a deadline instead of sleeping.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace lh::test {

// A fresh folder under the test process's temporary root; removed with everything in it
// when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Points XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR, TMPDIR and LH_TEST_TMP
// into a fresh private folder for the life of the object; the folder is removed at the end. Every
// test main makes one before any test runs, so what a test and the programs it starts leave in
// the temporary folder goes with it.
//
// A test program that a test starts again (in a private mount namespace, say) makes its folder
// inside the starting test's: the mounts it leaves behind keep it from removing its own, and
// they are gone by the time the starting test removes its folder.
class PrivateFolders {
 public:
  PrivateFolders();
  ~PrivateFolders();
  PrivateFolders(const PrivateFolders&) = delete;
  PrivateFolders& operator=(const PrivateFolders&) = delete;

 private:
  std::filesystem::path root_;
};

// Whether a program of this build can limit its own address space: not under AddressSanitizer,
// which reserves terabytes of it up front, so the PDF reader's memory limit cannot apply there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool addressSpaceCanBeLimited = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool addressSpaceCanBeLimited = false;
#else
inline constexpr bool addressSpaceCanBeLimited = true;
#endif
#else
inline constexpr bool addressSpaceCanBeLimited = true;
#endif

// Whether this build runs under the sanitizers (LH_SANITIZE turns on AddressSanitizer with
// UndefinedBehaviorSanitizer). UndefinedBehaviorSanitizer's type check of a polymorphic object
// opens a pipe of its own to see whether the memory is readable, so a program that may open no
// more files cannot be checked there.
inline constexpr bool sanitized = !addressSpaceCanBeLimited;

// Polls `condition` every few milliseconds until it holds or `timeout` has passed.
// Returns whether it held.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Writes `contents` to `file`, creating parent folders.
void writeFile(const std::filesystem::path& file, const std::string& contents);

// Reads a whole file; throws std::runtime_error when it cannot.
std::string readFile(const std::filesystem::path& file);

// Everything below `folder`, seen without following links: each relative path mapped to
// "folder", "link → <target>" or "file <size> <hash of its bytes>". Two equal results mean
// nothing below the folder was added, removed, renamed or rewritten.
std::map<std::string, std::string> treeDigest(const std::filesystem::path& folder);

// The folder of checked-in fixtures (tests/fixtures in the source tree).
std::filesystem::path fixturesDir();

// The test build's output folder (where fixture builders put what they make).
std::filesystem::path testBinaryDir();

// The Python interpreter that runs fixture scripts: the real program, never a version
// manager's shim in front of it (which can take seconds to start on a busy machine).
std::filesystem::path python();

// A program `name` in `folder` that runs the Python script `script` with its arguments, in the
// same process (so its pid is the one a launcher sees); for doubles that stand in for helpers.
std::filesystem::path pythonProgram(const std::filesystem::path& folder, const std::string& name,
                                    const std::filesystem::path& script);

}  // namespace lh::test
