#pragma once
// Whether libcurl sends a request through a proxy, worked out before the request is made, and
// the no-proxy list every request of the app hands libcurl.
//
// libcurl picks the proxy of each request itself from the environment, and the libcurl this
// system ships cannot say afterwards which it did. A check that judges the address a connection
// went to must know beforehand whether that address is the server's or a proxy's, so the
// choice is made here by libcurl's own rules, for the request's scheme and host:
// - the no-proxy list: exactly "*" sends every request directly; otherwise it is a list of
//   names and addresses separated by commas (blanks around them allowed). A name matches the
//   host written the same (any letter case), or any host ending in "." and it; one leading and
//   one trailing dot of a name are ignored, as is a trailing dot of the host. A host that is a
//   numeric IPv4 address matches an IPv4 address, or a network written "address/bits". Any
//   other host, an IPv6 address included, is compared as a name.
// - otherwise the proxy is the value of "<scheme>_proxy" in lower case; for every scheme but
//   http (whose upper-case name a web server's CGI environment lets a visitor set) then
//   "<SCHEME>_PROXY"; then "all_proxy", then "ALL_PROXY". An empty value counts as none.
//
// The no-proxy list is the user's own (no_proxy, else NO_PROXY) with the loopback names
// 127.0.0.1, ::1 and localhost added, so that the app's own helpers are never reached through
// a proxy; a user's "*" stays "*", as one more name would turn it into a name.
//
// Pure functions of the environment; safe from any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lh::ProxyRoute {

// The value of an environment variable, or none when it is unset or empty.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// This process's environment.
std::optional<std::string> processEnvironment(const char* name);

// The list for CURLOPT_NOPROXY (which replaces libcurl's reading of no_proxy): the user's
// list with the loopback names added, or "*" when the user's list is "*".
std::string noProxyList(const Environment& environment = processEnvironment);

// Whether `host` (as in an address, an IPv6 address with or without its brackets) is on the
// no-proxy `list`, by the rules above.
bool bypasses(std::string_view host, std::string_view list);

// The proxy libcurl sends a request for the http or https address `url` through when given
// noProxyList(): its value as the environment names it, or none for a direct connection (and
// for an address of another scheme, or one that does not parse).
std::optional<std::string> proxyFor(std::string_view url,
                                    const Environment& environment = processEnvironment);

}  // namespace lh::ProxyRoute
