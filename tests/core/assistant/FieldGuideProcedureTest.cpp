/*
 * Exercises the functions that turn a field guide article into the steps shown for a question. An
 * article is first reduced to its steps and its "Also" terms; words are then matched against the
 * question's terms, with or without stemming; finally long procedures are shortened to the
 * matching steps and a shared budget is divided among them. Limits are counted in characters, and
 * lines left out between kept ones are marked with an ellipsis.
 */
#include "core/assistant/FieldGuideProcedure.h"

#include <gtest/gtest.h>

#include "core/text/Unicode.h"

namespace lh {
namespace {

namespace FGP = FieldGuideProcedure;

// Articles as the reference-book engine delivers a field guide's plain text.
const std::string burnsArticle =
    "Burns\n"
    "A burn damages the skin and the tissue under it. Act at once: the first minutes decide how "
    "deep it goes.\n"
    "\n"
    "What to do\n"
    "Stop the burning: move the person away from the heat source.\n"
    "Cool the burn under cool running water for 20 minutes.\n"
    "Remove rings, watches and tight clothing near the burned area before it swells.\n"
    "\n"
    "Do not burst blisters; do not put ice, butter or toothpaste on the burn.\n"
    "Cover the burn loosely with cling film or a clean, dry dressing.\n"
    "Give paracetamol or ibuprofen for pain if the person can swallow.\n"
    "Get medical help for burns larger than the person's hand, on the face, hands, feet or "
    "groin, or for any chemical or electrical burn.\n"
    "Also: scald , burn injury,, sunburn\n"
    "Adapted from the Field First Aid Manual, 4th edition.\n"
    "Also: ignored second list";

// Has no "Also" line and no blank lines, so it shows that both are optional.
const std::string waterArticle =
    "Making water safe\n"
    "What to do\n"
    "Let cloudy water settle, then pour it through a clean cloth.\n"
    "Bring the water to a rolling boil for 1 minute; above 2,000 m boil it for 3 minutes.\n"
    "Let it cool in a covered container.\n"
    "Store treated water in clean, closed containers.\n"
    "Adapted from Emergency Water Treatment, 2019.";

// The steps of the burns article without the intro, the heading, the blank line in the middle and
// the trailing sections.
const std::string burnsSteps =
    "Stop the burning: move the person away from the heat source.\n"
    "Cool the burn under cool running water for 20 minutes.\n"
    "Remove rings, watches and tight clothing near the burned area before it swells.\n"
    "Do not burst blisters; do not put ice, butter or toothpaste on the burn.\n"
    "Cover the burn loosely with cling film or a clean, dry dressing.\n"
    "Give paracetamol or ibuprofen for pain if the person can swallow.\n"
    "Get medical help for burns larger than the person's hand, on the face, hands, feet or "
    "groin, or for any chemical or electrical burn.";

// The body ends at the first line that starts an attribution or an "Also" list, whichever comes
// earlier. Steps are the non-empty lines after the heading, or the whole body's when there is no
// heading. The heading must match its line exactly, and step lines keep their own blanks.
TEST(FieldGuideProcedure, StepsAreTheLinesAfterTheHeadingBeforeTheTrailingSections) {
  struct Case {
    const char* name;
    std::string article;
    std::string steps;
  };
  const Case cases[] = {
      {"a full article", burnsArticle, burnsSteps},
      {"the attribution before the Also line ends the steps",
       "What to do\nBoil.\nAdapted from X\nMore.\nAlso: y", "Boil."},
      {"the heading as the last line", "Intro\nWhat to do\n\nAlso: boil", ""},
      {"no heading: every non-empty line of the body", "Intro\n\n\nBoil it.\nAdapted from X",
       "Intro\nBoil it."},
      {"a heading with a colon or a trailing blank is not the heading",
       "What to do:\nBoil.\nWhat to do \nCool.", "What to do:\nBoil.\nWhat to do \nCool."},
      {"lines keep their blanks", "What to do\n  indented step\t\nAlso: x", "  indented step\t"},
      {"an Also without a line feed before it is no trailing section", "Also: boil\nWhat to do\nA",
       "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(FGP::steps(c.article), c.steps) << c.name;
}

// Items are split at commas and trimmed, including tabs and no-break spaces, and empty ones such
// as the gap in "burn injury,, sunburn" are dropped. A second "Also" line is ignored, and one at
// the very start of the text does not count, as it has no line feed before it.
TEST(FieldGuideProcedure, AlsoTermsAreTheItemsOfTheFirstAlsoLine) {
  EXPECT_EQ(FGP::alsoTerms(burnsArticle),
            (std::vector<std::string>{"scald", "burn injury", "sunburn"}));
  EXPECT_TRUE(FGP::alsoTerms(waterArticle).empty());
  EXPECT_TRUE(FGP::alsoTerms("Also: on the first line").empty());
  EXPECT_EQ(FGP::alsoTerms("x\nAlso: \tBrûlure\u00a0, Verbrennung"),
            (std::vector<std::string>{"Brûlure", "Verbrennung"}));
}

// In these cases a suffix goes when at least four letters remain: "boiling" becomes "boil", but
// "string" would leave "str" and "cuts" would leave "cut", so both stay whole. One removal is the
// limit, so "dressings" stops at "dressing".
TEST(FieldGuideProcedure, StemRemovesAtMostOneSuffix) {
  const std::pair<const char*, const char*> cases[] = {
      {"bring", "bring"}, {"thing", "thing"},        {"string", "string"}, {"used", "used"},
      {"cuts", "cuts"},   {"boiling", "boil"},       {"heated", "heat"},   {"burns", "burn"},
      {"boils", "boil"},  {"dressings", "dressing"}, {"seeds", "seed"},    {"blessed", "bless"},
  };
  for (const auto& [word, stem] : cases) EXPECT_EQ(FGP::stem(word), stem) << word;
  EXPECT_EQ(FGP::stems({"burns", "heated", "cut"}),
            (std::unordered_set<std::string>{"burn", "heat", "cut"}));
}

// The result lists the question's terms, in their order and with repeats, not the words of the
// text. A longer term may match the start of a word, as "rinc" does in "Rincez", but "cut" does
// not match "cutting". Stemming does not help there, since "cutting" becomes "cutt". With
// stemming, "burned" and "burns" meet at "burn". The term "cafe" does not match the accented word,
// because its last letter and the accent form one character.
TEST(FieldGuideProcedure, MatchedTermsCoverWordsPrefixesAndStems) {
  struct Case {
    std::string text;
    std::vector<std::string> terms;
    bool stem;
    std::vector<std::string> matched;
  };
  const Case cases[] = {
      {"Bleeding from the arm", {"bleed"}, false, {"bleed"}},
      {"Stop the cutting", {"cut"}, false, {}},
      {"Stop the cutting", {"cut"}, true, {}},
      {"Two burns on the hand", {"burned"}, true, {"burned"}},
      {"Two burns on the hand", {"burned"}, false, {}},
      {"Cool the burn, then cool it again",
       {"cool", "burn", "cool", "ice"},
       false,
       {"cool", "burn", "cool"}},
      {"Rincez la BRÛLURE à l'eau", {"brûlure", "eau", "rinc"}, false, {"brûlure", "eau", "rinc"}},
      {"Heating the water", {"heated"}, true, {"heated"}},
      {"cafe\u0301 au lait", {"cafe"}, false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FGP::matchedTerms(c.text, c.terms, c.stem), c.matched) << c.text;
  }
  // "burn" and "ice" occur as words, "blister" matches the start of "blisters", and "snake" is
  // absent, hence 3.
  EXPECT_EQ(FGP::matchCount(burnsSteps, {"burn", "blister", "ice", "snake"}), 3u);
}

// Text within the limit comes back unchanged. Otherwise matching lines and their neighbours are
// preferred, and lines are given up until the rest fits.
TEST(FieldGuideProcedure, ExcerptKeepsTheMatchingStepsWithinTheLimit) {
  EXPECT_EQ(FGP::excerpt(burnsSteps, {"ice"}, Unicode::characterCount(burnsSteps)), burnsSteps);

  // A single line that is too long is cut: nine characters plus the ellipsis make exactly 10.
  EXPECT_EQ(FGP::excerpt("Cool the burn under cool running water", {"burn"}, 10), "Cool the …");

  // With no matching line, lines are taken from the top: 10 + 1 + 11 for two lines, plus a line
  // feed and the ellipsis, make 24 of the 25 allowed.
  EXPECT_EQ(FGP::excerpt("First line\nSecond line\nThird line", {"snake"}, 25),
            "First line\nSecond line\n…");
  // A line that is too long is skipped, and a later one that fits can still be taken.
  EXPECT_EQ(FGP::excerpt("A very long first line\nok", {"snake"}, 6), "ok\n…");
  // When no line fits, the line feed and the ellipsis remain, so the result is not empty.
  EXPECT_EQ(FGP::excerpt("A very long first line\nanother long one", {"snake"}, 5), "\n…");

  // The first and the sixth step match: each keeps its neighbours, the weakest and longest
  // line goes first, and the gap left between the kept lines is marked.
  const std::string kept = FGP::excerpt(burnsSteps, {"stop", "swallow"}, 250);
  EXPECT_EQ(kept,
            "Stop the burning: move the person away from the heat source.\n"
            "Cool the burn under cool running water for 20 minutes.\n"
            "…\n"
            "Cover the burn loosely with cling film or a clean, dry dressing.\n"
            "Give paracetamol or ibuprofen for pain if the person can swallow.");
  // Lines of 60, 54, 64 and 65 characters, the ellipsis and four line feeds add up to 248, just
  // under the limit of 250.
  EXPECT_EQ(Unicode::characterCount(kept), 248u);
}

TEST(FieldGuideProcedure, ExcerptCountsCharactersNotBytes) {
  const std::string text = "🔥🔥🔥 burn line one\nnothing here\n🔥🔥🔥 burn line two";
  // Tries the limits below the full length, from 1 to 47, so cuts fall at many points, including
  // within the emoji at the start.
  for (std::size_t limit = 1; limit < Unicode::characterCount(text); ++limit) {
    const std::string cut = FGP::excerpt(text, {"burn"}, limit);
    EXPECT_LE(Unicode::characterCount(cut), limit) << limit;
  }
  // Both matching lines have 17 characters, and the ellipsis with its two line feeds takes 3, so
  // 37 is an exact fit. Counted in bytes, the same text would exceed it, since a flame takes four.
  EXPECT_EQ(FGP::excerpt(text, {"burn"}, 37), "🔥🔥🔥 burn line one\n…\n🔥🔥🔥 burn line two");
}

// Gaps are marked between kept lines alone: index 2 by itself gives "c" with no ellipsis before or
// after it.
TEST(FieldGuideProcedure, RenderMarksEveryGap) {
  const std::vector<std::string> lines = {"a", "b", "c", "d", "e"};
  EXPECT_EQ(FGP::render({0, 1, 3}, lines), "a\nb\n…\nd");
  EXPECT_EQ(FGP::render({2}, lines), "c");
  EXPECT_EQ(FGP::render({}, lines), "");
}

// Items shorter than their weighted share get their full length, and what they leave is divided
// again by weight. For 500, 3700, 3700 with weights 1, 1, 2 and a budget of 4800, the first share
// is 1200, so 500 is granted in full. The remaining 4300 splits into thirds, rounded down to 1433
// and 2866, which leaves one character unused. A weight of zero gets nothing, even when the budget
// would cover it.
TEST(FieldGuideProcedure, AllocateServesShortItemsInFullAndSharesTheRest) {
  struct Case {
    std::vector<std::int64_t> lengths;
    std::vector<std::int64_t> weights;
    std::int64_t budget;
    std::vector<std::int64_t> granted;
  };
  const Case cases[] = {
      {{100, 5000}, {1, 1}, 4800, {100, 4700}},
      {{}, {}, 4800, {}},
      {{100, 200}, {1, 1}, 0, {0, 0}},
      {{3000, 3000}, {1, 2}, 3000, {1000, 2000}},
      {{3700, 3700, 3700}, {3, 1, 1}, 4800, {2880, 960, 960}},
      {{500, 3700, 3700}, {1, 1, 2}, 4800, {500, 1433, 2866}},
      {{10, 20}, {0, 0}, 100, {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(FGP::allocate(c.lengths, c.weights, c.budget), c.granted);
}

// Takes a limit for one procedure and a budget for all of them, and returns one slot per procedure
// in the order given. A procedure that matches none of the terms gets an empty slot, which keeps
// positions aligned with the input.
TEST(FieldGuideProcedure, FitShortensRelevantProceduresWithinTheBudget) {
  const std::vector<std::string> procedures = {FGP::steps(burnsArticle), FGP::steps(waterArticle),
                                               "Check the map.\nWalk north."};
  const std::vector<std::string> terms = {"burn", "water", "cool"};
  const auto fitted = FGP::fit(procedures, terms, 3700, 4800);
  ASSERT_EQ(fitted.size(), 3u);
  EXPECT_EQ(fitted[0], procedures[0]);
  EXPECT_EQ(fitted[1], procedures[1]);
  EXPECT_FALSE(fitted[2].has_value());

  const auto tight = FGP::fit(procedures, terms, 200, 300);
  std::size_t total = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(tight[i].has_value());
    EXPECT_LE(Unicode::characterCount(*tight[i]), 200u);
    total += Unicode::characterCount(*tight[i]);
  }
  EXPECT_LE(total, 300u);
  // This step contains all three terms, so it has to survive the shortening.
  EXPECT_NE(tight[0]->find("Cool the burn under cool running water"), std::string::npos);
  EXPECT_FALSE(tight[2].has_value());

  const auto nothingLeft = FGP::fit({"burn"}, {"burn"}, 3700, 0);
  // A relevant procedure without budget yields an empty string, not an empty slot, so the caller
  // can tell "no room" from "not relevant".
  EXPECT_EQ(nothingLeft[0], std::string());
}

}  // namespace
}  // namespace lh
