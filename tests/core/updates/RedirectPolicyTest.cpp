// Which redirects a download may follow, as a table: where it began (by name and by the address
// its connection went to), where it is sent, and the address that place resolves to.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/updates/RedirectPolicy.h"

namespace lh {
namespace {

using RedirectPolicy::Place;

TEST(RedirectPolicy, LocalAddressesAreTheOnesThatLeadToNoPublicHost) {
  const struct {
    const char* address;
    bool local;
  } cases[] = {
      {"127.0.0.1", true},        {"127.0.0.2", true},       {"0.0.0.0", true},
      {"10.1.2.3", true},         {"172.16.0.1", true},      {"172.31.255.255", true},
      {"172.32.0.1", false},      {"192.168.1.5", true},     {"169.254.169.254", true},
      {"100.64.0.1", true},       {"100.128.0.1", false},    {"224.0.0.251", true},
      {"255.255.255.255", true},  {"192.0.2.1", false},      {"93.184.216.34", false},
      {"8.8.8.8", false},         {"::1", true},             {"[::1]", true},
      {"::", true},               {"fe80::1", true},         {"fe80::1%eth0", true},
      {"fd12:3456::1", true},     {"fc00::1", true},         {"ff02::1", true},
      {"::ffff:127.0.0.1", true}, {"::ffff:10.0.0.1", true}, {"::ffff:8.8.8.8", false},
      {"64:ff9b::7f00:1", true},  {"64:ff9b::808:808", false}, {"2001:db8::1", false},
      {"2606:4700::1111", false}, {"localhost", false},      {"not an address", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RedirectPolicy::isLocalAddress(c.address), c.local) << c.address;
  }
}

// Judges the URL's host without resolving it. "localhost" counts in any letter case, with a
// closing dot, or as the last label as in updates.localhost; it does not count as part of a longer
// label or in front of another domain. Text that is not a URL gives false, so false does not mean
// that the host is known to be public.
TEST(RedirectPolicy, LocalHostsAreKnownByTheirNameOrNumber) {
  const struct {
    const char* url;
    bool local;
  } cases[] = {
      {"http://localhost:8787/", true},
      {"http://LocalHost./a", true},
      {"http://updates.localhost/", true},
      {"http://127.0.0.1:8787/files/", true},
      {"http://[::1]:8080/", true},
      {"http://192.168.1.20/", true},
      {"https://mirror.example/", false},
      {"https://notlocalhost.example/", false},
      {"https://localhost.example/", false},
      {"http://93.184.216.34/", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RedirectPolicy::hasLocalHost(c.url), c.local) << c.url;
  }
}

TEST(RedirectPolicy, APublicSourceGoesOnlyToPublicPlacesALocalOneAnywhere) {
  // Stands for an address not known yet, which leaves only the URL to judge by. For a target that
  // is enough to let mirror.example pass and to stop 127.0.0.1.
  const std::optional<std::string> unknown;
  const struct {
    const char* why;
    Place source;
    Place target;
    bool allowed;
  } cases[] = {
      // A public source.
      {"the same host", {"https://updates.example/a.zim", "93.184.216.34"},
       {"https://updates.example/b/a.zim", unknown}, true},
      {"the same host, another port", {"https://updates.example/a.zim", "93.184.216.34"},
       {"http://updates.example:8080/a.zim", "93.184.216.34"}, true},
      {"a public mirror", {"https://updates.example/a.zim", "93.184.216.34"},
       {"https://mirror.example/a.zim", "151.101.1.1"}, true},
      {"a mirror not yet resolved", {"https://updates.example/a.zim", unknown},
       {"https://mirror.example/a.zim", unknown}, true},
      {"loopback by number", {"https://updates.example/a.zim", "93.184.216.34"},
       {"http://127.0.0.1:8080/a.zim", unknown}, false},
      {"loopback by name", {"https://updates.example/a.zim", "93.184.216.34"},
       {"http://localhost:8080/a.zim", unknown}, false},
      {"another loopback address", {"http://192.0.2.1:8080/a.zim", "192.0.2.1"},
       {"http://127.0.0.2:9000/a.zim", "127.0.0.2"}, false},
      {"IPv6 loopback", {"https://updates.example/a.zim", unknown},
       {"http://[::1]:8080/a.zim", unknown}, false},
      {"a private network", {"https://updates.example/a.zim", "93.184.216.34"},
       {"http://192.168.1.1/admin", unknown}, false},
      {"the cloud metadata service", {"https://updates.example/a.zim", "93.184.216.34"},
       {"http://169.254.169.254/latest/", unknown}, false},
      {"a public name resolving to loopback", {"https://updates.example/a.zim", "93.184.216.34"},
       {"https://mirror.example/a.zim", "127.0.0.1"}, false},
      {"its own name resolving to loopback later",
       {"https://updates.example/a.zim", "93.184.216.34"},
       {"https://updates.example/b.zim", "127.0.0.1"}, false},
      {"a public name resolving to a mapped private address",
       {"https://updates.example/a.zim", "93.184.216.34"},
       {"https://mirror.example/a.zim", "::ffff:10.0.0.8"}, false},
      {"not http", {"https://updates.example/a.zim", "93.184.216.34"},
       {"ftp://mirror.example/a.zim", unknown}, false},
      // A local source, by its name or by the address it was reached at.
      {"loopback to another loopback service", {"http://localhost:8787/a.zim", "127.0.0.1"},
       {"http://127.0.0.2:9000/a.zim", "127.0.0.2"}, true},
      {"loopback to the public", {"http://127.0.0.1:8787/a.zim", unknown},
       {"https://mirror.example/a.zim", "151.101.1.1"}, true},
      {"a LAN name to another LAN server", {"http://nas.home.arpa/a.zim", "192.168.1.5"},
       {"http://192.168.1.6:8080/a.zim", "192.168.1.6"}, true},
      {"a LAN name to itself", {"http://nas.home.arpa/a.zim", "192.168.1.5"},
       {"http://nas.home.arpa:8080/a.zim", "192.168.1.5"}, true},
      {"a LAN name not yet connected", {"http://nas.home.arpa/a.zim", unknown},
       {"http://192.168.1.6:8080/a.zim", unknown}, false},
      {"local, but not http", {"http://127.0.0.1:8787/a.zim", unknown},
       {"file:///etc/passwd", unknown}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RedirectPolicy::allows(c.source, c.target), c.allowed) << c.why;
  }
}

}  // namespace
}  // namespace lh
