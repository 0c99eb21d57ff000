/*
 * Cuts still pictures from generated clips with a real ffmpeg and looks at the files that result.
 * Success must leave a JPEG behind, while an unreadable video or a missing program must give false
 * without throwing.
 */
#include "core/videos/Thumbnailer.h"

#include <gtest/gtest.h>

#include "tests/fixtures/HelperBinFolder.h"
#include "tests/fixtures/videos/VideoSite.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

TEST(Thumbnailer, TakesTheFrameAtTheTimeOrTheFirstFrameOfAShortVideo) {
  test::VideoSite site;
  site.makeClip("long.mp4", 5);
  // At 2 s this clip ends before the requested 3.0 s, so a picture can only come from the fallback
  // to the first frame.
  site.makeClip("short.mp4", 2);
  const auto ffmpeg = test::onSearchPath("ffmpeg");
  test::TempDir out;
  EXPECT_TRUE(Thumbnailer::makeThumbnail(ffmpeg, site.root() / "long.mp4", out / "long.jpg", 3.0));
  EXPECT_TRUE(
      Thumbnailer::makeThumbnail(ffmpeg, site.root() / "short.mp4", out / "short.jpg", 3.0));
  // FF D8 FF are the bytes that open a JPEG file.
  for (const char* name : {"long.jpg", "short.jpg"}) {
    const std::string jpeg = test::readFile(out / name);
    ASSERT_GT(jpeg.size(), 3u) << name;
    EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF") << name;
  }
}

TEST(Thumbnailer, FailsQuietlyWithoutAPictureOrAProgram) {
  test::TempDir out;
  test::writeFile(out / "broken.mp4", "not a video");
  EXPECT_FALSE(Thumbnailer::makeThumbnail(test::onSearchPath("ffmpeg"), out / "broken.mp4",
                                          out / "broken.jpg", 3.0));
  EXPECT_FALSE(fs::exists(out / "broken.jpg"));
  EXPECT_FALSE(
      Thumbnailer::makeThumbnail(out / "no-ffmpeg", out / "broken.mp4", out / "x.jpg", 3.0));
}

}  // namespace
}  // namespace lh
