#pragma once
// This computer's IPv4 addresses on the local network, for the share server's sockets, its page
// links and the share screen. An interface counts when it is up and running, is neither loopback
// nor point-to-point, and is not one of the virtual kinds that lead to containers, virtual
// machines or tunnels rather than to the room's network (docker, br-, veth, virbr, lxc, tun,
// tap, wg, zt, tailscale).

#include <string>
#include <string_view>
#include <vector>

namespace lh {

// Whether an interface with this name and these SIOCGIFFLAGS-style flags (IFF_UP, IFF_RUNNING,
// IFF_LOOPBACK, IFF_POINTOPOINT) is on the local network.
bool isSharedInterface(std::string_view name, unsigned flags);

// The dotted addresses of the shared interfaces, in the system's interface order; an interface
// with several addresses adds each. Empty when the list cannot be read.
std::vector<std::string> localAddresses();

}  // namespace lh
