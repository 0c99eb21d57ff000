#pragma once
// Tests that must prove nothing left this computer: the running test is run again in a child in
// a fresh network namespace (and a private mount namespace, for its own resolv.conf), under
// `unshare`; as root directly, otherwise inside a user namespace of its own (`unshare -rn`).
//
// In the child, isolateNetwork() builds the only "outside" there is: loopback up, a veth pair
// lhout0/lhout1 with both ends inside the namespace (IPv6 off), a default route through lhout0,
// lhout1 holding the documentation address 192.0.2.1 as a test host, and a resolv.conf that names
// a documentation address outside the namespace (198.51.100.53). An address of lhout1 is local
// to the namespace, so the kernel reaches it through loopback; every other address, the name
// server included, lies behind the default route, so any attempt to reach outside, a DNS lookup
// included, raises lhout0's TX packet count in the namespace's /proc/net/dev.
//
//   TEST(Suite, Name) {
//     LH_RUN_IN_NETWORK_NAMESPACE();
//     ... runs in the child only ...
//   }
//
// A missing unshare or a refused namespace skips the test and says why; never a pass.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/MountNamespace.h"

namespace lh::test {

inline constexpr const char* isolatedTestHost = "192.0.2.1";
inline constexpr const char* isolatedNameServer = "198.51.100.53";

bool inNetworkNamespace();
NamespaceRun runCurrentTestInNetworkNamespace();
// Sets the network up as described above; returns why it could not, or nothing.
std::optional<std::string> isolateNetwork();
// Lets loopback answer on IPv6 (::1) as well, and on each IPv4 address of `addresses` ("10.9.9.9"),
// for servers that stand for places on this computer and the private network; returns why it
// could not, or nothing.
std::optional<std::string> answerOnLoopback(const std::vector<std::string>& addresses);
// Binds a hosts file holding `lines` over /etc/hosts, for names a test makes stand for the
// addresses it chooses; returns why it could not, or nothing. Like the resolv.conf of
// isolateNetwork(), the file lies on a memory file system of its own: nothing is left on a drive,
// and a test may mount another file over it.
std::optional<std::string> bindHosts(const std::string& lines);
// The TX packet count of `device` in this namespace's /proc/net/dev; none when it is not listed.
std::optional<std::uint64_t> transmittedPackets(const std::string& device);

}  // namespace lh::test

#define LH_RUN_IN_NETWORK_NAMESPACE()                                                  \
  if (!::lh::test::inNetworkNamespace()) {                                             \
    const auto lhNetworkRun = ::lh::test::runCurrentTestInNetworkNamespace();          \
    if (lhNetworkRun.refused) {                                                        \
      GTEST_SKIP() << "no network namespace here: " << lhNetworkRun.output;            \
    }                                                                                  \
    if (lhNetworkRun.skipped) GTEST_SKIP() << lhNetworkRun.output;                     \
    EXPECT_EQ(lhNetworkRun.exitCode, 0) << lhNetworkRun.output;                        \
    return;                                                                            \
  }
