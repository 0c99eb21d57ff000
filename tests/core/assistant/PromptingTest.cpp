/*
 * Checks both directions of the exchange with the model: how a question, its passages and the chat
 * history become the messages sent, and how the labels in an answer lead back to the passages. On
 * the way out the library switch, the passages and the terms of the question select the system
 * prompt, and the sources block goes in front of the question. On the way back the cited labels
 * are read first and then matched with the passages. Prompts and blocks are compared with exact
 * texts or lengths, so a change of wording has to be made here as well. Each test builds its own
 * input, and nothing is shared between them.
 */
#include "core/assistant/Prompting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "core/text/Unicode.h"

namespace lh {
namespace {

// Gives one line more than there are line breaks: "a\n" yields "a" and an empty line, and an empty
// text yields one empty line. The results are views into the argument, so that text has to outlive
// them.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t end = text.find('\n');
    // For the last line find gives npos, and substr(0, npos) then takes all that is left.
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

ChatMessage message(ChatMessage::Role role, std::string content) {
  ChatMessage m;
  m.role = role;
  m.content = std::move(content);
  return m;
}

// Score 0.9 and the absent keywords are fixed because the tests here look only at the label, the
// source, the text and the retriever.
RetrievedPassage passage(std::int64_t label, SourceRef source, std::string text,
                         std::string retriever) {
  return {label, std::move(source), std::move(text), 0.9, std::move(retriever), std::nullopt};
}

std::string repeated(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(Prompting, SystemPromptsHaveTheirExactLengthsAndLines) {
  struct Case {
    std::string_view prompt;
    // Counted in characters as a reader sees them, not in bytes. Every edit of a prompt that
    // changes its length needs a new number in the table.
    std::size_t characters;
    std::size_t lines;
  };
  const Case cases[] = {
      {Prompting::groundedSystemPrompt, 2784, 13},
      {Prompting::offlineSystemPrompt, 1022, 2},
      {Prompting::smallTalkSystemPrompt, 304, 1},
      {Prompting::noSourcesBlock, 157, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Unicode::characterCount(c.prompt), c.characters) << c.prompt.substr(0, 60);
    EXPECT_EQ(linesOf(c.prompt).size(), c.lines) << c.prompt.substr(0, 60);
    // The text around a prompt brings its own separators, such as the blank line before
    // "QUESTION:", so a line break at the end would add one too many.
    EXPECT_NE(c.prompt.back(), '\n');
    // The model repeats what it is told about where it runs.
    EXPECT_EQ(c.prompt.find("Mac"), std::string_view::npos) << c.prompt.substr(0, 60);
  }
  EXPECT_EQ(linesOf(Prompting::groundedSystemPrompt)[0],
            linesOf(Prompting::offlineSystemPrompt)[0]);
  EXPECT_EQ(linesOf(Prompting::groundedSystemPrompt)[1],
            "Library search is ON. Numbered SOURCES from the user's offline library are provided "
            "with each question. Rules:");
  // The markers the SOURCES block puts on a field-guide passage are the ones the prompt names.
  EXPECT_NE(Prompting::groundedSystemPrompt.find(R"(A source marked "human-checked field guide")"),
            std::string_view::npos);
  EXPECT_NE(Prompting::groundedSystemPrompt.find(R"(marked "shown to the user above your answer")"),
            std::string_view::npos);
  EXPECT_EQ(Prompting::noSourcesBlock,
            R"(SOURCES: none matched in the library. Start with "I couldn't find this in your )"
            R"(library." then give your best practical guidance, prefixed with "Unverified:".)");
}

// With the library off the offline prompt is used and passages are ignored. With it on, passages
// always lead to the grounded prompt, even for "thanks". Without passages the terms decide: "treat
// a burn" has some and gets the block that reports no match, while a greeting has none and gets
// the small-talk prompt.
TEST(Prompting, ChoosesTheModeFromLibrarySearchPassagesAndTerms) {
  const std::vector<RetrievedPassage> found = {passage(
      1, SourceRef::zimArticle("fieldguide", "A/Burns", "Burns"), "Cool the burn.", "fieldguide")};
  struct Case {
    const char* name;
    bool libraryOn;
    std::vector<RetrievedPassage> passages;
    std::string question;
    std::string_view system;
    std::string lastContent;
  };
  const Case cases[] = {
      {"greeting with library on",
       true,
       {},
       "hello, how are you?",
       Prompting::smallTalkSystemPrompt,
       "hello, how are you?"},
      {"terms but nothing found",
       true,
       {},
       "treat a burn",
       Prompting::groundedSystemPrompt,
       std::string(Prompting::noSourcesBlock) + "\n\nQUESTION: treat a burn"},
      {"passages for small talk stay grounded", true, found, "thanks",
       Prompting::groundedSystemPrompt,
       "SOURCES:\n\n[1] Burns (human-checked field guide procedure in fieldguide)\nCool the "
       "burn.\n\n\nQUESTION: thanks"},
      {"library off ignores passages", false, found, "  treat a burn ",
       Prompting::offlineSystemPrompt, "  treat a burn "},
  };
  for (const Case& c : cases) {
    // With an empty history the result is just the system prompt and the user's message. The
    // question keeps its outer spaces, as the last row shows. A sources block ends in a line break
    // of its own, so two more before "QUESTION:" make three.
    const auto result = Prompting::messages({}, c.question, c.passages, c.libraryOn, 6);
    ASSERT_EQ(result.size(), 2u) << c.name;
    EXPECT_EQ(result[0], (PromptMessage{"system", std::string(c.system)})) << c.name;
    EXPECT_EQ(result[1], (PromptMessage{"user", c.lastContent})) << c.name;
  }
}

TEST(Prompting, KeepsTheLastTurnsOfHistoryWithoutSystemOrEmptyMessages) {
  std::vector<ChatMessage> history;
  history.push_back(message(ChatMessage::Role::system, "old system text"));
  for (int i = 0; i < 20; ++i) {
    const auto role = i % 2 == 0 ? ChatMessage::Role::user : ChatMessage::Role::assistant;
    history.push_back(message(role, "message " + std::to_string(i)));
    // The empty message and the late system message lie inside the last twelve. If they were
    // removed only after the cut, fewer than twelve messages would remain.
    if (i == 15) history.push_back(message(ChatMessage::Role::assistant, ""));
    if (i == 17) history.push_back(message(ChatMessage::Role::system, "late system text"));
  }
  history.push_back(message(ChatMessage::Role::user, " "));  // white space only stays

  const auto six = Prompting::messages(history, "q", {}, false, 6);
  // Six turns are twelve messages, between the system prompt and the question. From the 21 usable
  // ones that leaves "message 9" to "message 19" and the final blank one, so the history may begin
  // with an assistant message.
  ASSERT_EQ(six.size(), 1u + 12u + 1u);
  EXPECT_EQ(six[1], (PromptMessage{"assistant", "message 9"}));
  EXPECT_EQ(six[11], (PromptMessage{"assistant", "message 19"}));
  EXPECT_EQ(six[12], (PromptMessage{"user", " "}));
  for (const PromptMessage& m : six) EXPECT_NE(m.content, "late system text");

  const auto none = Prompting::messages(history, "q", {}, false, 0);
  EXPECT_EQ(none.size(), 2u);
  // Turns are doubled to get messages, and for the two large values a plain doubling would
  // overflow: (SIZE_MAX / 2 + 1) * 2 wraps to 0 and would drop the whole history. All 21 messages
  // have to stay.
  for (const std::size_t turns : {std::size_t{100}, SIZE_MAX / 2 + 1, SIZE_MAX}) {
    EXPECT_EQ(Prompting::messages(history, "q", {}, false, turns).size(), 1u + 21u + 1u) << turns;
  }
}

TEST(Prompting, CutsOnlyAssistantHistoryToItsFirst2000Characters) {
  // "e" + combining acute: two code points, three bytes, one character.
  const std::string accented = repeated("e\u0301", 5000);
  const std::vector<ChatMessage> history = {message(ChatMessage::Role::user, accented),
                                            message(ChatMessage::Role::assistant, accented)};
  const auto result = Prompting::messages(history, "q", {}, true, 6);
  // The system prompt, the two history messages and the question.
  ASSERT_EQ(result.size(), 4u);
  EXPECT_EQ(result[1].content, accented);
  // The cut keeps 2000 characters, which are 4000 code points or 6000 bytes here. Counting either
  // of those instead would keep less text, and a cut by bytes could part a letter from its accent.
  EXPECT_EQ(result[2].content, repeated("e\u0301", 2000));
}

TEST(Prompting, SourcesBlockDescribesEachKindAndMarksOnlyTheLeadingArticle) {
  // The first text has white space at both ends and inside, and only the ends are trimmed. The two
  // videos differ in their start time: 75 seconds appear as 1:15, and without a time the passage
  // counts as the description.
  const std::vector<RetrievedPassage> passages = {
      passage(1, SourceRef::zimArticle("fieldguide", "A/Burns", "Burns"),
              "\n  1. Cool the burn.\n2. Cover it.  \n", "fieldguide"),
      passage(2, SourceRef::zimArticle("encyclopedia", "A/Fire", "Fire"), "Fire needs fuel.",
              "reference"),
      passage(3, SourceRef::page("p1", "Stove safety", "https://example.org/stove"),
              "Keep a window open.", "pages"),
      passage(4, SourceRef::video("v1", "Knots", 75), "[1:15] Pull tight.", "videos"),
      passage(5, SourceRef::video("v1", "Knots"), "Video about knots.", "videos"),
      passage(6, SourceRef::document("d1", "Army manual", 12), "Splint the limb.", "documents"),
  };
  // The second argument is a label and not an index; it names the article that the user already
  // sees above the answer.
  EXPECT_EQ(Prompting::sourcesBlock(passages, 1),
            "SOURCES:\n"
            "\n[1] Burns (human-checked field guide procedure in fieldguide, shown to the user "
            "above your answer)\n1. Cool the burn.\n2. Cover it.\n"
            "\n[2] Fire (reference article in encyclopedia)\nFire needs fuel.\n"
            "\n[3] Stove safety (saved webpage https://example.org/stove)\nKeep a window open.\n"
            "\n[4] Knots (video transcript at 1:15)\n[1:15] Pull tight.\n"
            "\n[5] Knots (video description)\nVideo about knots.\n"
            "\n[6] Army manual (document, page 12)\nSplint the limb.\n");

  // The leading label marks a reference article only, whichever retriever found it.
  const std::string block = Prompting::sourcesBlock(passages, 2);
  EXPECT_NE(block.find("(reference article in encyclopedia, shown to the user above your answer)"),
            std::string::npos);
  EXPECT_EQ(block.find("fieldguide, shown"), std::string::npos);
  // Label 3 belongs to a saved page, so no passage gets the mark.
  EXPECT_EQ(Prompting::sourcesBlock(passages, 3).find("shown to the user"), std::string::npos);
  // Without passages the fixed block takes the place of an empty list, whatever the leading label
  // is.
  EXPECT_EQ(Prompting::sourcesBlock({}, 1), Prompting::noSourcesBlock);
}

TEST(Prompting, ReadsCitedLabelsInOrderOfFirstCitation) {
  struct Case {
    const char* answer;
    std::vector<std::int64_t> labels;
  };
  // A label has one or two digits, so [123] is no citation, and [07] reads as 7. Blanks may stand
  // around a comma but not next to the brackets, and an empty place as in [1,,2] spoils the whole
  // group. A label cited again keeps its first position, so 2, 1, 2 gives 2, 1.
  const Case cases[] = {
      {"Cool it [1][2].", {1, 2}},
      {"Cool it [1, 2].", {1, 2}},
      {"Cool it [1 ,\t2 , 3].", {1, 2, 3}},
      {"First [2], then [1], again [2].", {2, 1}},
      {"[123] [a] [1,,2] [] [ 1] [1 ]", {}},
      {"Pair across a line [1,\n2].", {1}},
      {"Two digits [12] and [07].", {12, 7}},
      {"Other digits [\u0661] do not read.", {}},
      {"No citations at all.", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Prompting::citedLabels(c.answer), c.labels) << c.answer;
  }
}

TEST(Prompting, CitedPassagesSkipUnknownLabelsAndTakeTheFirstCarrier) {
  // All passages share one source, so only their texts can tell which of them was chosen.
  const auto source = SourceRef::document("d", "Manual", 1);
  const std::vector<RetrievedPassage> passages = {
      passage(1, source, "one", "documents"),
      passage(2, source, "first two", "documents"),
      passage(2, source, "second two", "documents"),
  };
  // The labels read are 2, 9 and 1. No passage carries 9, so it is skipped without an error, and 2
  // has two carriers, of which the first in the list is taken.
  const auto cited = Prompting::citedPassages("See [2], [9] and [1], then [2] again.", passages);
  ASSERT_EQ(cited.size(), 2u);
  EXPECT_EQ(cited[0].text, "first two");
  EXPECT_EQ(cited[1].text, "one");
}

}  // namespace
}  // namespace lh
