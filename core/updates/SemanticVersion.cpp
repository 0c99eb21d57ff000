/*
 * Turns version text into a list of numbers and orders two such lists. The text constructor cuts
 * with nonEmptyPieces twice, at "-" and then at ".", and passes what is left to numberIn. text()
 * and the comparison work on the stored numbers alone, so "1..2" comes back as "1.2".
 */
#include "core/updates/SemanticVersion.h"

#include <algorithm>
#include <limits>

namespace lh {

namespace {

std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::int64_t numberIn(std::string_view piece) {
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  bool anyDigit = false;
  for (const char c : piece) {
    if (c < '0' || c > '9') continue;
    anyDigit = true;
    const int digit = c - '0';
    // Tested before multiplying, since signed overflow is undefined. With value 922337203685477580
    // a next digit 7 still fits, while 8 makes the right side 922337203685477579 and the whole
    // piece 0.
    if (value > (limit - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return anyDigit ? value : 0;
}

}  // namespace

SemanticVersion::SemanticVersion(std::string_view text) {
  const auto releasePieces = nonEmptyPieces(text, '-');
  // "-" alone leaves no pieces, so the text itself goes on and numberIn turns it into one
  // component, 0.
  const std::string_view release = releasePieces.empty() ? text : releasePieces.front();
  for (const std::string_view piece : nonEmptyPieces(release, '.')) {
    components.push_back(numberIn(piece));
  }
}

std::string SemanticVersion::text() const {
  std::string result;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) result.push_back('.');
    result += std::to_string(components[i]);
  }
  return result;
}

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
  const std::size_t length = std::max(components.size(), other.components.size());
  for (std::size_t i = 0; i < length; ++i) {
    const std::int64_t mine = i < components.size() ? components[i] : 0;
    const std::int64_t theirs = i < other.components.size() ? other.components[i] : 0;
    if (mine != theirs) return mine <=> theirs;
  }
  return std::strong_ordering::equal;
}

}  // namespace lh
