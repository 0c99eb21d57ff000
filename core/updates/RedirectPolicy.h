#pragma once
// Which redirects a file download may follow.
//
// A download begins at the address a catalogue or the user chose (the source). Its server may
// send it on elsewhere, and whatever answers there is written into the library as if it were
// the file. A source on this computer or on a private network (a self-hosted update server, the
// development service on loopback) is the user's own and may send the download anywhere. A
// source on the public internet may send it only to public addresses: never back to this
// computer (loopback), to a private, shared or link-local network, or to an address that leads
// to no single public host, where some other service of the user's would answer instead of a
// mirror. The source's own host is no exception to that: it is public by its name, and an
// address it resolves to later that is local is not the host the download began with.
//
// A place is local by its name ("localhost", a numeric local address) or by the address its
// connection goes to. Names alone are not enough, since a public name can be made to resolve to
// a local address between two requests (DNS rebinding): the transfer asks once with the
// address as written, when the redirect arrives, and again with the IP address it is about to
// connect to.
//
// Pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace lh::RedirectPolicy {

// One step of a download: its address and, when known, the numeric IP address its connection
// goes (or went) to, IPv6 with or without brackets.
struct Place {
  std::string url{};
  std::optional<std::string> address{};
};

// Whether a numeric IP address is local rather than a public host: IPv4 0/8, 10/8, 100.64/10
// (shared by carriers' address translation), 127/8, 169.254/16, 172.16/12, 192.168/16, and the
// multicast, reserved and broadcast ranges from 224/4 up; IPv6 ::, ::1, fc00::/7, fe80::/10,
// fec0::/10, ff00::/8, and the IPv4 rules for an IPv4 address mapped into IPv6 (::ffff:0:0/96)
// or translated (64:ff9b::/96). A text that is not a numeric address is not local.
bool isLocalAddress(std::string_view address);

// Whether the host of `url` is local by how it is written: "localhost" or a name ending in
// ".localhost" (any letter case, a final dot allowed), or a numeric local address. An address
// that does not parse or has no host is not.
bool hasLocalHost(std::string_view url);

// Whether a download that began at `source` may go on to `target`. The target must be an http
// or https address with a host. Then: a source that is local, by its host or by its address,
// allows every target; otherwise the target must be local neither by its host nor by its
// address (an unknown address counts as not local).
bool allows(const Place& source, const Place& target);

}  // namespace lh::RedirectPolicy
