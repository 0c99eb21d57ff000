#pragma once
// The few things the update code asks of a web address, answered by libcurl's URL parser:
// its scheme, host and explicitly written port, the short label that names a server in
// messages, and resolving a relative reference against a base. Pure functions, safe from any
// thread.

#include <optional>
#include <string>
#include <string_view>

namespace lh::WebAddress {

struct Parts {
  std::string scheme{};               // lower case, as the parser gives it
  std::optional<std::string> host{};  // as written; an IPv6 host keeps its brackets
  std::optional<long> port{};         // only a port written in the address
  std::string path{};  // as the parser keeps it: percent-encoded, dot segments removed
  bool operator==(const Parts&) const = default;
};

// The parts of an absolute address, or nothing when it does not parse (an unknown scheme, no
// scheme, a malformed host or port).
std::optional<Parts> parse(std::string_view address);

// Whether the address parses with the scheme http or https and names a host.
bool isHTTPWithHost(std::string_view address);

// The host, with ":" and the port when the address writes one ("127.0.0.1:8788",
// "mirror.example"); an address without a host (or one that does not parse) gives its whole
// text.
std::string hostLabel(std::string_view address);

// `reference` resolved against the absolute address `base` (RFC 3986), or nothing when either
// does not parse. The reference is read as written: a reference that names a scheme is taken
// as absolute, so callers that mean a relative path must make sure it cannot name one.
std::optional<std::string> resolve(std::string_view base, std::string_view reference);

}  // namespace lh::WebAddress
