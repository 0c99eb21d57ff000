/*
 * Feeds streamed text through ThinkingFilter piece by piece and checks what each call releases.
 * The filter keeps two things between calls: whether it is inside a think span, and a short buffer
 * for a tail that may be the start of a tag. flush ends the stream and hands back held text that
 * never became a tag.
 */
#include "core/assistant/ThinkingFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lh {
namespace {

TEST(ThinkingFilter, ReleasesAnswerTextAndSwallowsThinkSpans) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> released;  // one per piece
    std::string flushed;
  };
  // In the first row "<thi" is held back after "Boil it ", and "nk>" completes the tag, so none of
  // it is released. Blanks on either side of a span are kept as they are.
  const Case cases[] = {
      {"opening tag split, span closed in the next piece",
       {"Boil it <thi", "nk>plan the answer</think> for 1 minute."},
       {"Boil it ", " for 1 minute."},
       ""},
      {"closing tag split across pieces",
       {"<think>long reasoning </th", "ink>Answer."},
       {"", "Answer."},
       ""},
      {"a blank after '<' is released at once", {"a < b", " and c"}, {"a < b", " and c"}, ""},
      {"a lone '<' is held back until the final flush", {"x <"}, {"x "}, "<"},
      {"a held-back '<' that does not spell the tag is released with the next piece",
       {"1 <", "b>2"},
       {"1 ", "<b>2"},
       ""},
      {"a held-back '<thin' that turns into other text", {"<thin", "g>"}, {"", "<thing>"}, ""},
      {"an unclosed span swallows everything after it",
       {"Start. <think>never", " closed", " at all"},
       {"Start. ", "", ""},
       ""},
      {"several spans in one piece", {"a<think>x</think>b<think>y</think>c"}, {"abc"}, ""},
      {"the tag is case-sensitive", {"<THINK>shown</THINK>"}, {"<THINK>shown</THINK>"}, ""},
      {"multi-byte text around the tags",
       {"Café <think>思考</think>à 🔥 ", "fin"},
       {"Café à 🔥 ", "fin"},
       ""},
  };
  for (const auto& c : cases) {
    ThinkingFilter filter;
    // Checked after each piece and not on the joined text, so releasing too early or too late also
    // fails. Both lists need the same length, because released is indexed by piece.
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(filter.feed(c.pieces[i]), c.released[i]) << c.name << ", piece " << i;
    }
    EXPECT_EQ(filter.flush(), c.flushed) << c.name;
    EXPECT_TRUE(filter.buffer.empty()) << c.name;
  }
}

TEST(ThinkingFilter, HoldsAtMostEightBytesWhileReasoning) {
  ThinkingFilter filter;
  filter.feed("<think>");
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(filter.feed("a long stretch of reasoning "), "");
    // Swallowed reasoning must not pile up: only a possible start of "</think>", itself eight
    // bytes long, needs to be kept.
    EXPECT_LE(filter.buffer.size(), 8u);
  }
  EXPECT_TRUE(filter.inThink);
  EXPECT_EQ(filter.flush(), "");
  // Flushing does not close an open span.
  EXPECT_TRUE(filter.inThink);
}

}  // namespace
}  // namespace lh
