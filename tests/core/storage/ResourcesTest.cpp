#include "core/storage/Resources.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

// Which program counts as installed: an installed tree is used even inside the build folder
// (a test's DESTDIR), and a program outside the build folder is installed even when its tree
// lacks the resources, so that a missing resource shows instead of the source tree's copy. The
// installed program knows no build folder: wherever it lies, it is installed.
TEST(Resources, OnlyAProgramInTheBuildFolderWithoutAnInstalledTreeUsesTheSourceTree) {
  test::TempDir dir;
  const fs::path build = dir / "build";
  fs::create_directories(build / "stage/usr/share/larkspurhold");
  struct Case {
    fs::path executable;
    std::optional<fs::path> buildFolder;
    std::optional<fs::path> prefix;
  };
  const Case cases[] = {
      {build / "app/larkspurhold", build, std::nullopt},
      {build / "stage/usr/bin/larkspurhold", build, build / "stage/usr"},
      {dir / "copy/bin/larkspurhold", build, dir / "copy"},
      {dir / "build-other/bin/larkspurhold", build, dir / "build-other"},
      {build / "app/larkspurhold", std::nullopt, build},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable.string());
    EXPECT_EQ(Resources::installedPrefix(c.executable, c.buildFolder), c.prefix);
  }
}

}  // namespace
}  // namespace lh
