/*
 * Encodes through one byte loop whose predicate says which bytes pass unchanged, and decodes
 * strictly, refusing a broken escape instead of passing it through. Encoding never fails, while a
 * caller of the decoder must handle an empty result. A whole path must be split at "/" before
 * encoding, because each slash given here becomes "%2F".
 */
#include "core/reference/PercentEncoding.h"

#include "core/text/Utf8.h"

namespace lh::PercentEncoding {
namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool isPathCharacter(unsigned char c) {
  constexpr std::string_view subDelimitersAndMore = "!$&'()*+,;=:@";
  return isUnreserved(c) ||
         subDelimitersAndMore.find(static_cast<char>(c)) != std::string_view::npos;
}

template <class Allowed>
std::string encoded(std::string_view text, Allowed allowed) {
  constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) {
    // Unsigned, so that the shift gives 0 to 15: byte 0xC3 becomes hex[12] and hex[3], "%C3",
    // where a negative char would index outside the table.
    const auto c = static_cast<unsigned char>(byte);
    if (allowed(c)) {
      out.push_back(byte);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string pathSegment(std::string_view text) {
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return encoded(text, isPathCharacter);
}

std::string queryComponent(std::string_view text) { return encoded(text, isUnreserved); }

std::optional<std::string> decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // "%2E" passes at i = 0 since 2 < 3; "%2" is refused before text[i + 2] is read.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Checked on the whole result, since one character may span several escapes, as in "%C3%A9".
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

}  // namespace lh::PercentEncoding
