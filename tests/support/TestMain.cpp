// The main of every test program. ctest runs each test in its own process, and this main
// points XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME into a private temporary folder
// before any test runs, so no test touches the user's files or another test's state.

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const lh::test::PrivateFolders folders;
  return RUN_ALL_TESTS();
}
