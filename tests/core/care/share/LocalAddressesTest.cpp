// This computer's addresses, read from real interfaces made by the test inside a network
// namespace of its own (so none of this reaches the machine's network).

#include "core/care/LocalAddresses.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace lh {
namespace {

// Runs `body` in a child process inside a new network namespace; its text comes back. An
// empty optional with `why` set when no namespace can be had.
std::optional<std::string> inNetworkNamespace(const std::function<std::string()>& body,
                                              std::string& why) {
  int pipe[2];
  if (::pipe(pipe) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    int flags = CLONE_NEWNET;
    if (::geteuid() != 0) flags |= CLONE_NEWUSER;
    // Read before the new user namespace: until its map is written, this process is nobody in it.
    const uid_t uidOutside = ::geteuid();
    std::string result;
    if (::unshare(flags) != 0) {
      result = "!refused";
    } else if (flags & CLONE_NEWUSER) {
      // Become root of the new user namespace, so that "ip" may change its links.
      const std::string uid = "0 " + std::to_string(uidOutside) + " 1";
      FILE* setgroups = std::fopen("/proc/self/setgroups", "w");
      if (setgroups) std::fputs("deny", setgroups), std::fclose(setgroups);
      FILE* map = std::fopen("/proc/self/uid_map", "w");
      if (map) std::fputs(uid.c_str(), map), std::fclose(map);
      result = body();
    } else {
      result = body();
    }
    [[maybe_unused]] const auto written = ::write(pipe[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string output;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(pipe[0], buffer, sizeof buffer)) > 0) output.append(buffer, got);
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (output == "!refused") {
    why = "no network namespace may be made here";
    return std::nullopt;
  }
  return output;
}

bool run(const std::string& command) {
  // `ip` lives in /usr/sbin, which a normal user's search path leaves out.
  const std::string line = "PATH=\"$PATH:/usr/sbin:/sbin\"; " + command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

TEST(LocalAddresses, ListsTheRoomsInterfacesAndLeavesVirtualOnesOut) {
  std::string why;
  const auto listed = inNetworkNamespace(
      [] {
        const char* setup[] = {
            "ip link set lo up",
            "ip link add eth1 type veth peer name enp3s0",
            "ip link add wlp2s0 type veth peer name veth9",
            "ip link add docker0 type veth peer name br-1a2b",
            "ip link add virbr0 type veth peer name lxcbr0",
            "ip link add eth5 type veth peer name eth6",  // stays down
            "ip addr add 192.168.1.20/24 dev eth1",
            "ip addr add 192.168.1.21/24 dev eth1",
            "ip addr add 10.0.0.5/24 dev enp3s0",
            "ip addr add 172.16.0.2/24 dev wlp2s0",
            "ip addr add 172.16.0.3/24 dev veth9",
            "ip addr add 172.17.0.1/16 dev docker0",
            "ip addr add 172.18.0.1/16 dev br-1a2b",
            "ip addr add 192.168.122.1/24 dev virbr0",
            "ip addr add 10.9.9.9/24 dev eth5",
        };
        for (const char* command : setup) {
          if (!run(command)) return std::string("!failed: ") + command;
        }
        for (const char* link : {"eth1", "enp3s0", "wlp2s0", "veth9", "docker0", "br-1a2b",
                                 "virbr0", "lxcbr0"}) {
          run(std::string("ip link set ") + link + " up");
        }
        std::string note;
        if (run("ip tuntap add dev tun0 mode tun") && run("ip addr add 10.8.0.1/24 dev tun0") &&
            run("ip link set tun0 up")) {
          note = "tun ";
        }
        // Links come up in the background: wait until eth1 reports running.
        for (int i = 0; i < 200 && !run("ip link show eth1 | grep -q LOWER_UP"); ++i) ::usleep(10'000);
        std::string text = note;
        for (const std::string& address : localAddresses()) text += address + " ";
        return text;
      },
      why);
  if (!listed) GTEST_SKIP() << why;
  ASSERT_FALSE(listed->starts_with("!failed")) << *listed;
  std::vector<std::string> addresses;
  std::istringstream words(*listed);
  for (std::string word; words >> word;) {
    if (word != "tun") addresses.push_back(word);
  }
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{"10.0.0.5", "172.16.0.2", "192.168.1.20",
                                                 "192.168.1.21"}));
  if (!listed->starts_with("tun ")) std::cout << "no tun device here: its case was not tried\n";
}

}  // namespace
}  // namespace lh
