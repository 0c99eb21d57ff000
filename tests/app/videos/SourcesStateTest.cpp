/*
 * Checks the state behind the sources screen: searching and ticking a source's videos, estimating
 * their size and queueing them as a batch. Listings decoded from JSON are recorded in the library,
 * and the state loads the selected source's videos from there. The query and the ticks live in
 * screen(), and the state works out the visible videos and the estimate from them. A download
 * request ends in one of three ways, each seen in a different place: a batch in the queue, a
 * confirmation signal or a banner.
 */
#include "app/sources/SourcesState.h"

#include <gtest/gtest.h>

#include "app/sources/SourcesScreen.h"
#include "tests/app/videos/VideoScreensTestSupport.h"

namespace lh {
namespace {

constexpr std::int64_t GiB = 1'073'741'824;

// One source with five videos: "a", "b" and "c" are new, "d" has failed and "e" is downloaded. "c"
// has no duration, so its size cannot be estimated.
class SourcesStateTest : public ::testing::Test {
 protected:
  SourcesStateTest() : state(*screens.model) {
    source = screens.library().addSource("https://www.youtube.com/@fieldskills");
    const auto listing = YtDlpInfo::decode(R"({"entries": [
        {"id": "a", "title": "Boiling water", "channel": "Field Skills", "duration": 600},
        {"id": "b", "title": "Splints", "channel": "First Aid Channel", "duration": 1200},
        {"id": "c", "title": "No length"},
        {"id": "d", "title": "Fire", "duration": 60}]})");
    screens.model->database()->db()->transaction(
        [&] { screens.library().recordIndex(listing, listing.videos(), source.id); });
    // The status is set after the listing is recorded, since the video has to be in the library
    // first.
    screens.library().setStatus(Video::Status::failed, "d");
    screens.addDownloaded("e", "Already here", 600, source.id);
    // Reloading fills sources(), which front() needs to be non-empty. Selecting the source then
    // loads its videos, so each test starts with all five.
    state.reloadSources();
    state.screen().setSelected(state.sources().front());
  }
  std::vector<std::string> visible() {
    std::vector<std::string> ids;
    for (const auto& video : state.filteredVideos()) ids.push_back(video.id);
    // Sorted so that the tests compare which videos are visible, whatever order the screen lists
    // them in.
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  test::VideoScreens screens;
  SourcesState state;
  VideoSource source;
};

TEST_F(SourcesStateTest, FiltersByTitleOrChannelIgnoringCase) {
  ASSERT_EQ(state.videos().size(), 5u);
  struct Case {
    const char* query;
    std::vector<std::string> ids;
  };
  // A query of blanks counts as none. "first aid" occurs only in the channel of "b", which shows
  // that the channel is searched as well as the title.
  const Case cases[] = {{"", {"a", "b", "c", "d", "e"}},
                        {" \t ", {"a", "b", "c", "d", "e"}},
                        {"WATER", {"a"}},
                        {"first aid", {"b"}},
                        {"nothing", {}}};
  for (const auto& c : cases) {
    state.screen().setQuery(c.query);
    EXPECT_EQ(visible(), c.ids) << c.query;
  }
}

TEST_F(SourcesStateTest, SelectAllNewTicksOnlyVisibleNewOrFailedVideos) {
  state.setChecked("b", true);
  state.screen().setQuery("i");  // Boiling, Splints, Fire; "Already here" is downloaded
  state.selectAllNew();
  EXPECT_EQ(state.screen().checked(), (std::set<std::string>{"a", "b", "d"}));
  state.screen().setQuery("fire");
  // Selecting replaces the ticks instead of adding to them: "a" and "b" are hidden by the new
  // query and lose theirs, while the failed "d" keeps its own.
  state.selectAllNew();
  EXPECT_EQ(state.screen().checked(), (std::set<std::string>{"d"}));
}

TEST_F(SourcesStateTest, EstimatesTickedVideosAtTheChosenQualityIncludingHiddenOnes) {
  state.screen().setChecked({"a", "b", "c"});
  state.screen().setQuery("splints");
  // At the default quality 600 seconds give 69,600,000 bytes, or 116,000 a second, so the 1200
  // seconds of "b" give twice that. "a" counts though the query hides it, and "c" adds nothing for
  // want of a duration.
  EXPECT_EQ(state.estimatedBytes(), 69'600'000 + 139'200'000);
  state.setQuality(VideoQuality::p360);
  // At 360p the rate is 78,500 bytes a second: × 600 = 47,100,000 and × 1200 = 94,200,000.
  EXPECT_EQ(state.estimatedBytes(), 47'100'000 + 94'200'000);
  EXPECT_EQ(state.estimate(state.videos().front()).has_value(), true);
}

TEST_F(SourcesStateTest, RefusesABatchThatLeavesTwoGibibytesOrLessAndAsksAboveTheThreshold) {
  struct Case {
    const char* name;
    std::int64_t available;
    std::int64_t threshold;
    bool queued;
    bool asked;
    bool refused;
  };
  // Ticked: a (69,600,000 bytes at 480p).
  const std::int64_t batch = 69'600'000;
  // Two separate limits: more than 2 GiB must remain after the batch, so exactly 2 GiB is refused,
  // and only an estimate above the threshold asks, so an equal one is queued directly. Free space
  // of 0 stands for unknown and is refused too.
  const Case cases[] = {
      {"plenty of room, at the threshold", 10 * GiB, batch, true, false, false},
      {"one byte over the threshold", 10 * GiB, batch - 1, false, true, false},
      {"exactly 2 GiB left", batch + 2 * GiB, 4 * GiB, false, false, true},
      {"one byte more than 2 GiB left", batch + 2 * GiB + 1, 4 * GiB, true, false, false},
      {"unknown free space", 0, 4 * GiB, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one fixture, so batches and banners of the row before are removed; an old
    // banner would otherwise count as a refusal here.
    screens.queue->batches.clear();
    while (!screens.model->banners().empty()) {
      screens.model->dismissBanner(screens.model->banners().front());
    }
    // Ticked anew for each row, because queueing a batch clears the ticks.
    state.screen().setChecked({"a"});
    state.setAvailableBytes([&] { return c.available; });
    screens.settings->setBatchConfirmBytes(c.threshold);
    bool asked = false;
    auto connection =
        QObject::connect(&state, &SourcesState::confirmBatchRequested, [&] { asked = true; });
    state.downloadSelected();
    // The handler writes to a local of this pass through the loop, so it must be disconnected
    // before that variable goes out of scope.
    QObject::disconnect(connection);
    EXPECT_EQ(!screens.queue->batches.empty(), c.queued);
    EXPECT_EQ(asked, c.asked);
    const bool refused = !screens.model->banners().empty() &&
                         screens.model->banners().front().title() == "Not enough space";
    EXPECT_EQ(refused, c.refused);
    if (refused) {
      // A refused batch keeps its ticks, so the selection is not lost.
      EXPECT_EQ(state.screen().checked(), std::set<std::string>{"a"});
    }
  }
}

TEST_F(SourcesStateTest, TheSpaceRuleCountsGibibytes) {
  // 10 GiB free: a batch of about 7.9 GiB passes, one of exactly 8 GiB is refused.
  const auto listing = YtDlpInfo::decode(R"({"entries": [
      {"id": "big", "title": "Big", "duration": 73125},
      {"id": "e1", "title": "Eight A", "duration": 74051},
      {"id": "e2", "title": "Eight B", "duration": 0.16028017241379311}]})");
  screens.model->database()->db()->transaction(
      [&] { screens.library().recordIndex(listing, listing.videos(), source.id); });
  // The selection has not changed, so the newly recorded videos have to be loaded explicitly.
  state.loadVideos();
  state.setAvailableBytes([] { return 10 * GiB; });
  // Set far above both batches, so that no confirmation can step in and only the space rule
  // decides.
  screens.settings->setBatchConfirmBytes(100 * GiB);

