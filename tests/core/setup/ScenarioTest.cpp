/*
 * Checks how scenario cards are read from JSON and how ticked lines are counted and printed.
 * decodeScenarios throws on bad text, while loadScenarios turns the same fault, or a missing file,
 * into an empty list. The cards decoded from goodFile then feed the ScenarioRules tests, where
 * ticks are plain strings made of card id, section title and line index.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/setup/Scenario.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

// Holds the odd but legal input: unknown keys ("remark", "note"), two sections with the same
// title, a card without sections and a repeated id. Several tests rely on its counts and order.
constexpr const char* goodFile = R"({"scenarios": [
  {"id": "flood", "title": "Flood", "icon": "drop", "summary": "Water rising.", "remark": "ignored",
   "sections": [{"title": "Water", "items": [
       {"text": "Fill containers", "query": "water storage"},
       {"text": "Boil", "query": "boil water"},
       {"text": "Bleach", "query": "bleach dose", "note": 3}]},
     {"title": "Water", "items": [{"text": "Same title", "query": "x"}]}]},
  {"id": "empty", "title": "Empty", "icon": "bolt", "summary": "", "sections": []},
  {"id": "flood", "title": "Flood again", "icon": "drop", "summary": "Dup.", "sections": []}
]})";

TEST(ScenarioTest, DecodesEveryCardInFileOrderIgnoringUnknownKeys) {
  const auto cards = decodeScenarios(goodFile);
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].id, "flood");
  EXPECT_EQ(cards[0].sections[0].items[2], (Scenario::Item{"Bleach", "bleach dose"}));
  // Lines are summed over all sections: three in the first "Water" and one in the second.
  EXPECT_EQ(cards[0].itemCount(), 4u);
  EXPECT_TRUE(cards[1].sections.empty());
  EXPECT_EQ(cards[2].title, "Flood again");  // duplicates are kept
}

TEST(ScenarioTest, OneFaultAnywhereGivesNoCards) {
  // Ends just after the "sections" key, so each row below supplies the sections value and closes
  // the braces itself.
  const std::string card = R"({"id": "a", "title": "A", "icon": "bolt", "summary": "s", "sections": )";
  const std::string faulty[] = {
      R"([{"id": "a", "title": "A", "icon": "bolt", "summary": "s", "sections": []}])",  // array on top
      R"({"scenarios": [)" + card + R"([{"title": "T", "items": [{"text": "t"}]}]}]})",  // no query
      R"({"scenarios": [)" + card + R"([{"title": "T", "items": [{"text": 4, "query": "q"}]}]}]})",
      R"({"scenarios": [)" + card + R"([{"title": null, "items": []}]}]})",
      R"({"scenarios": [)" + card + R"({}}]})",  // sections not an array
      R"({"scenarios": [)" + card + R"([],}]})",  // trailing comma
      R"({"scenarios": null})",
      "",
  };
  test::TempDir dir;
  for (const auto& text : faulty) {
    EXPECT_ANY_THROW(decodeScenarios(text)) << text;
    const auto file = dir / "scenarios.json";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // loadScenarios reads it. The same file is overwritten in each pass.
    std::ofstream(file) << text;
    EXPECT_TRUE(loadScenarios(file).empty()) << text;
  }
  EXPECT_TRUE(loadScenarios(dir / "missing.json").empty());
}

TEST(ScenarioTest, KeysProgressAndPrefixOwnership) {
  const auto cards = decodeScenarios(goodFile);
  const auto& flood = cards[0];
  EXPECT_EQ(ScenarioRules::itemKey("flood", "Water", 2), "flood:Water:2");
  EXPECT_EQ(ScenarioRules::itemKey("a", "B", 10), "a:B:10");

  // A key of a vanished line still counts; "floodplain:…" does not belong to "flood", but
  // "flood:extra:…" (a card whose id is "flood:extra") does, since ownership is by prefix.
  const std::set<std::string> checked = {"flood:Water:0", "flood:Gone:7", "floodplain:W:0",
                                         "flood:extra:X:0"};
  EXPECT_EQ(ScenarioRules::tickedKeys(flood, checked),
            (std::set<std::string>{"flood:Water:0", "flood:Gone:7", "flood:extra:X:0"}));
  // Three keys belong to the card and it has four lines, hence "3 of 4", although only one of
  // those keys names a line that still exists.
  EXPECT_EQ(ScenarioRules::progressText(flood, checked), "3 of 4 done");
  EXPECT_EQ(ScenarioRules::progressText(cards[1], checked), "0 of 0 done");
}

// Only section titles are upper-cased, with ß becoming SS; the card's own title and the lines stay
// as written. A section without lines still prints its heading.
TEST(ScenarioTest, PrintableTextShowsEveryLineUntickedAndUpperCasesTitles) {
  Scenario card{.id = "x",
                .title = "Straße",
                .summary = "Sum.",
                .sections = {{"Wasser straße", {{"Fill", "q"}, {"İzmir", "q"}}}, {"b", {}}}};
  EXPECT_EQ(ScenarioRules::printableText(card),
            "Straße\nSum.\n\nWASSER STRASSE\n  ☐ Fill\n  ☐ İzmir\n\nB\n\n"
            "Larkspurhold scenario card. Verify against cited sources; follow local authorities.");
  // With no sections, the closing note follows the summary after a single blank line.
  Scenario empty{.id = "e", .title = "T", .summary = "S"};
  EXPECT_EQ(ScenarioRules::printableText(empty),
            "T\nS\n\nLarkspurhold scenario card. Verify against cited sources; follow local "
            "authorities.");
}

}  // namespace
}  // namespace lh
