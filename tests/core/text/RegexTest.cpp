/*
 * Checks the regular expression wrapper on UTF-16 text: where matches and their groups lie, which
 * characters the classes cover, how replacement works, and that a bad pattern throws. Ranges are
 * half-open offsets in UTF-16 code units. The last test shares one compiled pattern between
 * threads.
 */
#include "core/text/Regex.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/text/Utf8.h"

namespace lh {
namespace {

TEST(Regex, RangesAreUtf16Offsets) {
  const Regex water("water");
  const std::u16string text = toUtf16("\xF0\x9F\x98\x80\xF0\x9F\x98\x80 boil water");  // 😀😀
  const auto match = water.firstMatch(text);
  ASSERT_TRUE(match.has_value());
  // Each emoji takes two UTF-16 units, so "water" starts at 4 + 1 + 4 + 1 = 10; counting code
  // points would give 8 and UTF-8 bytes 14.
  EXPECT_EQ(match->range, (Utf16Range{10, 15}));
  EXPECT_EQ(slice(text, match->range), u"water");
}

TEST(Regex, FindsEveryMatchWithItsGroups) {
  const Regex marker(R"(\[(\d{1,2})\](x)?)");
  const auto found = marker.matches(u"a [1] b [12]x c [123]");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].range, (Utf16Range{2, 5}));
  // The whole match is not among the groups, and a group that took no part keeps its place as an
  // empty optional, so later indexes do not shift.
  ASSERT_EQ(found[0].groups.size(), 2u);
  EXPECT_EQ(found[0].groups[0], (Utf16Range{3, 4}));
  EXPECT_FALSE(found[0].groups[1].has_value());
  EXPECT_EQ(found[1].groups[0], (Utf16Range{9, 11}));
  EXPECT_EQ(found[1].groups[1], (Utf16Range{12, 13}));
}

TEST(Regex, FollowsICUSemantics) {
  // "\s" covers Unicode white space and line breaks, "\d" any decimal digit, look-ahead works.
  EXPECT_TRUE(Regex(R"(^\s+$)").containsMatch(u"\u00A0\u2028\t\n\u3000"));
  EXPECT_TRUE(Regex(R"(^\d+$)").containsMatch(u"\u0663\u0664"));
  // Only the dot in "3.5" counts: the one after "ok" is followed by a space and the "!" by the end
  // of the text.
  EXPECT_EQ(Regex(R"([.!?](?![\s\[]|$))").matches(u"3.5 ok. x!").size(), 1u);
  EXPECT_TRUE(Regex(R"(^\**step \d)", Regex::Options::caseInsensitive).containsMatch(u"**STEP 2"));
  EXPECT_FALSE(Regex(R"(^\**step \d)").containsMatch(u"**STEP 2"));
}

TEST(Regex, ReplacesLiterallyAndMovesPastEmptyMatches) {
  EXPECT_EQ(Regex(R"(\s+)").replacingMatches(std::string_view("a \t b\n\nc"), "$1"), "a$1b$1c");
  // "x*" matches emptily at 0, 1 and 2. The search has to step forward after each empty match or
  // it would never end.
  EXPECT_EQ(Regex("x*").replacingMatches(std::u16string_view(u"ab"), u"-"), u"-a-b-");
}

TEST(Regex, RefusesAPatternThatDoesNotCompile) { EXPECT_THROW(Regex("(unclosed"), RegexError); }

TEST(Regex, OneCompiledPatternServesManyThreads) {
  static const Regex word(R"(\w+)");
  std::vector<std::thread> threads;
  // Sized before any thread starts, so the elements never move and each thread writes only its
  // own.
  std::vector<std::size_t> counts(8);
  for (std::size_t k = 0; k < counts.size(); ++k) {
    threads.emplace_back([&, k] {
      for (int round = 0; round < 200; ++round) counts[k] = word.matches(u"one two three").size();
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::size_t count : counts) EXPECT_EQ(count, 3u);
}

}  // namespace
}  // namespace lh
