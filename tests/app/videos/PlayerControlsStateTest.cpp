/*
 * Checks the state behind the player's controls against a real PlayerController that drives a fake
 * media player. Loading makes the controller take its player from the factory, which also leaves a
 * raw pointer to it in the fixture, so tests load a video before they touch that pointer. Playback
 * is simulated by setting the fake's time or length and calling tick(), after which the controls
 * show the new values. Commands run the other way, from the controls through the controller to the
 * fake, where the tests read rate, seeks and volume.
 */
#include "app/videos/PlayerControlsState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "app/videos/PlayerController.h"
#include "tests/app/videos/VideoScreensTestSupport.h"

namespace lh {
namespace {

class PlayerControlsStateTest : public ::testing::Test {
 protected:
  PlayerControlsStateTest() {
    player.setPlayerFactory([this] {
      auto fake = std::make_unique<test::FakeMediaPlayer>();
      // The controller owns the fake; this pointer only observes it and is valid as long as the
      // controller keeps that player.
      media = fake.get();
      return fake;
    });
    video = screens.addDownloaded("v", "Video", 600);
  }

  // No start position is passed, so the controller would use a saved place; these tests save none
  // before loading.
  void load(double rate = 1.0) {
    player.load(video, screens.model->videoLibrary(), std::nullopt, rate);
  }

