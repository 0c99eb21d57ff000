#pragma once
// Percent-encoding of the pieces of a loopback address (RFC 3986): UTF-8 bytes outside the
// allowed set become "%XX" with upper-case hex digits.

#include <optional>
#include <string>
#include <string_view>

namespace lh::PercentEncoding {

// One segment of a URL path: unreserved characters, sub-delimiters, ":" and "@" stay as they
// are; "/", "?", "#", "%", blanks and every non-ASCII byte are encoded, and so are the dots of
// a segment that is "." or ".." ("%2E", "%2E%2E"), which clients and servers would otherwise
// resolve against the segments before it. A segment never changes which resource the rest of
// the address names.
std::string pathSegment(std::string_view text);

// A query component (a name or a value): only unreserved characters (letters, digits, "-",
// ".", "_", "~") stay as they are; "+", "&", "=" and blanks are encoded too, so the server
// reads back exactly the text given.
std::string queryComponent(std::string_view text);

// Replaces every "%XX" by the byte it encodes; "+" stays "+". None when a "%" is not followed
// by two hex digits or the decoded bytes are not valid UTF-8.
std::optional<std::string> decoded(std::string_view text);

}  // namespace lh::PercentEncoding
