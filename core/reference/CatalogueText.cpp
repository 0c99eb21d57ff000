/*
 * Turns optional text into a 64-bit integer with from_chars, accepting it only when the whole text
 * was used.
 */
#include "core/reference/CatalogueText.h"

#include <charconv>

namespace lh::CatalogueText {

std::optional<std::int64_t> integer(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view digits = *text;
  // from_chars reads a "-" but no "+", so the plus is dropped by hand; the second check keeps
  // "+-5" from passing as -5.
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace lh::CatalogueText
