/*
 * Gives tests private folders, polling, whole-file reading and writing, tree snapshots and
 * launchers for Python scripts. PrivateFolders has to be constructed first: it reads the inherited
 * TMPDIR to place its root, then points the environment inside that root. TempDir later finds its
 * parent through LH_TEST_TMP, so its folders land there too. The environment is the only link
 * between the two classes, and it is not restored when PrivateFolders ends.
 */
#include "tests/support/TestSupport.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lh::test {

namespace {
// Without LH_TEST_TMP, as when no PrivateFolders was made, this falls back to the system's
// temporary folder.
std::filesystem::path temporaryRoot() {
  const char* root = std::getenv("LH_TEST_TMP");
  return root ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
}
}  // namespace

PrivateFolders::PrivateFolders() {
  // TMPDIR is the private folder of the test that started this program, when one did.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      (std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "lh-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so the buffer must be writable and holds the real path
  // afterwards.
  if (!mkdtemp(pattern.data())) {
    perror("mkdtemp");
    std::exit(2);
  }
  root_ = pattern;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const auto folder = root_ / name;
    std::filesystem::create_directories(folder);
    setenv(name, folder.c_str(), 1);
  }
  // Only its owner may use a runtime folder; libraries that find another (PulseAudio's) fall
  // back to folders of their own in /tmp, which nothing removes.
  const auto runtime = root_ / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const auto tmpFolder = root_ / "tmp";
  std::filesystem::create_directories(tmpFolder);
  setenv("LH_TEST_TMP", tmpFolder.c_str(), 1);
  setenv("TMPDIR", tmpFolder.c_str(), 1);
}

PrivateFolders::~PrivateFolders() {
  std::error_code ignored;  // cleanup is best effort; the result is what matters
  std::filesystem::remove_all(root_, ignored);
}

TempDir::TempDir() {
  std::string pattern = (temporaryRoot() / "lh-dir-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;  // a test's leftovers must not turn into a second failure
  // Deleting entries needs write and search permission on their folder, which a test may have
  // taken away. Only the top folder gets them back, not those below it.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check counts a condition that came true during the final sleep, and gives a zero
  // timeout one try.
  return condition();
}

void writeFile(const std::filesystem::path& file, const std::string& contents) {
  // A bare file name has no parent to create.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + file.string());
  out << contents;
}

std::map<std::string, std::string> treeDigest(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> digest;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto name = entry.path().lexically_relative(folder).string();
    // Links are tested first because is_directory follows them: a link to a folder would otherwise
    // be recorded as "folder" and its target lost.
    if (entry.is_symlink()) {
      digest[name] = "link → " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      digest[name] = "folder";
    } else {
      const auto bytes = readFile(entry.path());
      // std::hash is only sure to repeat within one run of a program, so compare digests taken by
      // the same process rather than stored ones.
      digest[name] = "file " + std::to_string(bytes.size()) + " " +
                     std::to_string(std::hash<std::string>{}(bytes));
    }
  }
  return digest;
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream buffer;
  // An empty file makes this insertion set failbit on buffer, but str() still gives the empty
  // string.
  buffer << in.rdbuf();
  return buffer.str();
}

std::filesystem::path fixturesDir() { return LH_TEST_FIXTURES_DIR; }
std::filesystem::path testBinaryDir() { return LH_TEST_BINARY_DIR; }
std::filesystem::path python() { return LH_TEST_PYTHON; }

std::filesystem::path pythonProgram(const std::filesystem::path& folder, const std::string& name,
                                    const std::filesystem::path& script) {
  // Single quotes keep every character of a path as it is; a quote inside is closed, escaped
  // and reopened.
  auto quoted = [](const std::string& text) {
    std::string result = "'";
    // For example, it's becomes 'it'\''s', which the shell reads back as it's.
    for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
  };
  const auto file = folder / name;
  // exec replaces the shell with Python, and the quoted $@ passes each argument on whole, spaces
  // included.
  writeFile(file, "#!/bin/sh\nexec " + quoted(python().string()) + " " + quoted(script.string()) +
                      " \"$@\"\n");
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  return file;
}

}  // namespace lh::test
