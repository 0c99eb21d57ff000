#include "core/care/ByteRange.h"

#include <charconv>
#include <limits>

namespace lh {
namespace {

std::optional<std::int64_t> number(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

std::string_view firstListPiece(std::string_view list) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view piece = list.substr(0, comma);
    if (!piece.empty()) return piece;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return {};
}

}  // namespace

std::optional<ByteRange> parseByteRange(std::string_view value, std::int64_t fileSize) {
  const std::string_view rest = value.size() > 6 ? value.substr(6) : std::string_view();
  const std::string_view piece = firstListPiece(rest);
  const std::size_t dash = piece.find('-');
  if (dash == std::string_view::npos || piece.find('-', dash + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto first = number(piece.substr(0, dash));
  const auto second = number(piece.substr(dash + 1));
  if (first) {
    const std::int64_t start = *first;
    if (start >= fileSize) return std::nullopt;
    const std::int64_t end = second ? *second : fileSize - 1;
    // end + 1 would overflow at the largest value; anything at or past the last byte is the size.
    const std::int64_t upper = end >= fileSize - 1 ? fileSize : end + 1;
    if (upper < start) return std::nullopt;
    return ByteRange{start, upper};
  }
  if (!second) return std::nullopt;
  const std::int64_t start = *second >= fileSize ? 0 : fileSize - *second;
  return ByteRange{start, fileSize};
}

}  // namespace lh
