/*
 * Checks when one field guide procedure is clear enough to lead an answer, and which one it is.
 * Passages are measured by how many of the question's terms they match, and the policy sets the
 * limits for topic, count, coverage and lead over the runner-up. Most cases run under the standard
 * policy, and the others change a single aspect of it to show its effect. An empty result means
 * that no passage qualifies.
 */
#include <gtest/gtest.h>

#include "core/assistant/RetrievalCoordinator.h"

namespace lh {
namespace {

using Policy = RetrievalCoordinator::FieldGuideLeadPolicy;

// The title feeds the topic check and is also the article path; the keywords stand for the
// procedure's "Also" terms.
RetrievedPassage guide(std::int64_t label, std::string title, std::string text,
                       std::vector<std::string> keywords = {}) {
  return {label,           SourceRef::zimArticle("fieldguide", "A/" + title, title),
          std::move(text), 1.0,
          "fieldguide",    std::move(keywords)};
}

// Works on a copy, so the shared standard policy stays untouched for the other cases. Lambdas
// without captures convert to this function pointer type.
Policy with(void (*change)(Policy&)) {
  Policy policy = Policy::standard;
  change(policy);
  return policy;
}

// The cases below depend on these numbers, so a changed default shows up here by name rather than
// as a puzzling change of lead.
TEST(FieldGuideLead, StandardPolicyHasTheDocumentedValues) {
  const Policy& p = Policy::standard;
  EXPECT_TRUE(p.topic);
  EXPECT_EQ(p.minTopic, 1);
  EXPECT_EQ(p.minMatched, 3);
  EXPECT_EQ(p.minCoverage, 0.6);
  EXPECT_EQ(p.margin, 2);
  EXPECT_FALSE(p.firstOnly);
  EXPECT_TRUE(p.stem);
}

TEST(FieldGuideLead, ChoosesTheProcedureThatClearlyAnswersTheQuestion) {
  const auto burns = [](std::int64_t label, std::string text) {
    return guide(label, "Burns", std::move(text), {"scald", "sunburn"});
  };
  // Title, source and text stay those of a field guide passage; just the retriever name differs.
  const auto reference = [](std::int64_t label) {
    RetrievedPassage p = guide(label, "Burns", "Cool the burn under cool running water.");
    p.retriever = "reference";
    return p;
  };
  struct Case {
    const char* name;
    std::vector<RetrievedPassage> passages;
    const char* question;
    Policy policy;
    std::optional<std::int64_t> lead;
  };
  // The minimum of three matches gives way for short questions: two terms both matched are enough,
  // as is one of one. Coverage of 0.6 is inclusive, so six of ten leads and five does not. For the
  // margin of 2, five matches against three lead, while four against three do not. In the "scald"
  // case the body gives "cool" and "water", and the keyword supplies the third match needed. With
  // equal counts and no margin, the lower label wins even though it comes second in the list.
  const Case cases[] = {
      {"no search terms",
       {burns(1, "Cool the burn.")},
       "how do i do it?",
       Policy::standard,
       std::nullopt},
      {"two terms, one matched",
       {burns(1, "Cool the burn.")},
       "burn blister",
       Policy::standard,
       std::nullopt},
      {"two terms, both matched",
       {burns(1, "Cool the burn. Do not burst a blister.")},
       "burn blister",
       Policy::standard,
       1},
      {"ten terms, five matched",
       {burns(1, "Cool the burn on the hand with water; it eases pain.")},
       "burn hand kitchen stove water cool blister skin pain dressing",
       Policy::standard,
       std::nullopt},
      {"ten terms, six matched",
       {burns(1, "Cool the burn on the hand with water; it eases pain. Cover with a dressing.")},
       "burn hand kitchen stove water cool blister skin pain dressing",
       Policy::standard,
       1},
      {"topic from the Also keywords",
       {burns(3, "Cool it under running water.")},
       "scald treatment cool water",
       Policy::standard,
       3},
      {"no topic match",
       {guide(1, "Shock", "Lay them down, keep them warm and raise the legs.")},
       "keep them warm legs",
       Policy::standard,
       std::nullopt},
      {"same topic, four against three",
       {burns(1, "Burn: cool the hand under water."),
        guide(2, "Scalds", "Cool the burn under water.", {"burn"})},
       "burn hand stove water cool blister",
       Policy::standard,
       std::nullopt},
      {"same topic, five against three",
       {burns(1, "Burn: cool the hand under water; leave the blister."),
        guide(2, "Scalds", "Cool the burn under water.", {"burn"})},
       "burn hand stove water cool blister",
       Policy::standard,
       1},
      {"a runner-up without the topic never blocks",
       {burns(2, "Cool the burn with water."),
        guide(1, "Shock", "A burn needs cool water; watch for shock.")},
       "burn water cool",
       Policy::standard,
       2},
      {"equal counts go to the better-placed passage",
       {burns(2, "Cool the burn with water."), burns(1, "Cool the burn with water.")},
       "burn water cool",
       with([](Policy& p) { p.margin = 0; }),
       1},
      {"equal counts fail the margin",
       {burns(2, "Cool the burn with water."), burns(1, "Cool the burn with water.")},
       "burn water cool",
       Policy::standard,
       std::nullopt},
      {"only the field guide leads",
       {reference(1), reference(2)},
       "burn water cool",
       Policy::standard,
       std::nullopt},
      {"a repeated word counts once",
       {burns(1, "Cool the burn.")},
       "burn burn",
       Policy::standard,
       1},
      {"repeats of the title word",
       {burns(1, "Cool the burn.")},
       "Burns: burns, BURNS!",
       Policy::standard,
       1},
      {"first only keeps the best-placed passage",
       {guide(1, "Shock", "Cool the burn with water."), burns(2, "Cool the burn with water.")},
       "burn water cool",
       with([](Policy& p) { p.firstOnly = true; }),
       std::nullopt},
      {"without first only the topic match wins",
       {guide(1, "Shock", "Cool the burn with water."), burns(2, "Cool the burn with water.")},
       "burn water cool",
       Policy::standard,
       2},
      {"stems match", {burns(1, "Cool a burn on the hand.")}, "burned hands", Policy::standard, 1},
      {"without stems they do not",
       {burns(1, "Cool a burn on the hand.")},
       "burned hands",
       with([](Policy& p) { p.stem = false; }),
       std::nullopt},
      {"topic off counts the body's matches, repeats included",
       {guide(1, "Shock", "Cool the burn with water.")},
       "burn burn water",
       with([](Policy& p) {
         // With the topic check off, the repeated word is no longer merged: "burn burn water"
         // counts three matches. The topic minimum drops to 0 as well, because the title "Shock"
         // shares nothing with the question.
         p.topic = false;
         p.minTopic = 0;
       }),
       1},
  };
  for (const Case& c : cases) {
    const auto lead = RetrievalCoordinator::fieldGuideLead(c.passages, c.question, c.policy);
    // Compares labels rather than whole passages; the conditional turns a missing lead into an
    // empty optional of the same type.
    EXPECT_EQ(lead ? std::optional(lead->label) : std::nullopt, c.lead) << c.name;
  }
}

}  // namespace
}  // namespace lh