  // 74,051 s × 116,000 = 8,589,916,000 bytes, and the short video adds the missing 18,592 to make
  // 8 GiB exactly. That leaves 2,147,483,648 of the 10 GiB, which is refused, although it would
  // pass a limit of 2,000,000,000.
  state.screen().setChecked({"e1", "e2"});
  ASSERT_EQ(state.estimatedBytes(), 8 * GiB);
  state.downloadSelected();
  EXPECT_TRUE(screens.queue->batches.empty());
  ASSERT_FALSE(screens.model->banners().empty());
  EXPECT_EQ(screens.model->banners().front().title(), "Not enough space");

  // 73,125 s × 116,000 = 8,482,500,000 bytes, which leaves 2,254,918,240 free, just over 2 GiB.
  state.screen().setChecked({"big"});
  EXPECT_LT(state.estimatedBytes(), 8 * GiB);
  state.downloadSelected();
  EXPECT_EQ(screens.queue->batches.size(), 1u);
}

TEST_F(SourcesStateTest, QueueingHandsTheTickedVideosWithTheirEstimatesAndShowsTheDownloads) {
  state.setQuality(VideoQuality::p720);
  state.screen().setChecked({"a", "c"});
  // The query hides "c", yet it is queued with "a": the batch follows the ticks, not what is
  // visible.
  state.screen().setQuery("boil");
  state.queueChecked();
  ASSERT_EQ(screens.queue->batches.size(), 1u);
  const auto& batch = screens.queue->batches.front();
  ASSERT_EQ(batch.videos.size(), 2u);
  EXPECT_EQ(batch.quality, VideoQuality::p720);
  // The estimates stand in the same order as the videos. 600 s at 216,000 bytes a second give
  // 129,600,000, and "c" without a duration gets nullopt, not 0.
  EXPECT_EQ(batch.expectedBytes,
            (std::vector<std::optional<std::int64_t>>{129'600'000, std::nullopt}));
  EXPECT_TRUE(state.screen().checked().empty());
  EXPECT_EQ(screens.model->section(), Section::downloads);
  // The title is worked out from the current ticks, which queueing has just cleared.
  EXPECT_EQ(state.batchTitle(), "Download 0 videos (about 0 KB)?");
}

