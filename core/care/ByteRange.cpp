#include "core/care/ByteRange.h"

#include <limits>

namespace lh {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One or more ASCII digits; a value past the 64-bit range is the largest one, since a position
// that far is beyond any file either way.
std::optional<std::int64_t> position(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    value = value > (largest - digit) / 10 ? largest : value * 10 + digit;
  }
  return value;
}

// The first non-empty element of a list: blanks around each comma belong to the separator.
std::string_view firstListElement(std::string_view list) {
  bool afterComma = false;
  while (true) {
    const std::size_t comma = list.find(',');
    std::string_view element = list.substr(0, comma);
    if (afterComma) {
      while (!element.empty() && isBlank(element.front())) element.remove_prefix(1);
    }
    if (comma != std::string_view::npos) {
      while (!element.empty() && isBlank(element.back())) element.remove_suffix(1);
    }
    if (!element.empty() || comma == std::string_view::npos) return element;
    list.remove_prefix(comma + 1);
    afterComma = true;
  }
}

}  // namespace

std::optional<ByteRange> parseByteRange(std::string_view value, std::int64_t fileSize) {
  const std::string_view rest = value.size() > 6 ? value.substr(6) : std::string_view();
  const std::string_view element = firstListElement(rest);
  const std::size_t dash = element.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view firstText = element.substr(0, dash);
  const std::string_view lastText = element.substr(dash + 1);
  if (firstText.empty()) {
    // "-suffix": the last `suffix` bytes, the whole file when it is longer.
    const auto suffix = position(lastText);
    if (!suffix) return std::nullopt;
    const std::int64_t start = *suffix >= fileSize ? 0 : fileSize - *suffix;
    return ByteRange{start, fileSize};
  }
  const auto first = position(firstText);
  if (!first) return std::nullopt;
  std::optional<std::int64_t> last;
  if (!lastText.empty()) {
    last = position(lastText);
    if (!last) return std::nullopt;
  }
  if (*first >= fileSize) return std::nullopt;
  // last + 1 would overflow at the largest value; anything at or past the last byte is the size.
  const std::int64_t upper = !last || *last >= fileSize - 1 ? fileSize : *last + 1;
  if (upper < *first) return std::nullopt;
  return ByteRange{*first, upper};
}

}  // namespace lh
