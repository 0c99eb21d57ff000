/*
 * Starts the test program again under unshare with just the current test selected, and gathers
 * what it prints. An environment variable tells the child from the parent; without it each child
 * would start another one. A harmless probe goes first, so that a system that refuses namespaces
 * is not mistaken for a failing test.
 */
#include "tests/support/MountNamespace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace lh::test {
namespace {

constexpr const char* namespaceVariable = "LH_TEST_IN_MOUNT_NAMESPACE";

std::vector<std::string> unshareArguments(const std::vector<std::string>& namespaces) {
  std::vector<std::string> arguments{"unshare"};
  // Without root, a user namespace of its own gives the child the right to mount.
  if (::geteuid() != 0) arguments.push_back("--map-root-user");
  arguments.insert(arguments.end(), namespaces.begin(), namespaces.end());
  return arguments;
}

}  // namespace

NamespaceRun runCollectingOutput(const std::vector<std::string>& arguments,
                                 const char* extraEnvironment) {
  NamespaceRun result;
  int pipeEnds[2];
  // Both ends close on exec, while the copies dup2 makes on 1 and 2 stay open, so the program
  // holds the pipe only as its output.
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    result.refused = true;
    result.output = std::string("pipe: ") + ::strerror(errno);
    return result;
  }
  std::vector<char*> argv;
  // These pointers lead into `arguments`, which must stay unchanged until the child has called
  // execvp.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeEnds[1], 1);
    ::dup2(pipeEnds[1], 2);
    // This runs after fork, so the parent's own environment stays as it was.
    if (extraEnvironment != nullptr) ::putenv(const_cast<char*>(extraEnvironment));
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  if (child < 0) {
    ::close(pipeEnds[0]);
    result.refused = true;
    result.output = std::string("fork: ") + ::strerror(errno);
    return result;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(pipeEnds[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    // Zero means that the last holder of the write end is gone. Reading to the end comes before
    // waitpid because a child facing a full pipe would block and never exit.
    if (count <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(pipeEnds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gives -1, which no exit status, 0 to 255, can equal.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

NamespaceRun runCurrentTestUnderUnshare(const std::vector<std::string>& namespaces,
                                        const std::string& markerVariable) {
  auto probeArguments = unshareArguments(namespaces);
  probeArguments.push_back("true");
  NamespaceRun probe = runCollectingOutput(probeArguments, nullptr);
  if (probe.exitCode != 0) {
    probe.refused = true;
    // 127 is the code the child exits with when execvp cannot start the program.
    if (probe.exitCode == 127) probe.output = "unshare is missing (util-linux) " + probe.output;
    return probe;
  }
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  auto arguments = unshareArguments(namespaces);
  // The link is resolved here because, under unshare, /proc/self/exe would name unshare instead of
  // this test program.
  arguments.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
  arguments.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." +
                      test->name());
  // putenv keeps the pointer it is given: the text must outlive the child's start.
  const std::string marker = markerVariable + "=1";
  NamespaceRun child = runCollectingOutput(arguments, marker.c_str());
  // A skipped test still exits with 0, so the text GoogleTest prints is what gives it away.
  child.skipped = child.output.find("[  SKIPPED ]") != std::string::npos;
  return child;
}

// Only the variable's presence counts, not its value.
bool inPrivateMountNamespace() { return ::getenv(namespaceVariable) != nullptr; }

NamespaceRun runCurrentTestInPrivateMountNamespace() {
  // Private propagation keeps the child's mounts from spreading back to the namespace it came
  // from.
  return runCurrentTestUnderUnshare({"--mount", "--propagation", "private"}, namespaceVariable);
}

// Call it in the private namespace: elsewhere the mount would be seen by other processes and
// outlast the test.
std::optional<std::string> mountTmpfs(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  if (::mount("larkspurhold-test", folder.c_str(), "tmpfs", 0, "size=128m") != 0) {
    return std::string("tmpfs mount refused: ") + ::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace lh::test
