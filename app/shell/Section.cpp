/*
 * Keeps one fixed table of section strings and answers every section lookup from it: a section's
 * numeric value picks its row by position, and stored text is turned back into a section by
 * scanning the same rows. The settings tabs work the same way on a smaller table. The returned
 * views point at string literals, so callers may keep them.
 */
#include "app/shell/Section.h"

namespace lh {
namespace {

struct SectionRow {
  Section section;
  std::string_view raw;
  std::string_view title;
  std::string_view symbol;
};

// Row order must equal the enum's order, because row() indexes by value: Section::library is 2 and
// takes the third row. Two swapped rows would give the wrong title and icon with no error.
constexpr std::array<SectionRow, 14> sectionRows{{
    {Section::chat, "chat", "Chat", "bubble.left.and.text.bubble.right"},
    {Section::scenarios, "scenarios", "Scenarios", "list.bullet.clipboard"},
    {Section::library, "library", "Reference", "books.vertical"},
    {Section::documents, "documents", "Documents", "doc.richtext"},
    {Section::maps, "maps", "Maps", "map"},
    {Section::videos, "videos", "Videos", "play.rectangle.on.rectangle"},
    {Section::pages, "pages", "Saved Pages", "doc.text"},
    {Section::sources, "sources", "Video Sources", "antenna.radiowaves.left.and.right"},
    {Section::downloads, "downloads", "Downloads", "arrow.down.circle"},
    {Section::readiness, "readiness", "Readiness", "checkmark.shield"},
    {Section::backup, "backup", "Backup", "externaldrive.badge.checkmark"},
    {Section::share, "share", "Share on Wi-Fi", "wifi"},
    {Section::maintenance, "maintenance", "Maintenance", "wrench.and.screwdriver"},
    {Section::settings, "settings", "Settings", "gearshape"},
}};

const SectionRow& row(Section section) {
  return sectionRows[static_cast<std::size_t>(section)];
}

constexpr std::array<std::string_view, 4> settingsTabRaw{"general", "models", "updates",
                                                         "about"};

}  // namespace

std::string_view rawValue(Section section) { return row(section).raw; }
std::string_view title(Section section) { return row(section).title; }
std::string_view systemImage(Section section) { return row(section).symbol; }

std::optional<Section> parseSection(std::string_view text) {
  for (const auto& candidate : sectionRows) {
    if (candidate.raw == text) return candidate.section;
  }
  return std::nullopt;
}

std::string_view rawValue(SettingsTab tab) {
  return settingsTabRaw[static_cast<std::size_t>(tab)];
}

// Compares through rawValue, so the match is exact and case-sensitive: "models" gives
// SettingsTab::models, "Models" gives none.
std::optional<SettingsTab> parseSettingsTab(std::string_view text) {
  for (const auto tab : allCases<SettingsTab>) {
    if (rawValue(tab) == text) return tab;
  }
  return std::nullopt;
}

}  // namespace lh
