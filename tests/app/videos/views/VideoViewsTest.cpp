// The two video screens as widgets on the offscreen platform, and a real Qt Multimedia player on
// a clip made by ffmpeg.

#include <gtest/gtest.h>

#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QTableView>

#include <cstdlib>

#include "app/sources/SourcesScreen.h"
#include "app/sources/SourcesState.h"
#include "app/sources/SourcesView.h"
#include "app/videos/QtMediaPlayer.h"
#include "app/videos/VideosScreen.h"
#include "app/videos/VideosState.h"
#include "app/videos/VideosView.h"
#include "tests/app/videos/VideoScreensTestSupport.h"
#include "tests/fixtures/videos/VideoSite.h"

namespace lh {
namespace {

// The app chooses Qt Multimedia's ffmpeg backend before its application object exists; so do
// these tests, before main() makes theirs.
const bool ffmpegBackend = [] { return ::setenv("QT_MEDIA_BACKEND", "ffmpeg", 0) == 0; }();

TEST(VideoViews, PlaysADownloadedClipFromItsSavedPosition) {
  ASSERT_TRUE(ffmpegBackend);
  test::VideoScreens screens;
  test::runOrThrow(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 12 "
      "-c:v libx264 -pix_fmt yuv420p '" +
      (screens.videos() / "clip.mp4").string() + "'");
  screens.library().recordDownload(
      VideoSidecar{.id = "clip", .title = "Clip", .durationSeconds = 12, .fileName = "clip.mp4"});
  screens.library().savePlaybackPosition("clip", 6.0);

  VideosView view(*screens.model);
  view.resize(1100, 700);
  view.show();
  screens.model->setSection(Section::videos);
  ASSERT_EQ(view.state().videos().size(), 1u);
  view.state().select(view.state().videos().front());

  auto* media = dynamic_cast<QtMediaPlayer*>(screens.model->videosScreen().player().player());
  ASSERT_NE(media, nullptr);
  ASSERT_TRUE(test::waitForEvents(
      [&] {
        return media->mediaPlayer().playbackState() == QMediaPlayer::PlayingState &&
               media->mediaPlayer().position() >= 6000;
      },
      std::chrono::seconds(60)));
  EXPECT_LT(media->mediaPlayer().position(), 12000);

  // Leaving the section pauses and keeps the place.
  screens.model->setSection(Section::chat);
  EXPECT_NE(media->mediaPlayer().playbackState(), QMediaPlayer::PlayingState);
  EXPECT_GE(screens.library().playbackPosition("clip").value_or(0), 6.0);
}

TEST(VideoViews, TheSourcesScreenTicksVideosAndSumsThem) {
  test::VideoScreens screens;
  const auto source = screens.library().addSource("https://www.youtube.com/@fieldskills");
  const auto listing = YtDlpInfo::decode(R"({"title": "Field Skills", "entries": [
      {"id": "a", "title": "Boiling water", "duration": 600},
      {"id": "b", "title": "Splints", "duration": 1200}]})");
  screens.model->database()->db()->transaction(
      [&] { screens.library().recordIndex(listing, listing.videos(), source.id); });

  SourcesView view(*screens.model);
  view.resize(1100, 700);
  view.show();
  view.state().reloadSources();
  view.state().screen().setSelected(view.state().sources().front());
  auto* table = view.findChild<QTableView*>(QStringLiteral("sourcesVideos"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->model()->rowCount(), 2);
  view.findChild<QPushButton*>(QStringLiteral("sourcesSelectAllNew"))->click();
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("sourcesTotal"))->text(),
            QStringLiteral("2 selected \u00B7 about 208.8 MB"));
  EXPECT_TRUE(view.findChild<QPushButton*>(QStringLiteral("sourcesDownload"))->isEnabled());
}

}  // namespace
}  // namespace lh
