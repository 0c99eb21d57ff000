/*
 * Drives the subtitle parser from its smallest step to its last: single timestamps, whole WebVTT
 * or SubRip texts turned into cues, the merging of repeated captions, and the packing of cues into
 * longer segments. The cases are tables of input text and expected result, and input that cannot
 * be read yields nullopt or fewer cues.
 */
#include "core/videos/SubtitleParser.h"

#include <gtest/gtest.h>

namespace lh {
namespace {

using Cues = std::vector<SubtitleCue>;

// Two or three colon-separated parts are needed, so a bare 62.5 fails. Outer spaces are dropped
// but inner ones are not, and a comma works as the decimal point.
TEST(SubtitleParser, ReadsTimes) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"00:01:02.500", 62.5},   {"01:02,25", 62.25},     {"1:00:00", 3600},
      {" 00:00:01.000 ", 1},    {"62.5", std::nullopt},  {"00:01:02:03", std::nullopt},
      {"00: 01", std::nullopt}, {"aa:bb", std::nullopt}, {"00:01x", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(SubtitleParser::timestamp(c.text), c.seconds) << c.text;
}

TEST(SubtitleParser, WebVttAndSubRipGiveTheSameCues) {
  // Header, note, cue name, inline tags and music cue must all vanish and the entity be decoded,
  // leaving what the SubRip text gives.
  const char* vtt =
      "WEBVTT\nKind: captions\n\nNOTE a comment\n\ncue-1\n00:00:01.000 --> 00:00:02.500 "
      "align:start position:0%\n<c.colorE5E5E5>Boil</c> <00:00:01.500>the &amp; water\n\n"
      "00:00:03.000 --> 00:00:04.000\n[Music playing]\n\n00:00:05.000 --> 00:00:06.000\nthen "
      "cool\nit down\n";
  const char* srt =
      "1\r\n00:00:01,000 --> 00:00:02,500\r\nBoil the & water\r\n\r\n2\r\n00:00:03,000 --> "
      "00:00:04,000\r\n[MUSIC]\r\n\r\n3\r\n00:00:05,000 --> 00:00:06,000\r\nthen cool\r\nit "
      "down\r\n";
  const Cues expected = {{1, 2.5, "Boil the & water"}, {5, 6, "then cool it down"}};
  EXPECT_EQ(SubtitleParser::parse(vtt), expected);
  EXPECT_EQ(SubtitleParser::parse(srt), expected);
}

TEST(SubtitleParser, PassesOverWhatItCannotRead) {
  struct Case {
    const char* text;
    Cues cues;
  };
  // A bad timing line drops only its own cue. A timing line directly below text, with no blank
  // line between, counts as text. Escaped angle brackets survive because they are not treated as
  // tags.
  const Case cases[] = {
      {"", {}},
      {"no timing here\nat all", {}},
      {"00:00:01.000 --> 00:00:02.000", {}},
      {"00:00:01.000 --> 00:00:02.000\n\ntext after a blank", {}},
      {"00:01 --> 00:02 --> 00:03\nskipped\n\n00:04 --> 00:05\nkept", {{4, 5, "kept"}}},
      {"1 --> 00:02\nskipped\n\n1:2:3:4 --> 00:05\nskipped too", {}},
      {"00:01 --> 00:02\n[ Music] stays", {{1, 2, "[ Music] stays"}}},
      {"00:01 --> 00:02\n[applause and cheers]", {}},
      {"00:01 --> 00:02\n&lt;b&gt;shown&lt;/b&gt;", {{1, 2, "<b>shown</b>"}}},
      {"00:01 --> 00:02\nline\n00:03 --> 00:04\nstill text",
       {{1, 2, "line 00:03 --> 00:04 still text"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(SubtitleParser::parse(c.text), c.cues) << c.text;
}

TEST(SubtitleParser, MergesRepeatedAndGrowingCaptions) {
  struct Case {
    const char* name;
    const char* text;
    Cues cues;
  };
  // The 8 s window runs from start to start: 17.9 - 10 is inside it, 18 - 10 is not. Equal texts
  // merge at any distance, here up to 5 * 60 + 2 = 302.
  const Case cases[] = {
      {"equal texts far apart",
       "00:10 --> 00:11\nhello\n\n05:00 --> 05:02\nhello",
       {{10, 302, "hello"}}},
      {"growing within 8 s",
       "00:10 --> 00:12\nboil\n\n00:17.900 --> 00:19\nboil the water",
       {{10, 19, "boil the water"}}},
      {"growing 8 s later",
       "00:10 --> 00:12\nboil\n\n00:18 --> 00:19\nboil the water",
       {{10, 12, "boil"}, {18, 19, "boil the water"}}},
      {"tail of the previous",
       "00:10 --> 00:12\nboil the water\n\n01:00 --> 01:01\nwater",
       {{10, 61, "boil the water"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(SubtitleParser::parse(c.text), c.cues) << c.name;
}

TEST(SubtitleParser, PacksCuesIntoSegmentsByTimeAndLength) {
  // The cue at 19.9 still falls within 20 s of the segment's start at 0; the one at exactly 20
  // opens a new segment.
  const Cues byTime = {{0, 1, "a"}, {10, 11, "b"}, {19.9, 21, "c"}, {20, 22, "d"}};
  EXPECT_EQ(SubtitleParser::segments(byTime, 500, 20), (Cues{{0, 21, "a b c"}, {20, 22, "d"}}));
  // The joining space counts: 250 + 1 + 249 = 500 just fits, 250 + 1 + 250 = 501 does not. A
  // single cue over the limit stays whole.
  const std::string t250(250, 'x');
  const std::string t249(249, 'y');
  EXPECT_EQ(SubtitleParser::segments({{0, 1, t250}, {1, 2, t249}}, 500, 20).size(), 1u);
  EXPECT_EQ(SubtitleParser::segments({{0, 1, t250}, {1, 2, t250}}, 500, 20).size(), 2u);
  EXPECT_EQ(SubtitleParser::segments({{0, 1, std::string(600, 'z')}}, 500, 20).size(), 1u);
  EXPECT_TRUE(SubtitleParser::segments({}, 500, 20).empty());
}

}  // namespace
}  // namespace lh
