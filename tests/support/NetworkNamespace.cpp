#include "tests/support/NetworkNamespace.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/TestSupport.h"

namespace lh::test {

namespace {

constexpr const char* namespaceVariable = "LH_TEST_IN_NETWORK_NAMESPACE";

std::optional<std::string> ip(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{"ip"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const auto result = runCollectingOutput(command, nullptr);
  if (result.exitCode == 0) return std::nullopt;
  std::string line = "ip";
  for (const auto& argument : arguments) line += " " + argument;
  return line + ": " + result.output;
}

// Mounts a file holding `contents` over `place`. The file is made on a memory file system of its
// own, mounted on a private folder of this process's, never under a shared name another
// account's run may hold: once the file is mounted over `place`, that file system is detached
// and the folder removed, so nothing is left on any drive, while the file, never removed, can
// still have another mounted over it.
std::optional<std::string> bindOver(const char* place, const std::string& contents) {
  const TempDir folder;
  if (::mount("larkspurhold-test", folder.path().c_str(), "tmpfs", 0, "size=64k") != 0)
    return std::string("mounting a memory file system for ") + place + ": " + ::strerror(errno);
  const auto file = folder / "contents";
  writeFile(file, contents);
  const bool bound = ::mount(file.c_str(), place, nullptr, MS_BIND, nullptr) == 0;
  const int error = errno;
  ::umount2(folder.path().c_str(), MNT_DETACH);
  if (!bound) return std::string("bind-mounting ") + place + ": " + ::strerror(error);
  return std::nullopt;
}

}  // namespace

bool inNetworkNamespace() { return ::getenv(namespaceVariable) != nullptr; }

NamespaceRun runCurrentTestInNetworkNamespace() {
  return runCurrentTestUnderUnshare({"--net", "--mount", "--propagation", "private"},
                                    namespaceVariable);
}

std::optional<std::string> isolateNetwork() {
  const std::vector<std::vector<std::string>> steps = {
      {"link", "set", "lo", "up"},
      {"link", "add", "lhout0", "type", "veth", "peer", "name", "lhout1"},
      {"link", "set", "lhout0", "up"},
      {"link", "set", "lhout1", "up"},
      {"addr", "add", "192.0.2.2/32", "dev", "lhout0"},
      {"addr", "add", std::string(isolatedTestHost) + "/32", "dev", "lhout1"},
      {"route", "add", "default", "dev", "lhout0"},
  };
  for (const auto& device : {"all", "default", "lo"}) {
    std::ofstream(std::string("/proc/sys/net/ipv6/conf/") + device + "/disable_ipv6") << "1";
  }
  for (const auto& step : steps) {
    if (auto error = ip(step)) return error;
    if (step[0] == "link" && step[1] == "add")
      for (const auto& device : {"lhout0", "lhout1"})
        std::ofstream(std::string("/proc/sys/net/ipv6/conf/") + device + "/disable_ipv6") << "1";
  }
  // The machine's resolv.conf may name a loopback resolver, which would hide lookups; this
  // namespace's names a server behind lhout0.
  return bindOver("/etc/resolv.conf", std::string("nameserver ") + isolatedNameServer + "\n");
}

std::optional<std::string> answerOnLoopback(const std::vector<std::string>& addresses) {
  std::ofstream("/proc/sys/net/ipv6/conf/lo/disable_ipv6") << "0";
  for (const auto& address : addresses) {
    if (auto error = ip({"addr", "add", address + "/32", "dev", "lo"})) return error;
  }
  return std::nullopt;
}

std::optional<std::string> bindHosts(const std::string& lines) {
  return bindOver("/etc/hosts", lines);
}

std::optional<std::uint64_t> transmittedPackets(const std::string& device) {
  std::ifstream in("/proc/net/dev");
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (name != device) continue;
    std::istringstream fields(line.substr(colon + 1));
    std::uint64_t values[10] = {};
    for (auto& value : values) fields >> value;
    return values[9];  // receive: bytes packets errs drop fifo frame compressed multicast; transmit: bytes packets
  }
  return std::nullopt;
}

}  // namespace lh::test
