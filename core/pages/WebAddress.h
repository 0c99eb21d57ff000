#pragma once
// Web addresses as text, read and resolved with libcurl's URL parser (RFC 3986).
//
// The parser renders what it reads in its own normal form (a bare host gains "/", dot segments
// are resolved, the scheme is lower-cased), so an address the user typed is hashed or stored as
// typed, and only addresses this program builds by resolution take the parser's form.
//
// Pure functions, callable from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace lh::WebAddress {

// The scheme in lower case ("https"), or nothing when `url` is not an absolute address.
std::optional<std::string> scheme(std::string_view url);

// The host ("example.com", IPv6 without brackets), or nothing when the address has none or does
// not parse.
std::optional<std::string> host(std::string_view url);

// Whether the scheme is http or https (in any case).
bool isWebScheme(std::string_view url);

// `reference` resolved against the absolute address `base`, in the parser's normal form, or
// nothing when it does not parse. A reference with a scheme of its own that the parser does not
// know (mailto:, tel:) is already absolute and comes back unchanged. A reference the parser
// refuses as it stands (a blank in the path) is parsed again with the characters an address may
// not hold percent-encoded.
std::optional<std::string> resolved(std::string_view reference, std::string_view base);

}  // namespace lh::WebAddress
