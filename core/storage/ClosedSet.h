#pragma once
// Closed sets are `enum class`es with free functions beside them for what belongs to each case
// (`rawValue(x)`, `title(x)`, `parse...(text)` giving std::optional). Every closed set also
// lists its cases, in case order, as `allCases<Type>`, a constexpr std::array its header
// specialises:
//
//   template <>
//   inline constexpr std::array<ArtefactKind, 7> allCases<ArtefactKind>{...};

#include <array>
#include <optional>
#include <string_view>

namespace lh {

namespace detail {
template <class Enum>
constexpr std::array<Enum, 0> noCaseList() {
  static_assert(sizeof(Enum) == 0, "this type has no allCases: its header must specialise it");
  return {};
}
}  // namespace detail

template <class Enum>
inline constexpr auto allCases = detail::noCaseList<Enum>();

// The case whose rawValue() is exactly `text`, or nothing.
template <class Enum>
constexpr std::optional<Enum> caseWithRawValue(std::string_view text) {
  for (const Enum value : allCases<Enum>) {
    if (rawValue(value) == text) return value;
  }
  return std::nullopt;
}

}  // namespace lh
