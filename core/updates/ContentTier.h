#pragma once
// The catalogue's grouping of content, stored in the index as its raw text. Tiers are ordered
// by case order, free lowest, so `<` compares them.

#include <array>
#include <optional>
#include <string_view>

#include "core/storage/ClosedSet.h"

namespace lh {

enum class ContentTier { free, core, full, complete };

template <>
inline constexpr std::array<ContentTier, 4> allCases<ContentTier>{
    ContentTier::free,
    ContentTier::core,
    ContentTier::full,
    ContentTier::complete,
};

constexpr std::string_view rawValue(ContentTier tier) {
  switch (tier) {
    case ContentTier::free:
      return "free";
    case ContentTier::core:
      return "core";
    case ContentTier::full:
      return "full";
    case ContentTier::complete:
      return "complete";
  }
  return "";
}

constexpr std::string_view title(ContentTier tier) {
  switch (tier) {
    case ContentTier::free:
      return "Free";
    case ContentTier::core:
      return "Core";
    case ContentTier::full:
      return "Full text";
    case ContentTier::complete:
      return "Complete";
  }
  return "";
}

// The tier whose raw text is `text`; any other text gives none.
constexpr std::optional<ContentTier> parseContentTier(std::string_view text) {
  return caseWithRawValue<ContentTier>(text);
}

}  // namespace lh
