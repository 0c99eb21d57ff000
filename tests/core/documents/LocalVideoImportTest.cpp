#include "core/documents/LocalVideoImport.h"

#include <gtest/gtest.h>

#include "core/storage/DurationFormat.h"
#include "core/videos/VideoLibraryService.h"
#include "tests/core/documents/DocumentsFixture.h"
#include "tests/fixtures/videos/VideoSite.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

using LocalVideoImportTest = DocumentsFixture;

// A video from the user's disks has no site to state its length: it showed "–" wherever a
// downloaded video shows its length. The file states it, copied or linked alike.
TEST_F(LocalVideoImportTest, AnImportedVideoHasTheLengthItsFileStates) {
  VideoLibraryService videos(layout_, database_);
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copied" : "linked");
    const fs::path clip = sources_ / (copy ? "six seconds.mp4" : "six seconds linked.mp4");
    test::runOrThrow("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 6 '" +
                     clip.string() + "'");
    ASSERT_TRUE(LocalVideoImport::importVideo(videos, layout_, clip, copy));
    const auto video = videos.video(LocalVideoImport::videoID(clip));
    ASSERT_TRUE(video);
    ASSERT_TRUE(video->durationSeconds);
    EXPECT_NEAR(*video->durationSeconds, 6.0, 0.05);
    EXPECT_EQ(DurationFormat::string(video->durationSeconds), "0:06");
  }
}

}  // namespace
}  // namespace lh
