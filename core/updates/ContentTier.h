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

// One sentence on what the tier holds, for the updates sheet and first-run setup.
constexpr std::string_view summaryText(ContentTier tier) {
  switch (tier) {
    case ContentTier::free:
      return "The Field Guide, the CDC and FEMA packs, the US government manuals and an overview "
             "map.";
    case ContentTier::core:
      return "Medical and survival references, top articles, manuals. Fits an internal drive.";
    case ContentTier::full:
      return "Every Wikipedia article as text, plus everything in Core. Tens of gigabytes.";
    case ContentTier::complete:
      return "Full Wikipedia with images and large collections. Plan on an external SSD.";
  }
  return "";
}

// The tier whose raw text is `text`; any other text gives none.
constexpr std::optional<ContentTier> parseContentTier(std::string_view text) {
  return caseWithRawValue<ContentTier>(text);
}

}  // namespace lh
