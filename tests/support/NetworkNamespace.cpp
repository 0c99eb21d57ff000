#include "tests/support/NetworkNamespace.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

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
  const auto resolv = std::filesystem::temp_directory_path() /
                      ("lh-resolv-" + std::to_string(::getpid()) + ".conf");
  writeFile(resolv, std::string("nameserver ") + isolatedNameServer + "\n");
  if (::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return std::string("bind-mounting resolv.conf: ") + ::strerror(errno);
  return std::nullopt;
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
