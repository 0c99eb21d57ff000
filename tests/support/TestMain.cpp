// The main of every test program. ctest runs each test in its own process, and this main
// points XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME into a private temporary folder
// before any test runs, so no test touches the user's files or another test's state.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

std::filesystem::path makePrivateRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      (std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "lh-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    perror("mkdtemp");
    std::exit(2);
  }
  return pattern;
}

void pointXdgFoldersInto(const std::filesystem::path& root) {
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const auto folder = root / name;
    std::filesystem::create_directories(folder);
    setenv(name, folder.c_str(), 1);
  }
  const auto tmp = root / "tmp";
  std::filesystem::create_directories(tmp);
  setenv("LH_TEST_TMP", tmp.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const auto root = makePrivateRoot();
  pointXdgFoldersInto(root);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;  // cleanup is best effort; the result is what matters
  std::filesystem::remove_all(root, ignored);
  return result;
}
