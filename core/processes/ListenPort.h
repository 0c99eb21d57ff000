#pragma once
// Which TCP port one of the app's servers listens on. Each has a port it prefers (the books
// 8765, the model 8766, the share 8780), but on a shared computer another user's session, a
// program of the user's own or a helper left by a crash may hold it; the server then takes a
// port the kernel names as free instead, and everything that talks to it asks its owner for the
// port in use. A helper chooses at each launch (ManagedProcess), an automatic restart's too: its
// old port may have been taken while it was down.
//
// A port found free is only free at that moment: another program may take it before the server
// binds. Owners that see their server fail while its port is now taken choose again.

#include <cstdint>
#include <string_view>

namespace lh::ListenPort {

// Whether a server could listen on `address` (an IPv4 address in dotted form: "127.0.0.1" for
// loopback, "0.0.0.0" for every interface) at `port` right now, as a server that reuses
// addresses would (a port held only by ended connections counts as free).
bool isFree(std::uint16_t port, std::string_view address);

// `preferred` when it is free on `address`, otherwise a port the kernel reports free there. When
// not even that can be found, `preferred`: the helper then reports its own failure.
std::uint16_t choose(std::uint16_t preferred, std::string_view address);

}  // namespace lh::ListenPort
