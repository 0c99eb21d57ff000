/*
 * Checks how a model's answer with bracketed labels is cut into segments and tied to the passages
 * those labels cite. Small builders make passages and expected segments, a table sends answers
 * through Grounding::ground, and whole segment lists are compared in order. A second test works
 * back from the result, cutting the passage text at each returned range to see that it gives the
 * quoted words. The last one covers the JSON form of a quote. Ranges count UTF-16 units while the
 * strings here are UTF-8, so the builders and the checks convert between the two.
 */
#include "core/assistant/Grounding.h"

#include <gtest/gtest.h>

#include "core/storage/JSONCoding.h"
#include "core/text/Utf8.h"

namespace lh {

// GoogleTest finds this printer by argument-dependent lookup, so it must stay in the namespace of
// AnswerSegment and outside the unnamed one below. It lets a failed comparison show segments as
// readable text, including each quote's range and score.
void PrintTo(const AnswerSegment& segment, std::ostream* out) {
  if (const auto* prose = std::get_if<AnswerSegment::Prose>(&segment.value)) {
    *out << "prose(\"" << prose->text << "\")";
  } else if (const auto* claim = std::get_if<AnswerSegment::Claim>(&segment.value)) {
    *out << "claim(\"" << claim->text << "\"";
    for (const auto& quote : claim->quotes) {
      *out << ", quote(" << quote.label << ", \"" << quote.text << "\", " << quote.range.lower
           << ".." << quote.range.upper << ", " << quote.score << ")";
    }
    *out << ")";
  } else {
    // The two alternatives above are ruled out by now. std::get throws if the variant ever holds
    // something else, so a new alternative needs its own branch here.
    const auto& unverified = std::get<AnswerSegment::Unverified>(segment.value);
    *out << "unverified(\"" << unverified.text << "\", [";
    for (const auto label : unverified.citedLabels) *out << label << " ";
    *out << "])";
  }
}

namespace {

// Only the label and the text vary between passages; the source, the score of 0.9 and the
// collection are fixed, so a difference in the result comes from the words or the label.
RetrievedPassage passage(std::int64_t label, std::string text) {
  return {label,           SourceRef::document("d1", "Field manual", 4),
          std::move(text), 0.9,
          "documents",     std::nullopt};
}

AnswerSegment prose(std::string text) { return {AnswerSegment::Prose{std::move(text)}}; }

AnswerSegment unverified(std::string text, std::vector<std::int64_t> labels) {
  return {AnswerSegment::Unverified{std::move(text), std::move(labels)}};
}

// A quote of `excerpt`, which must stand in the passage text; its range is found in the text.
Quote quote(const RetrievedPassage& source, const std::string& excerpt, double score) {
  // Gives a byte offset of the first occurrence, so an excerpt that stands twice in a passage is
  // placed at the earlier one.
  const auto at = source.text.find(excerpt);
  // This failure does not end the test. With npos the substr below takes the whole text, so the
  // range then begins at the end of the passage.
  EXPECT_NE(at, std::string::npos) << excerpt;
  // Counts the UTF-16 units before the excerpt instead of its bytes. For the emoji passage below,
  // each flame is 4 bytes but 2 units, so the second sentence starts at unit 24, not byte 28, and
  // its range is 24..58.
  const std::int64_t lower = utf16Length(source.text.substr(0, at));
  return {source.label, excerpt, {lower, lower + utf16Length(excerpt)}, score};
}

AnswerSegment claim(std::string text, std::vector<Quote> quotes) {
  return {AnswerSegment::Claim{std::move(text), std::move(quotes)}};
}

// These two passages serve most cases, with labels 1 and 2. Expected quotes take the label and the
// range from them, so a change of wording here moves both sides only where the whole text is
// quoted.
const auto boil = passage(1, "Boil the water for at least 1 minute.");
const auto fuel = passage(2, "Store fuel in a sealed can away from the stove.");

TEST(Grounding, CutsAnswersIntoProseClaimsAndUnverifiedClaims) {
  const auto brokenLine = passage(1, "Boil the water for at least\n1 minute before drinking.");
  // Both this text and the one above have a line break with no full stop before it. Here the quote
  // must start after the break, at unit 10, and run to 59; above it must run across the break.
  const auto heading =
      passage(1, "Treatment\nCool the burn under running water for 20 minutes.\nCover it.");
  const auto emoji = passage(1, "🔥🔥 Fire safety first. Cool the burn under running water.");
  const auto twoSentences =
      passage(1, "Cool the burn at once. Use clean running water for twenty minutes.");
  const auto french = passage(
      3, "Retirez les bagues. Rincez immédiatement la brûlure à l'eau fraîche pendant 20 minutes.");
  // The Chinese sentence has no blanks between words and ends in its own full stop. Its quote
  // starts after the 15 units of "Boil it first. " and covers 10 units, 15..25.
  const auto chinese = passage(4, "Boil it first. 把水煮沸一分钟以上。");
  struct Case {
    const char* name;
    std::string answer;
    std::vector<RetrievedPassage> passages;
    std::vector<AnswerSegment> segments;
  };
  // A score of 1.0 does not mean equal wording: "Boil water for 1 minute." gets it although the
  // passage also says "at least". In the two-sentence case the first claim finds "cool" and "burn"
  // only in the first sentence, so joining both sentences gains two terms. The second claim would
  // gain just "burn", so it keeps the single sentence and scores 5/6. Expected claim texts lose
  // the label and the blank before it, but keep the full stop.
  const Case cases[] = {
      {"empty answer", "", {boil}, {}},
      {"no citation: the whole answer is prose",
       "Boil water.\n\nThen let it cool, 3.5 hours [note].",
       {boil},
       {prose("Boil water.\n\nThen let it cool, 3.5 hours [note].")}},
      {"a supported claim, the blank between, an unsupported claim",
       "Boil water for 1 minute [1]. Let it cool [2].",
       {boil, fuel},
       {claim("Boil water for 1 minute.", {quote(boil, boil.text, 1.0)}), prose(" "),
        unverified("Let it cool.", {2})}},
      {"labels in order of first appearance, once each",
       "Boil water for 1 minute [1, 2, 1].",
       {},
       {unverified("Boil water for 1 minute.", {1, 2})}},
      {"a sentence the model marked stays unverified without labels",
       "Unverified: boiling is not needed [1].",
       {boil},
       {unverified("Unverified: boiling is not needed.", {})}},
      {"labels no passage carries",
       "Boil water for 1 minute [7].",
       {boil},
       {unverified("Boil water for 1 minute.", {7})}},
      {"a number the passage lacks",
       "Boil for 3 minutes [1].",
       {boil},
       {unverified("Boil for 3 minutes.", {1})}},
      {"no terms at all", "It is the one [1].", {boil}, {unverified("It is the one.", {1})}},
      {"a step label is not part of the match, but stays in the text",
       "Step 2: Boil the water for 1 minute [1].",
       {boil},
       {claim("Step 2: Boil the water for 1 minute.", {quote(boil, boil.text, 1.0)})}},
      {"a list number is prose of its own",
       "2. Boil the water for 1 minute [1].",
       {boil},
       {prose("2. "), claim("Boil the water for 1 minute.", {quote(boil, boil.text, 1.0)})}},
      {"a passage sentence broken across lines is one excerpt",
       "Boil the water for 1 minute before drinking [1].",
       {brokenLine},
       {claim("Boil the water for 1 minute before drinking.",
              {quote(brokenLine, brokenLine.text, 1.0)})}},
      {"a heading line stays apart from the sentence under it",
       "Cool the burn under running water for 20 minutes [1].",
       {heading},
       {claim("Cool the burn under running water for 20 minutes.",
              {quote(heading, "Cool the burn under running water for 20 minutes.", 1.0)})}},
      {"emoji before the excerpt shift the UTF-16 range",
       "Cool the burn under running water [1].",
       {emoji},
       {claim("Cool the burn under running water.",
              {quote(emoji, "Cool the burn under running water.", 1.0)})}},
      {"two sentences win only with two more terms",
       "Cool the burn with clean running water for twenty minutes [1]. Use clean running water "
       "for twenty minutes on the burn [1].",
       {twoSentences},
       {claim("Cool the burn with clean running water for twenty minutes.",
              {quote(twoSentences, twoSentences.text, 1.0)}),
        prose(" "),
        claim("Use clean running water for twenty minutes on the burn.",
              {quote(twoSentences, "Use clean running water for twenty minutes.", 5.0 / 6.0)})}},
      {"accented Latin",
       "Rincez la brûlure à l'eau fraîche pendant 20 minutes [3].",
       {french},
       {claim("Rincez la brûlure à l'eau fraîche pendant 20 minutes.",
              {quote(french, "Rincez immédiatement la brûlure à l'eau fraîche pendant 20 minutes.",
                     1.0)})}},
      {"CJK after a Latin sentence",
       "把水煮沸一分钟 [4]",
       {chinese},
       {claim("把水煮沸一分钟", {quote(chinese, "把水煮沸一分钟以上。", 1.0)})}},
      {"two passages with one label: the first is used",
       "Boil water for 1 minute [1].",
       {passage(1, "Store fuel in a sealed can."), boil},
       {unverified("Boil water for 1 minute.", {1})}},
      {"one quote per cited passage, in citing order",
       "Boil water for 1 minute [2, 1].",
       {boil, passage(2, "Boil the water 1 minute.")},
       {claim("Boil water for 1 minute.",
              {quote(passage(2, "Boil the water 1 minute."), "Boil the water 1 minute.", 1.0),
               quote(boil, boil.text, 1.0)})}},
      {"a claim's line break stays in the prose that follows",
       "Boil water for 1 minute [1].\nThat is all.\n  Store fuel away [2].",
       {boil, fuel},
       {claim("Boil water for 1 minute.", {quote(boil, boil.text, 1.0)}),
        prose("\nThat is all.\n  "), claim("Store fuel away.", {quote(fuel, fuel.text, 1.0)})}},
  };
  for (const auto& c : cases) {
    const GroundedAnswer answer = Grounding::ground(c.answer, c.passages);
    EXPECT_EQ(answer.segments, c.segments) << c.name;
    // The totals are counted again from the segments actually returned, so a counter that drifts
    // from the list fails even when the list itself differs from the expected one. Each
    // holds_alternative adds 0 or 1.
    std::int64_t claims = 0;
    std::int64_t unverifiedClaims = 0;
    for (const auto& segment : answer.segments) {
      claims += std::holds_alternative<AnswerSegment::Claim>(segment.value);
      unverifiedClaims += std::holds_alternative<AnswerSegment::Unverified>(segment.value);
    }
    EXPECT_EQ(answer.supportedClaims, claims) << c.name;
    EXPECT_EQ(answer.unverifiedClaims, unverifiedClaims) << c.name;
  }
}

// The joined emoji, the accent and the Japanese text stand before the sentences to be quoted, so
// an offset counted in bytes or in visible characters would cut the wrong words.
TEST(Grounding, QuotesAreTheCitedPassageCutAtTheirRange) {
  const std::vector<RetrievedPassage> passages = {
      passage(
          1,
          "Intro 👩‍👩‍👧 é. Purify cloudy water with a cloth filter first.\nThen boil "
          "the water for 1 minute at sea level, 3 minutes above 2,000 m."),
      passage(2, "Ranges: 日本語のテキスト。Boil water 3 minutes above 2000 m altitude."),
  };
  const auto answer = Grounding::ground(
      "Purify cloudy water with a cloth filter [1]. Boil water 3 minutes above 2000 m "
      "altitude [1, 2].",
      passages);
  // Stops the test here on a wrong count; otherwise an answer without claims would pass the loop
  // below with nothing checked.
  ASSERT_EQ(answer.supportedClaims, 2);
  for (const auto& segment : answer.segments) {
    const auto* claim = std::get_if<AnswerSegment::Claim>(&segment.value);
    if (!claim) continue;
    for (const auto& quote : claim->quotes) {
      // Label 1 is at index 0 and label 2 at index 1, so the passages above must stay in label
      // order. The text is turned into UTF-16 before the cut because the range counts its units.
      const std::u16string passageText = toUtf16(passages.at(quote.label - 1).text);
      EXPECT_EQ(fromUtf16(slice(passageText, quote.range)), quote.text);
      EXPECT_GE(quote.score, Grounding::minimumQuoteScore);
    }
  }
}

TEST(Grounding, QuoteRoundTripsThroughJSON) {
  // The range fits the text: "Boil the water." has 15 units, from 5 up to but not including 20.
  const Quote original{2, "Boil the water.", {5, 20}, 0.75};
  const auto json = toJSON(original);
  // The range is written as a two-number array rather than an object with named bounds; an array
  // with one number must be refused on reading, as checked below.
  EXPECT_EQ(JSONCoding::dumpCompact(json["range"]), "[5,20]");
  EXPECT_EQ(quoteFromJSON(json), original);
  EXPECT_THROW(
      quoteFromJSON(nlohmann::json::parse(R"({"label":2,"text":"t","range":[5],"score":1})")),
      DecodingError);
}

}  // namespace
}  // namespace lh
