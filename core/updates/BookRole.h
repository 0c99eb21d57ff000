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

// The factor by which the assistant's reference retriever weighs a passage from a book of this
// role: field guides lead, encyclopaedias are the baseline. A book without a role weighs 1.0.
constexpr double retrievalWeight(BookRole role) {
  switch (role) {
    case BookRole::procedural:
      return 1.35;
    case BookRole::encyclopaedic:
      return 1.0;
    case BookRole::reference:
      return 1.1;
  }
  return 1.0;
}

// The role whose raw text is `text`; any other text gives none.
constexpr std::optional<BookRole> parseBookRole(std::string_view text) {
  return caseWithRawValue<BookRole>(text);
}

}  // namespace lh
