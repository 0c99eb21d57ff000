/*
 * Pins the table behind the quality levels: their order, stored text, height limit and fallback
 * bit rate. The stored text must also lead back to its level through parseVideoQuality, which
 * accepts exact spellings only.
 */
#include "core/videos/VideoQuality.h"

#include <gtest/gtest.h>

namespace lh {
namespace {

TEST(VideoQuality, CasesCarryTheirRawValueHeightAndBitRateInOrder) {
  struct Case {
    VideoQuality quality;
    const char* raw;
    std::int64_t height;
    double kbps;
  };
  const Case cases[] = {{VideoQuality::p360, "360p", 360, 628},
                        {VideoQuality::p480, "480p", 480, 928},
                        {VideoQuality::p720, "720p", 720, 1728}};
  // Stops here if a level was added without a row, since the loop indexes both lists together.
  ASSERT_EQ(allCases<VideoQuality>.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(allCases<VideoQuality>[i], c.quality);
    EXPECT_EQ(rawValue(c.quality), c.raw);
    EXPECT_EQ(maxHeight(c.quality), c.height);
    EXPECT_EQ(fallbackKbps(c.quality), c.kbps);
    EXPECT_EQ(parseVideoQuality(c.raw), c.quality);
  }
}

TEST(VideoQuality, ReadingIsExactAndCaseSensitive) {
  // Neither case, spaces nor a missing "p" is forgiven.
  for (const char* text : {"360P", "1080p", "", " 480p", "480", "720p "}) {
    EXPECT_FALSE(parseVideoQuality(text)) << text;
  }
}

}  // namespace
}  // namespace lh