TEST_F(SourcesStateTest, ChangingTheSourceClearsTicksAndRemovingItClearsTheSelection) {
  state.screen().setChecked({"a"});
  state.reloadSources();
  EXPECT_EQ(state.screen().checked(), std::set<std::string>{"a"});  // same source renewed
  // Removing the source drops its videos that were not downloaded, such as "a", but the downloaded
  // "e" stays in the library.
  state.removeSource(*state.screen().selected());
  EXPECT_EQ(state.screen().selected(), std::nullopt);
  EXPECT_TRUE(state.screen().checked().empty());
  EXPECT_TRUE(state.sources().empty());
  EXPECT_EQ(screens.library().video("a"), std::nullopt);
  EXPECT_EQ(screens.library().video("e")->status, Video::Status::downloaded);
}

TEST_F(SourcesStateTest, AddingABadLinkReportsItAndAddingAKnownOneSelectsIt) {
  EXPECT_FALSE(state.addSource(""));
  ASSERT_FALSE(screens.model->banners().empty());
  EXPECT_EQ(screens.model->banners().front().title(), "Not a valid address");
  // Cleared first, so that the selection found below can only come from addSource().
  state.screen().setSelected(std::nullopt);
  // The address lacks the scheme of the stored one but is recognised as the same source, so the
  // existing id is selected.
  EXPECT_TRUE(state.addSource("www.youtube.com/@fieldskills"));
  ASSERT_TRUE(state.screen().selected());
  EXPECT_EQ(state.screen().selected()->id, source.id);
  // Listing runs in the background with yt-dlp; the mark shows until it ends.
  EXPECT_TRUE(state.isIndexing(source.id));
  // The mark is cleared through the event loop, so events have to run while the test waits for the
  // listing to end.
  EXPECT_TRUE(test::waitForEvents([&] { return !state.isIndexing(source.id); }));
}

}  // namespace
}  // namespace lh
