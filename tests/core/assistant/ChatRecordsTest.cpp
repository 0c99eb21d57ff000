/*
 * Pins down how chat messages look up their leading passage and travel through JSON, and which
 * sampling values the model profiles select. Two small builders produce messages and passages with
 * fixed fields, so a case spells out just the part it varies. Encoding and decoding are checked
 * against each other, with equality of whole messages as the measure.
 */
#include <gtest/gtest.h>

#include "core/assistant/ChatMessage.h"
#include "core/assistant/ChatOptions.h"
#include "core/storage/JSONCoding.h"

namespace lh {
namespace {

using nlohmann::json;

// The half second in the creation time makes the round trips fail if fractions of a second get
// lost.
ChatMessage messageOf(ChatMessage::Role role, std::string content,
                      std::vector<RetrievedPassage> sources = {}) {
  ChatMessage message;
  message.id = "6F1D3C2A-0B4E-4C8A-9D7E-2F5A1B3C4D5E";
  message.role = role;
  message.content = std::move(content);
  message.createdAt = instantFromSeconds(1'791'676'800.5);
  message.sources = std::move(sources);
  return message;
}

RetrievedPassage labelled(std::int64_t label, std::string text) {
  return RetrievedPassage{label,           SourceRef::page("p", "Page", "https://example.org"),
                          std::move(text), 0.9,
                          "pages",         std::nullopt};
}

// Labels need not be unique: with labels 1, 3, 3 and a leading label of 3, the earlier of the two
// wins. A label that no source carries, an empty source list and an unset label give no passage.
TEST(ChatMessage, LeadingPassageIsTheFirstSourceWithTheLabel) {
  struct Case {
    std::vector<RetrievedPassage> sources;
    std::optional<std::int64_t> label;
    std::optional<std::string> expectedText;
  };
  const Case cases[] = {
      {{labelled(1, "one"), labelled(3, "first three"), labelled(3, "second three")},
       3,
       "first three"},
      {{labelled(1, "one"), labelled(2, "two")}, 3, std::nullopt},
      {{}, 3, std::nullopt},
      {{labelled(3, "three")}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ChatMessage message;
    message.sources = c.sources;
    message.leadingPassageLabel = c.label;
    const auto leading = message.leadingPassage();
    ASSERT_EQ(leading.has_value(), c.expectedText.has_value());
    if (leading) {
      // Both duplicates carry label 3, so the text is what tells them apart.
      EXPECT_EQ(leading->text, *c.expectedText);
    }
  }
}

TEST(ChatMessage, JSONWritesOptionalKeysOnlyWhenPresentAndRoundTrips) {
  ChatMessage message =
      messageOf(ChatMessage::Role::assistant, "Cool the burn under running water [1].",
                {labelled(1, "Cool the burn.")});
  const json bare = toJSON(message);
  EXPECT_FALSE(bare.contains("error"));
  EXPECT_FALSE(bare.contains("leadingPassageLabel"));
  EXPECT_EQ(bare["role"], "assistant");
  EXPECT_EQ(chatMessageFromJSON(bare), message);

  message.error = "The AI model returned an error";
  message.leadingPassageLabel = 1;
  message.isStreaming = true;
  // Goes through dumped text and a fresh parse, so it also covers serialization, where the check
  // above hands over the json object directly.
  EXPECT_EQ(chatMessageFromJSON(json::parse(JSONCoding::dumpCompact(toJSON(message)))), message);
}

// Removes one key at a time from a complete message, so a throw can be traced to that key.
// Decoding is strict about roles too and rejects "tool", whereas a stored chat row with that role
// is read as a user message.
TEST(ChatMessage, DecodingRequiresEveryKeyButErrorAndLeadingLabel) {
  const json complete = toJSON(messageOf(ChatMessage::Role::user, "How do I purify water?"));
  for (const char* optional : {"error", "leadingPassageLabel"}) {
    json input = complete;
    input.erase(optional);
    EXPECT_NO_THROW(chatMessageFromJSON(input)) << optional;
  }
  for (const char* required :
       {"id", "role", "content", "createdAt", "sources", "isStreaming", "usedLibrary"}) {
    json input = complete;
    input.erase(required);
    EXPECT_THROW(chatMessageFromJSON(input), DecodingError) << required;
  }
  json otherRole = complete;
  otherRole["role"] = "tool";
  EXPECT_THROW(chatMessageFromJSON(otherRole), DecodingError);
}

TEST(ChatOptions, ProfilesChooseSamplingAndTemplateArguments) {
  const ChatOptions defaults;
  EXPECT_EQ(ChatOptions(ModelProfile::qwen3), defaults);

  const ChatOptions muse(ModelProfile::museGlimmer);
  EXPECT_EQ(muse.temperature, 0.7);
  EXPECT_EQ(muse.topP, 0.95);
  EXPECT_EQ(muse.topK, 64);
  EXPECT_EQ(muse.maxTokens, 1024);
  EXPECT_EQ(muse.repeatPenalty, 1.05);
  EXPECT_EQ(muse.frequencyPenalty, 0.0);
  EXPECT_EQ(muse.presencePenalty, 0.0);
  EXPECT_EQ(muse.templateKwargs,
            (std::map<std::string, std::string>{{"reasoning_strength", "low"}}));

  ChatOptions generic(ModelProfile::generic);
  EXPECT_TRUE(generic.templateKwargs.empty());
  // Template arguments are the sole difference between the generic profile and the defaults: once
  // they are copied over, the two compare equal.
  generic.templateKwargs = defaults.templateKwargs;
  EXPECT_EQ(generic, defaults);
}

}  // namespace
}  // namespace lh
