#pragma once
// Tests that need a drive of their own: the running test is run again in a child process in a
// private mount namespace (this test program under `unshare`), where it may mount a tmpfs that
// nobody else sees and that goes away with the child.
//
//   TEST(Suite, Name) {
//     LH_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
//     ... runs in the child only ...
//   }
//
// Where the system refuses namespaces, the test is skipped with the reason.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lh::test {

struct NamespaceRun {
  bool refused = false;  // unshare is missing or not allowed here
  bool skipped = false;  // the child skipped the test
  int exitCode = 0;
  std::string output{};
};

// Runs `arguments` (a program and its arguments) with `extraEnvironment` ("NAME=value", or
// null) added to the environment, collecting standard output and error together.
NamespaceRun runCollectingOutput(const std::vector<std::string>& arguments,
                                 const char* extraEnvironment);

// Runs the current test again in a child under `unshare` with `namespaces` (its flags), inside a
// user namespace of its own when not root, with `markerVariable` set to 1 so that the child
// knows it is the one; refused when unshare is missing or not allowed here.
NamespaceRun runCurrentTestUnderUnshare(const std::vector<std::string>& namespaces,
                                        const std::string& markerVariable);

// Whether this process is the child in the private namespace.
bool inPrivateMountNamespace();

// Runs the current test again in a child in a private mount namespace and waits for it.
NamespaceRun runCurrentTestInPrivateMountNamespace();

// Mounts a tmpfs at `folder` (made when missing); returns why it could not, or nothing.
std::optional<std::string> mountTmpfs(const std::filesystem::path& folder);

}  // namespace lh::test

#define LH_RUN_IN_PRIVATE_MOUNT_NAMESPACE()                                             \
  if (!::lh::test::inPrivateMountNamespace()) {                                         \
    const auto lhNamespaceRun = ::lh::test::runCurrentTestInPrivateMountNamespace();    \
    if (lhNamespaceRun.refused) {                                                       \
      GTEST_SKIP() << "no private mount namespace here (unshare refused): "             \
                   << lhNamespaceRun.output;                                            \
    }                                                                                   \
    if (lhNamespaceRun.skipped) GTEST_SKIP() << lhNamespaceRun.output;                  \
    EXPECT_EQ(lhNamespaceRun.exitCode, 0) << lhNamespaceRun.output;                     \
    return;                                                                             \
  }
