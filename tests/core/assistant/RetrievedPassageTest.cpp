/*
 * Checks the value types that carry a retrieved passage and its source: their JSON form, the keys
 * used to tell passages apart, equality and hashing. Sources are built through the SourceRef
 * factories, wrapped by the passage helper where a whole passage is needed, and then encoded,
 * decoded or compared. Failures are part of the contract: malformed input raises DecodingError,
 * and values that JSON cannot hold raise EncodingError.
 */
#include "core/assistant/RetrievedPassage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/storage/JSONCoding.h"

namespace lh {
namespace {

using nlohmann::json;

RetrievedPassage passage(std::int64_t label, SourceRef source,
                         std::optional<std::vector<std::string>> keywords = std::nullopt) {
  // Text, score and retriever are fixed, so two passages from this helper differ only in label,
  // source and keywords.
  return RetrievedPassage{label, std::move(source), "Boil the water for at least 1 minute.",
                          0.75,  "reference",       std::move(keywords)};
}

// A source is an object whose one recognised key names its kind. Unrecognised keys are ignored
// when counting, so "extra" does no harm beside "document", while an object holding only "other"
// counts as having none.
TEST(SourceRef, DecodesEachCaseAndRefusesBrokenObjects) {
  struct Case {
    const char* json;
    std::optional<SourceRef> expected;  // nothing: decoding fails
    const char* error = "";
  };
  // A null startSeconds decodes like a missing one. A page number must be whole, so 2.5 is refused
  // and not rounded, and a number in quotes is not converted.
  const Case cases[] = {
      {R"({"zimArticle":{"book":"fieldguide","path":"A/Burns","title":"Burns"}})",
       SourceRef::zimArticle("fieldguide", "A/Burns", "Burns")},
      {R"({"page":{"id":"p1","title":"Water","url":"https:\/\/example.org\/w"}})",
       SourceRef::page("p1", "Water", "https://example.org/w")},
      {R"({"video":{"id":"v1","title":"Knots","startSeconds":125.5}})",
       SourceRef::video("v1", "Knots", 125.5)},
      {R"({"video":{"id":"v1","title":"Knots"}})", SourceRef::video("v1", "Knots")},
      {R"({"video":{"id":"v1","title":"Knots","startSeconds":null}})",
       SourceRef::video("v1", "Knots")},
      {R"({"document":{"id":"d1","title":"Manual","page":12}})",
       SourceRef::document("d1", "Manual", 12)},
      {R"({"document":{"id":"d1","title":"Manual","page":12},"extra":true})",
       SourceRef::document("d1", "Manual", 12)},
      {R"({})", std::nullopt, "Invalid number of keys found, expected one."},
      {R"({"other":{"id":"x"}})", std::nullopt, "Invalid number of keys found, expected one."},
      {R"({"page":{"id":"p","title":"t","url":"u"},"video":{"id":"v","title":"t"}})", std::nullopt,
       "Invalid number of keys found, expected one."},
      {R"({"page":{"id":"p","title":"t"}})", std::nullopt, "No value associated with key \"url\"."},
      {R"({"page":{"id":7,"title":"t","url":"u"}})", std::nullopt,
       "Expected to decode a string but found a number instead."},
      {R"({"document":{"id":"d","title":"t","page":2.5}})", std::nullopt,
       "Parsed JSON number <2.5> does not fit in Int64."},
      {R"({"video":{"id":"v","title":"t","startSeconds":"12"}})", std::nullopt,
       "Expected to decode a number but found a string instead."},
      {R"({"page":"p"})", std::nullopt, "Expected to decode an object but found a string instead."},
  };
  for (const auto& c : cases) {
    const json value = json::parse(c.json);
    if (c.expected) {
      EXPECT_EQ(sourceRefFromJSON(value), *c.expected) << c.json;
      continue;
    }
    try {
      sourceRefFromJSON(value);
      // Without this, a row that should fail but decodes would pass unnoticed.
      ADD_FAILURE() << "decoded " << c.json;
    } catch (const DecodingError& error) {
      // The exact message is compared, so rewording an error in the decoder means changing this
      // table too.
      EXPECT_STREQ(error.what(), c.error) << c.json;
    }
  }
}

TEST(SourceRef, KeysNameTheOriginAndThePassage) {
  struct Case {
    SourceRef source;
    const char* originKey;
    const char* passageKey;
  };
  // The origin key groups passages of one book, page, video or document, and the passage key adds
  // the place within it. For a video that is the whole minute, rounded down: 59.9 gives 0, 60
  // gives 1 and 125.5 gives 2, so two moments in the same minute share a key. A missing or NaN
  // start counts as minute 0.
  const Case cases[] = {
      {SourceRef::zimArticle("fieldguide", "A/Burns", "Burns"), "zim:fieldguide",
       "zim:fieldguide/A/Burns"},
      {SourceRef::zimArticle("fieldguide", "A/Cuts", "Cuts"), "zim:fieldguide",
       "zim:fieldguide/A/Cuts"},
      {SourceRef::page("p1", "Water", "https://example.org"), "page:p1", "page:p1"},
      {SourceRef::video("v1", "Knots"), "video:v1", "video:v1@0"},
      {SourceRef::video("v1", "Knots", 59.9), "video:v1", "video:v1@0"},
      {SourceRef::video("v1", "Knots", 60), "video:v1", "video:v1@1"},
      {SourceRef::video("v1", "Knots", 125.5), "video:v1", "video:v1@2"},
      {SourceRef::video("v1", "Knots", std::nan("")), "video:v1", "video:v1@0"},
      {SourceRef::document("d1", "Manual", 12), "doc:d1", "doc:d1#12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.source.originKey(), c.originKey);
    EXPECT_EQ(c.source.passageKey(), c.passageKey);
  }
  // The id puts the label in front of the passage key, so the same passage under two labels has
  // two ids.
  EXPECT_EQ(passage(3, SourceRef::document("d1", "Manual", 12)).id(), "3:doc:d1#12");
}

TEST(RetrievedPassage, EncodesOptionalMembersOnlyWhenPresent) {
  const json video = toJSON(passage(1, SourceRef::video("v1", "Knots")));
  EXPECT_FALSE(video["source"]["video"].contains("startSeconds"));
  EXPECT_FALSE(video.contains("keywords"));

  // The double braces make an optional that holds an empty list. That is not the same as no
  // keywords: it is written as an empty array, and the two passages compare as unequal.
  const json document = toJSON(passage(2, SourceRef::document("d1", "Manual", 12), {{}}));
  EXPECT_EQ(document["keywords"], json::array());
  // Comparing the dumped text shows that the page is written as an integer, not as 12.0.
  EXPECT_EQ(JSONCoding::dumpCompact(document["source"]["document"]["page"]), "12");

  const auto withoutKeywords = passage(2, SourceRef::document("d1", "Manual", 12));
  const auto withEmptyKeywords = passage(2, SourceRef::document("d1", "Manual", 12), {{}});
  EXPECT_NE(withoutKeywords, withEmptyKeywords);
}

TEST(RetrievedPassage, ListRoundTripsThroughItsStoredText) {
  const std::vector<RetrievedPassage> passages = {
      passage(1, SourceRef::zimArticle("fieldguide", "A/Burns", "Burns"),
              std::vector<std::string>{"scald", "burn injury"}),
      passage(2, SourceRef::page("p1", "Eau potable — café", "https://example.org/w?q=1&r=2")),
      passage(3, SourceRef::video("v1", "Knots 🪢", 0.1 + 0.2)),
      passage(4, SourceRef::document("d1", "手册", 7)),
  };
  EXPECT_EQ(decodePassages(encodePassages(passages)), passages);

  // A list as another writer stored it: slashes escaped, members in another order, nulls.
  const auto stored = decodePassages(
      R"([{"text":"Cool the burn.","retriever":"fieldguide","score":1,"label":1,"keywords":null,)"
      R"("source":{"zimArticle":{"title":"Burns","path":"A\/Burns","book":"fieldguide"}}}])");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].source, SourceRef::zimArticle("fieldguide", "A/Burns", "Burns"));
  EXPECT_FALSE(stored[0].keywords.has_value());
  // The stored score is the integer 1; a whole number is accepted where a double is expected.
  EXPECT_EQ(stored[0].score, 1.0);
}

TEST(RetrievedPassage, RefusesMissingRequiredMembersAndNonFiniteScores) {
  // The source is missing here. The next two inputs are an object in place of the list and text
  // that is not JSON at all, which must raise the same error type so that callers need to catch
  // only one.
  EXPECT_THROW(decodePassages(R"([{"label":1,"text":"t","score":1,"retriever":"r"}])"),
               DecodingError);
  EXPECT_THROW(decodePassages(R"({"label":1})"), DecodingError);
  EXPECT_THROW(decodePassages("not json"), DecodingError);

  auto broken = passage(1, SourceRef::page("p", "t", "u"));
  broken.score = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(encodePassages({broken}), EncodingError);
  // The score is made valid again, so the second refusal can come only from the infinite start
  // time.
  broken.score = 1;
  broken.source = SourceRef::video("v", "t", std::numeric_limits<double>::infinity());
  EXPECT_THROW(encodePassages({broken}), EncodingError);
}

TEST(RetrievedPassage, EqualValuesHashEqually) {
  auto positive = passage(1, SourceRef::video("v", "t", 0.0));
  auto negative = positive;
  // 0.0 and -0.0 compare as equal but differ in their bits. Hash containers need equal values to
  // have equal hashes, so a hash over the raw bytes would break lookups. Both the score and the
  // start time are covered.
  positive.score = 0.0;
  negative.score = -0.0;
  negative.source = SourceRef::video("v", "t", -0.0);
  ASSERT_EQ(positive, negative);
  EXPECT_EQ(std::hash<RetrievedPassage>{}(positive), std::hash<RetrievedPassage>{}(negative));
}

}  // namespace
}  // namespace lh
