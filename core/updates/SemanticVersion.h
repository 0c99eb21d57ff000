#pragma once
// Dotted version numbers, compared component by component, with a missing component counting
// as 0: 1.10 > 1.9, 2 == 2.0.0, and the empty version equals 0. Reading never fails: anything
// that is not a number reads as 0, so a catalogue's odd version text never hides an artefact.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lh {

struct SemanticVersion {
  std::vector<std::int64_t> components{};  // each non-negative

  SemanticVersion() = default;
  explicit SemanticVersion(std::vector<std::int64_t> parts) : components(std::move(parts)) {}

  // 1. Only what comes before the first "-" counts, empty pieces dropped ("2.1.0-beta" is
  //    2.1.0, "-rc1" is rc1); a text that is nothing but "-" is kept whole.
  // 2. That splits at ".", empty pieces dropped ("1..2" has two components).
  // 3. Each piece keeps only its ASCII digits (other scripts' digits are dropped too), read as
  //    a decimal number; nothing left, or a number beyond 64 bits, gives 0. So "2a" is 2, "1.x"
  //    is 1.0 and the empty text has no components.
  explicit SemanticVersion(std::string_view text);

  // The components in decimal joined by "." (no components give the empty text).
  std::string text() const;

  std::strong_ordering operator<=>(const SemanticVersion& other) const;
  bool operator==(const SemanticVersion& other) const {
    return (*this <=> other) == std::strong_ordering::equal;
  }
};

}  // namespace lh
