#include "app/shell/BannerFix.h"

#include <array>

namespace lh {
namespace {

struct FixRule {
  std::string_view titleContains;
  BannerFix fix;
};

constexpr std::array<FixRule, 4> fixRules{{
    {"Download", {"Show Downloads", Section::downloads}},
    {"index", {"Open Maintenance", Section::maintenance}},
    // The processor emulator for helpers built for another processor.
    {"emulator", {"Open Maintenance", Section::maintenance}},
    // Models are offered with the library's updates.
    {"No AI model", {"Open Library Updates", std::nullopt}},
}};

}  // namespace

std::optional<BannerFix> bannerFix(std::string_view bannerTitle) {
  for (const auto& rule : fixRules) {
    if (bannerTitle.find(rule.titleContains) != std::string_view::npos) return rule.fix;
  }
  return std::nullopt;
}

}  // namespace lh
