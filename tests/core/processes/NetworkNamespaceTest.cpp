// The private network the no-network tests run in: set up whatever another run left in the
// shared temporary folder, and leaving nothing there or in the test's own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/NetworkNamespace.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

std::set<fs::path> entriesOf(const fs::path& folder) {
  std::set<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.insert(entry.path());
  return entries;
}

// An earlier run as another account (root, then a normal user) may hold any shared name the
// set-up could pick; a folder stands for it here, since root may write over anyone's file.
TEST(NetworkNamespaceTest, SetsUpWhateverAnotherRunLeftAndLeavesNoFileBehind) {
  LH_RUN_IN_NETWORK_NAMESPACE();
  const test::TempDir mine;
  const auto privateRoot = mine.path().parent_path();
  const auto before = entriesOf(privateRoot);
  const auto taken =
      fs::temp_directory_path() / ("lh-resolv-" + std::to_string(::getpid()) + ".conf");
  fs::create_directory(taken);
  std::optional<std::string> why;
  try {
    why = test::isolateNetwork();
  } catch (const std::exception& error) {
    why = error.what();
  }
  fs::remove(taken);
  ASSERT_FALSE(why) << *why;
  EXPECT_EQ(test::readFile("/etc/resolv.conf"),
            std::string("nameserver ") + test::isolatedNameServer + "\n");
  EXPECT_EQ(entriesOf(privateRoot), before);
}

}  // namespace
}  // namespace lh
