/*
 * Turns JSON text into scenario cards and derives tick keys, progress and a printout from them.
 * Decoding descends from the top object through cards and sections to items, and each level passes
 * its path down so that an error can name the faulty member. Errors leave decodeScenarios as
 * exceptions, which loadScenarios turns into an empty list. The rules at the end keep no ticks
 * themselves: the caller passes the set of checked keys, which must have the form itemKey gives.
 */
#include "core/setup/Scenario.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "core/storage/JSONCoding.h"
#include "core/storage/Resources.h"

namespace lh {

std::size_t Scenario::itemCount() const {
  std::size_t count = 0;
  for (const auto& section : sections) count += section.items.size();
  return count;
}

namespace {

// The result refers into the parsed document and is valid only as long as that document lives;
// decodeScenarios therefore holds `top` in a local until its loop has ended.
const nlohmann::json& arrayMember(const nlohmann::json& object, std::string_view key,
                                  std::string_view path) {
  const auto& value = JSONCoding::member(object, key, path);
  JSONCoding::requireArray(value, JSONCoding::memberPath(path, key));
  return value;
}

Scenario::Item decodeItem(const nlohmann::json& value, const std::string& path) {
  JSONCoding::requireObject(value, path);
  // Braced initialisers run in the order written, so with both members faulty the error names
  // "text", not "query".
  return {.text = JSONCoding::string(value, "text", path),
          .query = JSONCoding::string(value, "query", path)};
}

Scenario::Section decodeSection(const nlohmann::json& value, const std::string& path) {
  JSONCoding::requireObject(value, path);
  Scenario::Section section{.title = JSONCoding::string(value, "title", path)};
  const auto& items = arrayMember(value, "items", path);
  const std::string itemsPath = JSONCoding::memberPath(path, "items");
  for (std::size_t i = 0; i < items.size(); ++i) {
    section.items.push_back(decodeItem(items[i], JSONCoding::elementPath(itemsPath, i)));
  }
  return section;
}

Scenario decodeScenario(const nlohmann::json& value, const std::string& path) {
  JSONCoding::requireObject(value, path);
  // These four members are checked in this order and before "sections", which decides the member
  // an error names when several are faulty.
  Scenario scenario{.id = JSONCoding::string(value, "id", path),
                    .title = JSONCoding::string(value, "title", path),
                    .icon = JSONCoding::string(value, "icon", path),
                    .summary = JSONCoding::string(value, "summary", path)};
  const auto& sections = arrayMember(value, "sections", path);
  const std::string sectionsPath = JSONCoding::memberPath(path, "sections");
  for (std::size_t i = 0; i < sections.size(); ++i) {
    scenario.sections.push_back(
        decodeSection(sections[i], JSONCoding::elementPath(sectionsPath, i)));
  }
  return scenario;
}

std::string uppercased(std::string_view text) {
  // The length is passed along because a string_view need not end in a null. Upper-casing may
  // change the length, as "ß" becomes "SS", so the result is built as a new string.
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale: the printout must not depend on the user's language (no Turkish dotted I).
  unicode.toUpper(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace

std::vector<Scenario> decodeScenarios(std::string_view json) {
  const nlohmann::json top = JSONCoding::parse(json);
  JSONCoding::requireObject(top, "");
  const auto& list = arrayMember(top, "scenarios", "");
  std::vector<Scenario> scenarios;
  scenarios.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    scenarios.push_back(decodeScenario(list[i], JSONCoding::elementPath("scenarios", i)));
  }
  return scenarios;
}

std::vector<Scenario> loadScenarios(const std::filesystem::path& file) {
  // The block covers reading as well as decoding, so any standard exception on the way ends in an
  // empty list instead of reaching the caller.
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    // An empty file inserts nothing, which sets the fail bit of `text` and not of `in`; the
    // decoder then receives an empty string.
    text << in.rdbuf();
    if (in.bad()) return {};
    return decodeScenarios(text.str());
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<Scenario> loadScenarios() { return loadScenarios(Resources::folder() / "scenarios.json"); }

namespace ScenarioRules {

std::string itemKey(std::string_view scenarioId, std::string_view sectionTitle,
                    std::size_t index) {
  std::string key;
  // Card "water", section "First hour", index 2 gives "water:First hour:2". Section titles must
  // differ within a card, since equal titles give equal keys at the same position. Changing an id,
  // a title or the order of lines detaches stored ticks from their lines.
  key.append(scenarioId).append(":").append(sectionTitle).append(":");
  key += std::to_string(index);
  return key;
}

std::set<std::string> tickedKeys(const Scenario& scenario, const std::set<std::string>& checked) {
  // The colon belongs to the prefix so that card "fire" does not collect the keys of card
  // "fireplace".
  const std::string prefix = scenario.id + ":";
  std::set<std::string> keys;
  for (const auto& key : checked) {
    if (key.starts_with(prefix)) keys.insert(key);
  }
  return keys;
}

std::string progressText(const Scenario& scenario, const std::set<std::string>& checked) {
  // The first number comes from the stored keys, the second from the card: two ticks on a card
  // with sections of 3 and 4 lines read "2 of 7 done".
  return std::to_string(tickedKeys(scenario, checked).size()) + " of " +
         std::to_string(scenario.itemCount()) + " done";
}

std::string printableText(const Scenario& scenario) {
  std::string text = scenario.title + "\n" + scenario.summary + "\n\n";
  for (const auto& section : scenario.sections) {
    text += uppercased(section.title) + "\n";
    for (const auto& item : section.items) text += "  \u2610 " + item.text + "\n";
    text += "\n";
  }
  text += printFooter;
  return text;
}

}  // namespace ScenarioRules
}  // namespace lh
