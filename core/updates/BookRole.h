#pragma once
// The role of a reference book, stored in the index as its raw text.

#include <array>
#include <optional>
#include <string_view>

#include "core/storage/ClosedSet.h"

namespace lh {

enum class BookRole { procedural, encyclopaedic, reference };

template <>
inline constexpr std::array<BookRole, 3> allCases<BookRole>{
    BookRole::procedural,
    BookRole::encyclopaedic,
    BookRole::reference,
};

constexpr std::string_view rawValue(BookRole role) {
  switch (role) {
    case BookRole::procedural:
      return "procedural";
    case BookRole::encyclopaedic:
      return "encyclopaedic";
    case BookRole::reference:
      return "reference";
  }
  return "";
}

// The heading under which books of this role are listed.
constexpr std::string_view title(BookRole role) {
  switch (role) {
    case BookRole::procedural:
      return "Field guides & manuals";
    case BookRole::encyclopaedic:
      return "Encyclopaedias";
    case BookRole::reference:
      return "Technical reference";
  }
  return "";
}

// The role whose raw text is `text`; any other text gives none.
constexpr std::optional<BookRole> parseBookRole(std::string_view text) {
  return caseWithRawValue<BookRole>(text);
}

}  // namespace lh
