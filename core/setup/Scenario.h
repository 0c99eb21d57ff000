#pragma once
// The scenario cards: checklists for the first hours of an emergency, shipped with the app as
// one JSON file (resources/scenarios.json) and shown the same for every library. A card has
// titled sections of lines; each line carries the search text that checks it against the
// library. The ticks of a line are stored under its item key (see itemKey), so they follow the
// card id, section title and position, never the line's text.
//
// The file is all or nothing: every listed key is required with exactly its JSON type (null is
// refused), unknown keys are ignored, and one faulty line anywhere gives no cards at all.
// Pure values and functions, safe from any thread; only loadScenarios reads the disk.

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lh {

struct Scenario {
  struct Item {
    std::string text{};   // the line as shown and printed
    std::string query{};  // what "Verify in library" searches for; never shown
    bool operator==(const Item&) const = default;
  };
  struct Section {
    std::string title{};  // also the section's identity within its card
    std::vector<Item> items{};
    bool operator==(const Section&) const = default;
  };

  std::string id{};
  std::string title{};
  std::string icon{};  // a symbol name of the app's icon table
  std::string summary{};
  std::vector<Section> sections{};

  bool operator==(const Scenario&) const = default;

  // The number of lines of all sections together.
  std::size_t itemCount() const;
};

// Decodes the file's text: {"scenarios": [ … ]}. Throws DecodingError (core/storage/JSONCoding.h)
// naming the first faulty member.
std::vector<Scenario> decodeScenarios(std::string_view json);

// The cards of `file` in file order; a missing, unreadable or undecodable file gives none. No
// failure is reported: the screen's empty state is all the user sees.
std::vector<Scenario> loadScenarios(const std::filesystem::path& file);
// The cards shipped with the app (Resources::folder() / "scenarios.json").
std::vector<Scenario> loadScenarios();

namespace ScenarioRules {

// "<card id>:<section title>:<position>", the position counted from 0 in decimal.
std::string itemKey(std::string_view scenarioId, std::string_view sectionTitle,
                    std::size_t index);
// The keys of `checked` that begin with the card's id and ":" (a plain prefix test, so a card
// whose id is "a" also owns the ticks of a card "a:b").
std::set<std::string> tickedKeys(const Scenario& scenario, const std::set<std::string>& checked);
// "<ticked> of <lines> done". Ticked keys of lines that no longer exist still count.
std::string progressText(const Scenario& scenario, const std::set<std::string>& checked);
// The card as plain text for printing: title, summary, an empty line, then per section its
// upper-cased title (full Unicode case mapping), one "  ☐ text" line per item and an empty
// line; last the footer, with no line feed after it. Ticks are never printed.
std::string printableText(const Scenario& scenario);

inline constexpr std::string_view printFooter =
    "Larkspurhold scenario card. Verify against cited sources; follow local authorities.";

}  // namespace ScenarioRules
}  // namespace lh
