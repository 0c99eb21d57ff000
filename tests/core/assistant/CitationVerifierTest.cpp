/*
 * Checks how an answer's citation markers are compared with the passages they name and moved to a
 * clearly better passage. Terms are taken from the sentence and from the passages, the shares of
 * sentence terms found are compared, and a marker is rewritten when another passage wins by
 * enough. The result carries the corrected text and a list of corrections, and the cases check
 * both, so a change can't go unreported.
 */
#include "core/assistant/CitationVerifier.h"

#include <gtest/gtest.h>

namespace lh {
namespace {

using CitationVerifier::Correction;
using CitationVerifier::TermSet;

std::vector<RetrievedPassage> passages(std::initializer_list<std::pair<int, const char*>> texts) {
  std::vector<RetrievedPassage> list;
  for (const auto& [label, text] : texts) {
    list.push_back({label, SourceRef::zimArticle("fieldguide", "A/Water", "Water"), text, 0.8,
                    "fieldguide", std::nullopt});
  }
  return list;
}

const auto waterPassages = passages({
    {1, "Boil water for at least one minute to kill germs. Let it cool before drinking."},
    {2, "Store fuel in a sealed can away from the stove."},
    {3, "Filter cloudy water through a clean cloth first."},
});

// Terms are lower-cased and cut to six characters, so "Temperatures" and "temperature" both become
// "temper". Pieces under three characters and common words such as "the" and "use" drop out.
// Lengths count characters, not bytes, which is why the Chinese run keeps six characters.
TEST(CitationVerifier, TermsFollowTheTermRule) {
  struct Case {
    const char* text;
    TermSet terms;
  };
  const Case cases[] = {
      {"Temperatures and the temperature", {"temper"}},
      {"pH of", {}},
      {"CO2 levels", {"co2", "levels"}},
      {"e-mail", {"mail"}},
      {"Use it to boil water", {"boil", "water"}},
      {"Überschwemmung im Keller", {"übersc", "keller"}},
      {"Rincez la brûlure à l'eau fraîche", {"rincez", "brûlur", "eau", "fraîch"}},
      {"cafe\u0301s au lait", {"cafe\u0301s", "lait"}},  // the accent is one character with its e
      {"把水煮沸一分钟以上", {"把水煮沸一分"}},
      {"🔥 FIRE-starter!", {"fire", "starte"}},
  };
  for (const auto& c : cases) EXPECT_EQ(CitationVerifier::terms(c.text), c.terms) << c.text;
}

// A move needs a sentence with enough terms, one single marker and a passage that is better by a
// set distance. For a cited share of 1/5 the bar is 2 × 0.2 + 0.15 = 0.55: a best share of 3/5
// passes, while 2/10 against 5/10 has the same bar and fails at 0.5.
TEST(CitationVerifier, RepointsOnlyClearlyBetterSingleCitations) {
  struct Case {
    const char* name;
    std::string answer;
    std::vector<RetrievedPassage> passages;
    std::string corrected;
    // A correction holds the old label, the new label and the sentence, without its marker and the
    // blank before it.
    std::vector<Correction> corrections;
  };
  // Passage 2 is about storing fuel and passage 1 about boiling water, so this citation is plainly
  // wrong. The cases with one or no passage reuse it to show that it stays when there is nothing
  // to compare with.
  const std::string wrong = "Boil water for one minute to kill germs [2].";
  // In the last case two markers in different sentences move in one pass. The accented letter and
  // the emoji before them take more bytes than characters, so replacing at character offsets would
  // hit the wrong place. "Fin [2]." stays because one term is too few.
  const Case cases[] = {
      {"the passage that holds every term takes the citation",
       wrong,
       waterPassages,
       "Boil water for one minute to kill germs [1].",
       {{2, 1, "Boil water for one minute to kill germs"}}},
      {"one passage: nothing is checked", wrong, passages({{2, "Store fuel safely."}}), wrong, {}},
      {"no passages", wrong, {}, wrong, {}},
      {"a list marker is never changed",
       "Boil water for one minute to kill germs [1, 2].",
       waterPassages,
       "Boil water for one minute to kill germs [1, 2].",
       {}},
      {"two single markers: never changed",
       "Boil water for one minute to kill germs [2][3].",
       waterPassages,
       "Boil water for one minute to kill germs [2][3].",
       {}},
      {"the same single marker twice: never changed",
       "Boil water [2] for one minute to kill germs [2].",
       waterPassages,
       "Boil water [2] for one minute to kill germs [2].",
       {}},
      {"markers inside the run count: one cited sentence with two single markers",
       "Boil the water [1] and let it cool [2].",
       waterPassages,
       "Boil the water [1] and let it cool [2].",
       {}},
      {"only the sentence before the marker is examined, its leading blank trimmed",
       "Boil water for one minute. Filter cloudy water through clean cloth [2].",
       waterPassages,
       "Boil water for one minute. Filter cloudy water through clean cloth [3].",
       {{2, 3, "Filter cloudy water through clean cloth"}}},
      {"beside a list marker only the single marker can move",
       "Boil water [1, 2] for one minute to kill germs [3].",
       waterPassages,
       "Boil water [1, 2] for one minute to kill germs [1].",
       {{3, 1, "Boil water [1, 2] for one minute to kill germs"}}},
      {"fewer than four terms: never changed",
       "Use it to boil water [2].",
       waterPassages,
       "Use it to boil water [2].",
       {}},
      {"a label no passage carries stays",
       "Boil water for one minute to kill germs [9].",
       waterPassages,
       "Boil water for one minute to kill germs [9].",
       {}},
      {"cited 1/5, best 3/5: re-pointed",
       "amber basil cedar dingo eagle [1].",
       passages({{1, "amber"}, {2, "amber basil cedar"}}),
       "amber basil cedar dingo eagle [2].",
       {{1, 2, "amber basil cedar dingo eagle"}}},
      {"cited 2/10, best 5/10: below twice the cited share plus 0.15",
       "amber basil cedar dingo eagle fable grape heron igloo joker [1].",
       passages({{1, "amber basil"}, {2, "amber basil cedar dingo eagle"}}),
       "amber basil cedar dingo eagle fable grape heron igloo joker [1].",
       {}},
      {"cited 0, best exactly 0.5: re-pointed",
       "amber basil cedar dingo [1].",
       passages({{1, "nothing shared"}, {2, "amber basil"}}),
       "amber basil cedar dingo [2].",
       {{1, 2, "amber basil cedar dingo"}}},
      {"two sentences re-pointed after multi-byte text land in place, in text order",
       "Réponse 🔥: Boil water for one minute to kill germs [3]. Then filter cloudy water "
       "through a clean cloth [1].\nFin [2].",
       waterPassages,
       "Réponse 🔥: Boil water for one minute to kill germs [1]. Then filter cloudy water "
       "through a clean cloth [3].\nFin [2].",
       {{3, 1, "Réponse 🔥: Boil water for one minute to kill germs"},
        {1, 3, "Then filter cloudy water through a clean cloth"}}},
  };
  for (const auto& c : cases) {
    const auto result = CitationVerifier::verify(c.answer, c.passages);
    // The case name is printed on failure, since answers alone would be hard to tell apart.
    EXPECT_EQ(result.text, c.corrected) << c.name;
    EXPECT_EQ(result.corrections, c.corrections) << c.name;
  }
}

}  // namespace
}  // namespace lh
