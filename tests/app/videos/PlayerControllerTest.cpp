#include "app/videos/PlayerController.h"

#include <gtest/gtest.h>

#include "tests/app/videos/VideoScreensTestSupport.h"

namespace lh {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class PlayerControllerTest : public ::testing::Test {
 protected:
  PlayerControllerTest() {
    player.setPlayerFactory([this] {
      auto fake = std::make_unique<test::FakeMediaPlayer>();
      media = fake.get();
      return fake;
    });
    player.setClock([this] { return now; });
    video = screens.addDownloaded("v", "Video", 600, std::nullopt,
                                  "WEBVTT\n\n00:00:10.000 --> 00:00:12.000\nfirst line\n\n"
                                  "00:00:11.000 --> 00:00:13.000\noverlapping line\n\n00:00:40.000 "
                                  "--> 00:00:41.000\nlater\n");
  }

  test::VideoScreens screens;
  PlayerController player;
  test::FakeMediaPlayer* media = nullptr;
  Clock::time_point now{};
  Video video;
};

TEST_F(PlayerControllerTest, AppliesStartPositionsOnlyWellInsideTheVideo) {
  struct Case {
    double seconds;
    std::optional<double> duration;
    bool applied;
  };
  const Case cases[] = {{1.0, 600, false},
                        {0.5, 600, false},
                        {1.01, 600, true},
                        {596.9, 600, true},
                        {597, 600, false},
                        {7200, std::nullopt, true},
                        {std::numeric_limits<double>::infinity(), std::nullopt, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(PlayerController::appliesStart(c.seconds, c.duration), c.applied) << c.seconds;
  }
}

TEST_F(PlayerControllerTest, LoadsAtTheSavedPlaceUnlessAStartIsGiven) {
  screens.library().savePlaybackPosition("v", 100);
  player.load(video, screens.model->videoLibrary(), std::nullopt, 1.5);
  EXPECT_EQ(media->seeks, std::vector<double>{100});
  EXPECT_EQ(media->rate(), 1.5);
  EXPECT_EQ(player.transcript().size(), 2u);  // 10–13 s and 40 s lie more than 20 s apart
  EXPECT_EQ(player.cues().size(), 3u);

  // A given start outside the thresholds starts at 0 and does not consult the saved place.
  player.load(video, screens.model->videoLibrary(), 0.5, 1.0);
  EXPECT_EQ(media->seeks, std::vector<double>{100});
  // Stopping saved the place the player had reached.
  EXPECT_EQ(screens.library().playbackPosition("v"), 100);
}

TEST_F(PlayerControllerTest, ShowsTheCueUnderTheTimeEndsIncluded) {
  player.load(video, screens.model->videoLibrary(), std::nullopt, 1.0);
  struct Case {
    double seconds;
    const char* cue;
  };
  for (const Case& c : {Case{9.9, ""}, Case{10, "first line"}, Case{11.5, "first line"},
                        Case{12, "first line"}, Case{12.5, "overlapping line"}, Case{20, ""}}) {
    media->seconds = c.seconds;
    player.tick();
    EXPECT_EQ(player.currentCue(), c.cue) << c.seconds;
  }
}

TEST_F(PlayerControllerTest, SavesAtOnceThenAtMostEveryFiveSeconds) {
  player.load(video, screens.model->videoLibrary(), std::nullopt, 1.0);
  auto saved = [&] { return screens.library().playbackPosition("v"); };
  media->seconds = 3;
  player.tick();
  EXPECT_EQ(saved(), 3);
  struct Step {
    int afterMs;
    double seconds;
    double saved;
  };
  for (const Step& step :
       {Step{500, 4, 3}, Step{4499, 8, 3}, Step{1, 9, 3}, Step{1, 10, 10}, Step{500, 11, 10}}) {
    now += milliseconds(step.afterMs);
    media->seconds = step.seconds;
    player.tick();
    EXPECT_EQ(saved(), step.saved) << step.seconds;
  }
}

// Once a video had played, the same paused position was written to the index every few seconds
// for as long as the app ran, and again at every change of section. A position is written only
// when it changed; the row's time of writing tells whether it was.
TEST_F(PlayerControllerTest, APausedVideoWritesNoPositionHoweverLongTheAppRuns) {
  const auto written = [&]() -> std::optional<double> {
    const auto value = screens.model->database()->db()->scalar(
        "SELECT updated_at FROM playback_positions WHERE video_id = 'v'");
    if (const double* seconds = value.asReal()) return *seconds;
    return std::nullopt;
  };
  player.load(video, screens.model->videoLibrary(), std::nullopt, 1.0);
  media->seconds = 42;
  player.tick();
  ASSERT_EQ(screens.library().playbackPosition("v"), 42);
  const auto first = written();
  ASSERT_TRUE(first);

  player.pause();
  for (int i = 0; i < 240; ++i) {  // two minutes of reports
    now += milliseconds(500);
    player.tick();
  }
  player.pause();  // the user visits other sections
  player.pause();
  EXPECT_EQ(written(), first);

  // Played on, it is written again at the next save.
  player.play();
  media->seconds = 50;
  now += milliseconds(5500);
  player.tick();
  EXPECT_EQ(screens.library().playbackPosition("v"), 50);
  const auto second = written();
  EXPECT_NE(second, first);

  // Loaded again where it was saved, it writes nothing until it moves.
  player.stop();
  player.load(video, screens.model->videoLibrary(), std::nullopt, 1.0);
  EXPECT_EQ(media->seeks.back(), 50);
  now += milliseconds(5500);
  player.tick();
  player.stop();
  EXPECT_EQ(written(), second);
}

TEST_F(PlayerControllerTest, LoadingTheLoadedVideoResumesOnlyWhenPausedAndSpeedWaitsWhilePaused) {
  player.load(video, screens.model->videoLibrary(), std::nullopt, 1.0);
  player.load(video, screens.model->videoLibrary(), std::nullopt, 2.0);
  EXPECT_EQ(media->rate(), 1.0);  // playing: nothing changes
  player.pause();
  player.changeRate(1.5);
  EXPECT_EQ(media->rate(), 0);
  player.load(video, screens.model->videoLibrary(), std::nullopt, 1.5);
  EXPECT_EQ(media->rate(), 1.5);

  // With a start position the video is loaded again and jumps there.
  media->seconds = 50;
  player.load(video, screens.model->videoLibrary(), 30, 1.0);
  EXPECT_EQ(screens.library().playbackPosition("v"), 50);
  EXPECT_EQ(media->seeks.back(), 30);
}

TEST_F(PlayerControllerTest, AVideoWithoutAFileOrLibraryLeavesThePlayerEmpty) {
  player.load(Video{.id = "x"}, screens.model->videoLibrary(), std::nullopt, 1.0);
  EXPECT_EQ(player.videoId(), std::nullopt);
  player.load(video, nullptr, std::nullopt, 1.0);
  EXPECT_EQ(player.videoId(), std::nullopt);
  player.load(Video{.id = "y", .fileName = "../index/library.sqlite"},
              screens.model->videoLibrary(), std::nullopt, 1.0);
  EXPECT_EQ(player.videoId(), std::nullopt);
  EXPECT_EQ(media->source, std::nullopt);
}

}  // namespace
}  // namespace lh
