#pragma once
// Which fix a notice offers, chosen from its title: the first rule whose text occurs in the title
// (case-sensitive) decides, so a title naming both a download and the index offers the
// downloads.

#include <optional>
#include <string_view>

#include "app/shell/Section.h"

namespace lh {

struct BannerFix {
  std::string_view title;  // the fix button's title
  // Where the fix takes the user; none: the library updates (a check, then the sheet that
  // offers the catalogue's books and models).
  std::optional<Section> section;
  bool operator==(const BannerFix&) const = default;
};

// "Download" → "Show Downloads"; "index" or "emulator" → "Open Maintenance"; "No AI model" →
// "Open Library Updates"; otherwise none.
std::optional<BannerFix> bannerFix(std::string_view bannerTitle);

}  // namespace lh
