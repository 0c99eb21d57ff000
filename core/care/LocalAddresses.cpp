/*
 * Walks the system's interface list once, keeps the IPv4 entries whose name and flags pass the
 * filter, and turns each into numeric text, skipping one that fails.
 */
#include "core/care/LocalAddresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>

namespace lh {

bool isSharedInterface(std::string_view name, unsigned flags) {
  if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0) return false;
  if ((flags & IFF_LOOPBACK) != 0 || (flags & IFF_POINTOPOINT) != 0) return false;
  static constexpr std::array<std::string_view, 10> virtualKinds{
      "docker", "br-", "veth", "virbr", "lxc", "tun", "tap", "wg", "zt", "tailscale"};
  for (const std::string_view kind : virtualKinds) {
    // Matches prefixes only: "br-" drops "br-1a2b" but lets "bridge0" through.
    if (name.starts_with(kind)) return false;
  }
  // An empty name matches no prefix; entries without a name arrive as one and end here.
  return !name.empty();
}

std::vector<std::string> localAddresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<std::string> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface may have no address, so null is tested before the family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (!isSharedInterface(entry->ifa_name ? entry->ifa_name : "", entry->ifa_flags)) continue;
    std::array<char, NI_MAXHOST> host{};
    // NI_NUMERICHOST formats the address without a name lookup, which could block.
    if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0,
                      NI_NUMERICHOST) != 0) {
      continue;
    }
    addresses.emplace_back(host.data());
  }
  ::freeifaddrs(list);
  return addresses;
}

}  // namespace lh
