/*
 * Tests VideosState on a real library with a fake media engine. The fixture adds two downloaded
 * videos and reloads the list; each test then changes the screen's state, the model or the player
 * and checks the list, the selection, the start position and the saved place. A reload() call
 * takes effect at once, while a changed query alone reloads later, from the event loop.
 */
#include "app/videos/VideosState.h"

#include <gtest/gtest.h>

#include "app/videos/VideosScreen.h"
#include "tests/app/videos/VideoScreensTestSupport.h"

namespace lh {
namespace {

// "water" has subtitles and no source, "fire" has a source and no subtitles, so search and filter
// can be told apart.
class VideosStateTest : public ::testing::Test {
 protected:
  VideosStateTest() : state(*screens.model) {
    player().setPlayerFactory([this] {
      auto fake = std::make_unique<test::FakeMediaPlayer>();
      // The controller owns the player; `media` only looks at it, and stays null until the factory
      // has been called.
      media = fake.get();
      return fake;
    });
    other = screens.library().addSource("https://www.youtube.com/@other");
    screens.addDownloaded("water", "Boiling water", 600, std::nullopt,
                          "WEBVTT\n\n00:00:10.000 --> 00:00:12.000\nwait for rolling bubbles\n");
    screens.addDownloaded("fire", "Fire steel", 300, other.id);
    // The videos were added after `state` was built, so the list must be read again.
    state.reload();
  }
  PlayerController& player() { return screens.model->videosScreen().player(); }
  std::vector<std::string> shown() {
    std::vector<std::string> ids;
    for (const auto& video : state.videos()) ids.push_back(video.id);
    return ids;
  }

  // Declared before `state`, which is built on its model and must be destroyed first.
  test::VideoScreens screens;
  VideosState state;
  VideoSource other;
  test::FakeMediaPlayer* media = nullptr;
};

TEST_F(VideosStateTest, ListsSearchesAndFiltersDownloadedVideos) {
  EXPECT_EQ(shown(), (std::vector<std::string>{"fire", "water"}));
  struct Case {
    std::string query;
    std::optional<std::int64_t> filter;
    std::vector<std::string> ids;
  };
  // A blank query counts as none, and query and filter must both match: "bubbles" is found in
  // "water", which has no source, so filtering by `other` leaves nothing.
  const Case cases[] = {
      {"bubbles", std::nullopt, {"water"}},  // said in the video
      {"steel", std::nullopt, {"fire"}},
      {"  ", std::nullopt, {"fire", "water"}},
      {"", other.id, {"fire"}},
      {"bubbles", other.id, {}},
  };
  for (const auto& c : cases) {
    state.screen().setQuery(c.query);
    state.screen().setSourceFilter(c.filter);
    state.reload();
    EXPECT_EQ(shown(), c.ids) << c.query;
  }
}

TEST_F(VideosStateTest, SearchWaitsForQuietTyping) {
  int reloads = 0;
  QObject::connect(&state, &VideosState::videosChanged, [&] { ++reloads; });
  // Three changes in a row must end in one reload that uses the last query.
  state.screen().setQuery("fi");
  state.screen().setQuery("fir");
  state.screen().setQuery("fire");
  EXPECT_EQ(reloads, 0);
  EXPECT_TRUE(test::waitForEvents([&] { return reloads > 0; }, std::chrono::seconds(5)));
  EXPECT_EQ(shown(), std::vector<std::string>{"fire"});
  EXPECT_EQ(reloads, 1);
}

TEST_F(VideosStateTest, ACitationSelectsItsVideoAtTheMomentAndAPickInTheListResumes) {
  // The library knows "water", so the state takes the request and clears it. The unknown id
  // further down stays pending.
  screens.model->setPendingVideo(PendingVideo{"water", 10.0});
  EXPECT_EQ(screens.model->pendingVideo(), std::nullopt);
  ASSERT_TRUE(state.screen().selected());
  EXPECT_EQ(state.screen().selected()->id, "water");
  EXPECT_EQ(state.screen().startAt(), 10.0);

  screens.model->setPendingVideo(PendingVideo{"unknown", 3.0});
  EXPECT_EQ(screens.model->pendingVideo(), (PendingVideo{"unknown", 3.0}));

  player().load(*state.screen().selected(), screens.model->videoLibrary(), 10.0, 1.0);
  // Marks the start position as used, so picking the same video again must not bring it back.
  state.startApplied();
  state.select(state.screen().selected());  // the same, already loaded: the place is kept
  EXPECT_EQ(state.screen().startAt(), std::nullopt);
  // This start belongs to "water"; if it survived the pick, "fire" would begin 20 seconds in.
  state.screen().setStartAt(20.0);
  state.select(*screens.library().video("fire"));
  EXPECT_EQ(state.screen().startAt(), std::nullopt);
}

TEST_F(VideosStateTest, DeletingThePlayingVideoStopsThePlayerAndKeepsItListedUnderItsSource) {
  const Video water = *screens.library().video("water");
  state.select(water);
  player().load(water, screens.model->videoLibrary(), std::nullopt, 1.0);
  ASSERT_EQ(player().videoId(), "water");
  EXPECT_EQ(VideosState::deleteMessage(water),
            "Delete the downloaded file for \u201CBoiling water\u201D?");
  // The five bytes are the word "video" that addDownloaded writes; the subtitle file is not
  // counted.
  EXPECT_EQ(
      VideosState::deleteInformation(water),
      "5 bytes is freed. The video stays listed under its source so you can download it again.");

  state.deleteDownload(water);
  EXPECT_EQ(player().videoId(), std::nullopt);
  EXPECT_EQ(media->source, std::nullopt);
  EXPECT_EQ(state.screen().selected(), std::nullopt);
  EXPECT_EQ(shown(), std::vector<std::string>{"fire"});
  // The row survives the deletion and only its status goes back, which is why shown() no longer
  // lists it.
  EXPECT_EQ(screens.library().video("water")->status, Video::Status::indexed);

  // Deleting another video leaves playback alone.
  const Video fire = *screens.library().video("fire");
  player().load(fire, screens.model->videoLibrary(), std::nullopt, 1.0);
  state.deleteDownload(Video{.id = "elsewhere"});
  EXPECT_EQ(player().videoId(), "fire");
}

TEST_F(VideosStateTest, LeavingTheSectionPausesAndSavesThePlace) {
  const Video water = *screens.library().video("water");
  // The section must be open first, or the change to chat would not count as leaving it.
  screens.model->setSection(Section::videos);
  player().load(water, screens.model->videoLibrary(), std::nullopt, 1.5);
  media->seconds = 42;
  screens.model->setSection(Section::chat);
  EXPECT_EQ(media->rate(), 0);
  EXPECT_EQ(screens.library().playbackPosition("water"), 42);
  // Coming back without a start position resumes where it stopped, at the speed asked for.
  player().load(water, screens.model->videoLibrary(), std::nullopt, 1.25);
  EXPECT_EQ(media->rate(), 1.25);
  // The same video is still loaded at 42 s, so load() only has to set the rate; a logged seek
  // would mean that the place was moved.
  EXPECT_EQ(media->seeks.size(), 0u);
}

}  // namespace
}  // namespace lh
