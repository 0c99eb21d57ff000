#pragma once
// The web client through which the app fetches pages and files the user asked for from the
// internet: a saved page and everything it needs, a PDF behind a link.
//
// One call is one GET, redirects followed (at most 10), and gives back the final response: the
// address that answered, its status, its headers and its body, decompressed. The status is not
// judged: a 404 returns normally. Certificates are verified. Only http and https are spoken, for
// the address asked for and for every redirect, and a request for any other scheme fails before
// anything is sent. The user's proxy settings (http_proxy, https_proxy, all_proxy, no_proxy)
// apply, except that loopback addresses are never sent through a proxy (ProxyRoute).
//
// `timeout` is an idle time-out: the time allowed to connect, and the longest time without any
// data while the answer arrives; a large download that keeps flowing is never cut short. A body
// longer than `bodyLimit` (declared or sent) ends the transfer as soon as it is seen.
//
// With `allowPrivateAddresses` off, a request whose connection (or any redirect's) reaches a
// loopback, private, link-local or unique-local address is refused before its request is sent:
// what a web page asks for must not reach this computer's own helpers or the local network.
// A step that goes through a proxy (decided per step by libcurl's own rules, ProxyRoute)
// connects to the proxy, so its host is judged instead before the proxy is asked: by how it is
// written and by the addresses its name stands for on this computer (HostAddresses). A name
// that does not resolve here is left to the proxy.
//
// Callable from any thread, any number at a time. Each thread keeps one libcurl handle, so
// requests made one after another on a thread reuse its connections.

#include <cstddef>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/storage/Bytes.h"

namespace lh {

struct WebRequest {
  std::string url;
  // Sent as given, in order ("User-Agent", "Accept", …).
  std::vector<std::pair<std::string, std::string>> headers;
  double timeout = 30.0;
  std::size_t bodyLimit = 64 * 1024 * 1024;
  bool allowPrivateAddresses = true;

  bool operator==(const WebRequest&) const = default;
};

struct WebResponse {
  long statusCode = 0;
  // The address that answered in the end, after redirects.
  std::string url;
  // Of the final response; names in lower case, a repeated one keeps the last.
  std::map<std::string, std::string> headers;
  Bytes body;
  // The numeric address of the peer that answered (empty when unknown, as it is for an answer
  // that came through a proxy).
  std::string connectedAddress;

  // The value of the header `name` (any case), if present.
  std::optional<std::string> header(std::string_view name) const;

  bool operator==(const WebResponse&) const = default;
};

namespace WebFetcher {

// Performs `request`. Throws NetworkError for a failed transfer (no connection, time-out, TLS,
// a scheme other than http or https, a body over the limit, a refused private address, an answer
// that is not HTTP) and lh::Cancelled when `stop` ends it, within about a second.
WebResponse fetch(const WebRequest& request, std::stop_token stop = {});

// Whether the numeric address `ip` (IPv4 or IPv6 text) is loopback, private (RFC 1918, shared
// address space), link-local, unique-local, unspecified, or an IPv4-mapped form of those.
// Text that is no address counts as private, so that what cannot be judged is not reached.
bool isPrivateAddress(std::string_view ip);

// Whether `host` (a URL's host, IPv6 without brackets) names this computer or a private address
// by itself: "localhost", a name ending in ".localhost", or a private numeric address.
bool isPrivateHost(std::string_view host);

}  // namespace WebFetcher
}  // namespace lh
