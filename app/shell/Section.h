#pragma once
// The sections of the main window and the tabs of the settings screen: closed sets with the
// raw values the settings store ("lastSection"), their display titles and their icons (a
// symbol name, mapped onto the desktop's icon theme by the views).

#include <array>
#include <optional>
#include <string_view>

#include "core/storage/ClosedSet.h"

namespace lh {

enum class Section {
  chat,
  scenarios,
  library,
  documents,
  maps,
  videos,
  pages,
  sources,
  downloads,
  readiness,
  backup,
  share,
  maintenance,
  settings,
};

template <>
inline constexpr std::array<Section, 14> allCases<Section> = {
    Section::chat,    Section::scenarios, Section::library,   Section::documents, Section::maps,
    Section::videos,  Section::pages,     Section::sources,   Section::downloads,
    Section::readiness, Section::backup,  Section::share,     Section::maintenance,
    Section::settings,
};

// "chat", "scenarios", "library", … : what "lastSection" stores.
std::string_view rawValue(Section section);
// "Chat", "Scenarios", "Reference", … : the display title.
std::string_view title(Section section);
// The symbol shown beside the title ("bubble.left.and.text.bubble.right", …).
std::string_view systemImage(Section section);
// Exactly the fourteen raw values; anything else (a title such as "reference" included) is none.
std::optional<Section> parseSection(std::string_view text);

enum class SettingsTab { general, models, updates, about };

template <>
inline constexpr std::array<SettingsTab, 4> allCases<SettingsTab> = {SettingsTab::general, SettingsTab::models,
                                                     SettingsTab::updates, SettingsTab::about};

std::string_view rawValue(SettingsTab tab);
std::optional<SettingsTab> parseSettingsTab(std::string_view text);

}  // namespace lh
