/*
 * Makes a real clip with the ffmpeg found on the search path and reads its length back through
 * FFmpeg::lengthSeconds, then feeds hand-written reports to FFmpeg::lengthInReport. The first half
 * needs an installed ffmpeg; the second works on text alone. A length that cannot be had comes
 * back as nullopt, not as zero or an exception.
 */
#include "core/videos/FFmpeg.h"

#include <gtest/gtest.h>

#include "tests/fixtures/HelperBinFolder.h"
#include "tests/fixtures/videos/VideoSite.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

TEST(FFmpeg, ReadsTheLengthAVideoFileStates) {
  test::TempDir dir;
  const fs::path clip = dir / "clip.mp4";
  test::runOrThrow("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 6 '" +
                   clip.string() + "'");
  test::writeFile(dir / "broken.mp4", "not a video");
  const auto ffmpeg = test::onSearchPath("ffmpeg");
  const auto length = FFmpeg::lengthSeconds(ffmpeg, clip);
  ASSERT_TRUE(length);
  // The container may round the length to whole frames, so a small margin is allowed.
  EXPECT_NEAR(*length, 6.0, 0.05);
  EXPECT_EQ(FFmpeg::lengthSeconds(ffmpeg, dir / "broken.mp4"), std::nullopt);
  EXPECT_EQ(FFmpeg::lengthSeconds(dir / "no-ffmpeg", clip), std::nullopt);
}

// The report's own line counts, not a title in the file's metadata that looks like one.
TEST(FFmpeg, TakesTheLengthFromItsOwnLineOfTheReport) {
  // The hours, minutes and seconds add up: 01:02:03.50 is 3600 + 120 + 3.5 = 3723.5.
  const struct {
    const char* report;
    std::optional<double> length;
  } cases[] = {
      {"Input #0, mov,mp4, from 'a.mp4':\n  Duration: 00:00:06.00, start: 0.000000\n", 6.0},
      {"  Duration: 01:02:03.50, start: 0.0\n", 3723.5},
      {"Input #0, mpegts, from 'a.ts':\n  Duration: N/A, start: 1.4\n", std::nullopt},
      {"  Metadata:\n    title           :   Duration: 09:00:00.00\n  Duration: 00:00:02.00\n",
       2.0},
      {"a.mp4: Invalid data found when processing input\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FFmpeg::lengthInReport(c.report), c.length) << c.report;
}

}  // namespace
}  // namespace lh