  test::VideoScreens screens;
  PlayerController player;
  // It is built from a reference to player, so it must be declared after it and is destroyed
  // before it.
  PlayerControlsState controls{player};
  test::FakeMediaPlayer* media = nullptr;
  Video video;
};

TEST(PlayerControlsClock, WritesWholeSecondsReachedWithHoursWhenTheVideoHasThem) {
  struct Case {
    double seconds;
    double length;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // Seconds are cut, not rounded: 59.99 gives 0:59. Hours appear when either the length or the
  // time reaches 3600, so 5 of 3600 is 0:00:05, and they do not wrap at a day: 90061 = 25 × 3600 +
  // 61 gives 25:01:01. Negative, NaN and infinite times give a dash.
  for (const Case& c :
       {Case{0, 40, "0:00"}, Case{6.9, 40, "0:06"}, Case{59.99, 600, "0:59"}, Case{65, 600, "1:05"},
        Case{754, 0, "12:34"}, Case{5, 3600, "0:00:05"}, Case{3599.5, 3600, "0:59:59"},
        Case{3725, 4000, "1:02:05"}, Case{90061, 0, "25:01:01"}, Case{-1, 40, "\u2013"},
        Case{nan, 40, "\u2013"}, Case{infinity, 0, "\u2013"}}) {
    EXPECT_EQ(PlayerControlsState::clockText(c.seconds, c.length).toStdString(), c.text)
        << c.seconds << " of " << c.length;
  }
}

TEST_F(PlayerControlsStateTest, FollowsThePlayerAndPrefersTheEnginesLength) {
  EXPECT_FALSE(controls.hasVideo());
  EXPECT_EQ(controls.elapsedText(), QStringLiteral("\u2013"));
  EXPECT_TRUE(controls.isOverlayVisible());  // nothing plays: the controls stay

  // The stored 600 seconds serve as the total, 10:00, until the engine reports a length of its
  // own.
  controls.setStoredDuration(video.durationSeconds);
  load();
  EXPECT_TRUE(controls.hasVideo());
  EXPECT_TRUE(controls.isPlaying());
  EXPECT_EQ(controls.totalText(), QStringLiteral("10:00"));  // the engine does not know yet

  media->length = 601.4;
  media->seconds = 65.7;
  // The controls learn the fake's new values through this tick. The engine's 601.4 then replaces
  // the stored 600, so the total becomes 10:01.
  player.tick();
  EXPECT_EQ(controls.elapsedText(), QStringLiteral("1:05"));
  EXPECT_EQ(controls.totalText(), QStringLiteral("10:01"));

  player.stop();
  EXPECT_FALSE(controls.hasVideo());
  EXPECT_FALSE(controls.isPlaying());
}

TEST_F(PlayerControlsStateTest, PlayPauseSavesThePlaceAndResumesAtTheChosenSpeed) {
  load(1.5);
  media->seconds = 42;
  // Pausing sets the engine's rate to 0 and saves the place straight from the engine, with no tick
  // in between. The chosen 1.5 is remembered apart from that rate, so the second toggle can
  // restore it.
  controls.togglePlay();
  EXPECT_FALSE(controls.isPlaying());
  EXPECT_EQ(media->rate(), 0);
  EXPECT_EQ(screens.library().playbackPosition("v"), 42);
  controls.togglePlay();
  EXPECT_TRUE(controls.isPlaying());
  EXPECT_EQ(media->rate(), 1.5);
}

TEST_F(PlayerControlsStateTest, SeeksStayInsideTheVideoAndLeaveAPausedVideoPaused) {
  controls.setStoredDuration(video.durationSeconds);
  load();
  controls.togglePlay();
  // Emptied so that the checks below see only seeks made by the controls.
  media->seeks.clear();
  struct Step {
    double from;
    double by;
    double to;
  };
  // Targets are held between 0 and the length of 600: 3 - 5 = -2 becomes 0, and 598 + 5 = 603
  // becomes 600.
  for (const Step& step : {Step{100, PlayerControlsState::seekStep, 105}, Step{3, -5, 0},
                           Step{598, 5, 600}, Step{300, -PlayerControlsState::seekStep, 295}}) {
    media->seconds = step.from;
    // A relative seek starts from the position the controls know, so the new time has to reach
    // them first.
    player.tick();
    controls.seekBy(step.by);
    EXPECT_EQ(media->seeks.back(), step.to) << step.from << " by " << step.by;
    // The position follows the seek at once, without waiting for another tick.
    EXPECT_EQ(controls.position(), step.to);
  }
  controls.seekTo(-3);
  EXPECT_EQ(media->seeks.back(), 0);
  EXPECT_FALSE(controls.isPlaying());
  EXPECT_EQ(media->rate(), 0);
}

TEST_F(PlayerControlsStateTest, VolumeStaysBetweenSilenceAndFullAndRaisingItUnmutes) {
  load();
  // The volume starts at full and one step is 0.1, hence 0.9. Values outside 0 to 1 are cut to the
  // nearest end.
  controls.changeVolumeBy(-PlayerControlsState::volumeStep);
  EXPECT_DOUBLE_EQ(media->volume(), 0.9);
  controls.setVolume(1.7);
  EXPECT_EQ(media->volume(), 1.0);
  controls.setVolume(-0.2);
  EXPECT_EQ(media->volume(), 0.0);

  // Mute is a state of its own, apart from a volume of 0. Only a change that makes sound audible
  // clears it, here from 0 to 0.1.
  controls.toggleMute();
  EXPECT_TRUE(media->isMuted());
  EXPECT_TRUE(controls.isMuted());
  controls.setVolume(0);  // still silent: mute stays as the user left it
  EXPECT_TRUE(controls.isMuted());
  controls.changeVolumeBy(PlayerControlsState::volumeStep);
  EXPECT_FALSE(media->isMuted());
  EXPECT_DOUBLE_EQ(controls.volume(), 0.1);
  controls.toggleMute();
  controls.toggleMute();
  EXPECT_FALSE(controls.isMuted());
}

TEST_F(PlayerControlsStateTest, ControlsShowWhilePausedOrInUseAndHideWhenPlaybackIsLeftAlone) {
  load();
  EXPECT_FALSE(controls.isOverlayVisible());  // playing, nobody near it

  struct Step {
    const char* what;
    std::function<void()> act;
    bool visible;
  };
  // The steps run in order on one object, and each starts from what the one before left. The
  // overlay shows while the video is paused, while the pointer or focus is on the controls, or
  // after activity until userIdle(). When the focus leaves it hides at once, because the idle time
  // had already passed under it.
  const Step steps[] = {
      {"pointer moves over the picture", [&] { controls.userActive(); }, true},
      {"then rests", [&] { controls.userIdle(); }, false},
      {"a key is pressed", [&] { controls.userActive(); }, true},
      {"focus moves onto a control", [&] { controls.setControlsFocused(true); }, true},
      {"time passes with the focus there", [&] { controls.userIdle(); }, true},
      {"focus leaves", [&] { controls.setControlsFocused(false); }, false},
      {"pointer rests on the bar", [&] { controls.setPointerOnControls(true); }, true},
      {"time passes with it there", [&] { controls.userIdle(); }, true},
      {"pointer leaves the bar and the picture",
       [&] {
         controls.setPointerOnControls(false);
         controls.pointerLeft();
       },
       false},
      {"pause", [&] { controls.togglePlay(); }, true},
      {"time passes while paused", [&] { controls.userIdle(); }, true},
      {"play again", [&] { controls.togglePlay(); }, false},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(controls.isOverlayVisible(), step.visible) << step.what;
  }
}

TEST_F(PlayerControlsStateTest, EscapeOnlyLeavesFullScreen) {
  std::vector<bool> changes;
  QObject::connect(&controls, &PlayerControlsState::fullScreenChanged,
                   [&](bool full) { changes.push_back(full); });
  controls.leaveFullScreen();
  EXPECT_TRUE(changes.empty());
  controls.toggleFullScreen();
  controls.leaveFullScreen();
  controls.leaveFullScreen();
  // The signal marks real changes only: leaving when not in full screen emits nothing, so four
  // calls give just one true and one false.
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  EXPECT_FALSE(controls.isFullScreen());
}

}  // namespace
}  // namespace lh
