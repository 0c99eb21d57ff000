// The two video screens as widgets on the offscreen platform, and a real Qt Multimedia player on
// a clip made by ffmpeg: the media module the build makes, loaded as the app loads it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>

#include <cmath>
#include <cstdlib>

#include "app/sources/SourcesScreen.h"
#include "app/sources/SourcesState.h"
#include "app/sources/SourcesView.h"
#include "app/videos/MediaPlayer.h"
#include "app/videos/PlayerControlsState.h"
#include "app/videos/VideoPlayerPane.h"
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
  // The clip is made in the library's own videos folder, because the record below gives only a
  // file name. The quotes keep a path with spaces whole in the shell.
  test::runOrThrow(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 12 "
      "-c:v libx264 -pix_fmt yuv420p '" +
      (screens.videos() / "clip.mp4").string() + "'");
  screens.library().recordDownload(
      VideoSidecar{.id = "clip", .title = "Clip", .durationSeconds = 12, .fileName = "clip.mp4"});
  // Saved before the video is selected, since selecting it starts the load that uses this place.
  // Six of twelve seconds leaves room to play on before the end.
  screens.library().savePlaybackPosition("clip", 6.0);

  VideosView view(*screens.model);
  view.resize(1100, 700);
  view.show();
  screens.model->setSection(Section::videos);
  ASSERT_EQ(view.state().videos().size(), 1u);
  view.state().select(view.state().videos().front());

  MediaPlayer* media = screens.model->videosScreen().player().player();
  ASSERT_NE(media, nullptr);
  // A rate above zero: playing.
  ASSERT_TRUE(test::waitForEvents([&] { return media->rate() > 0 && media->position() >= 6; },
                                  std::chrono::seconds(60)));
  EXPECT_LT(media->position(), 12);

  // Leaving the section pauses and keeps the place.
  screens.model->setSection(Section::chat);
  EXPECT_EQ(media->rate(), 0);
  // A missing position counts as 0, so it fails the check instead of throwing.
  EXPECT_GE(screens.library().playbackPosition("clip").value_or(0), 6.0);
}

// A 30-second clip made by ffmpeg with a subtitle file (so it has a transcript), recorded as
// downloaded and playing in the Videos screen on the real Qt Multimedia engine.
class PlayingClip {
 public:
  // The view is a member and so exists before the clip is recorded. The clip must be in the list
  // by the time front() is called, so the files and the record come first, then showing the view
  // and entering the section. The player is fetched after the selection, and the widgets are
  // looked up by type or object name; a lookup that finds nothing leaves null, which the tests
  // check for `media` and `stage`.
  PlayingClip() {
    test::runOrThrow(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 30 "
        "-c:v libx264 -pix_fmt yuv420p '" +
        (screens.videos() / "clip.mp4").string() + "'");
    // Lines far enough apart to stay two transcript segments.
    test::writeFile(screens.videos() / "clip.en.vtt",
                    "WEBVTT\n\n00:00:02.000 --> 00:00:04.000\nFirst words\n\n"
                    "00:00:26.000 --> 00:00:28.000\nLater words\n");
    screens.library().recordDownload(VideoSidecar{.id = "clip",
                                                  .title = "Clip",
                                                  .durationSeconds = 30,
                                                  .fileName = "clip.mp4",
                                                  .subtitleFile = "clip.en.vtt"});
    view.resize(1100, 700);
    view.show();
    view.activateWindow();
    // Qt gives keyboard focus only within the active window, so the Tab test depends on this. The
    // result is not checked here; a window that never became active shows up later as a failed
    // hasFocus().
    test::waitForEvents([this] { return QApplication::activeWindow() == &view; });
    screens.model->setSection(Section::videos);
    view.state().select(view.state().videos().front());
    media = screens.model->videosScreen().player().player();
    pane = view.findChild<VideoPlayerPane*>();
    stage = view.findChild<QWidget*>(QStringLiteral("playerStage"));
    bar = view.findChild<QWidget*>(QStringLiteral("playerControls"));
  }

  // The engine's rate is zero unless it plays.
  bool playing() const { return media->rate() > 0; }
  double position() const { return media->position(); }
  // Searches the object tree below the view and returns null when no widget has both the type and
  // the name. The stage keeps its place in that tree as a full-screen window, so its buttons are
  // still found then.
  template <typename Widget>
  Widget* child(const char* name) {
    return view.findChild<Widget*>(QString::fromLatin1(name));
  }

  // Declared before `view`, which is built on its model and so is destroyed first. The pointers
  // below own nothing.
  test::VideoScreens screens;
  VideosView view{*screens.model};
  MediaPlayer* media = nullptr;
  VideoPlayerPane* pane = nullptr;
  QWidget* stage = nullptr;
  QWidget* bar = nullptr;
};

// A key pressed and released as the keyboard does it: what `target` leaves alone goes on to
// its parents.
void press(QWidget* target, Qt::Key key, const QString& text = {}) {
  // sendEvent() returns after the event is handled, so effects in the widgets can be checked at
  // once; what depends on the engine, such as its position, still needs a wait. The release goes
  // to the same target even if the press moved the focus, as Tab does.
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &up);
}

// A seek may land on a nearby frame. At 25 frames a second one frame is 0.04 s, so 0.3 s allows
// for several and still tells a five-second jump from none.
bool near(double seconds, double wanted) { return std::abs(seconds - wanted) < 0.3; }

TEST(VideoViews, ThePlayersKeysPauseSeekChangeTheVolumeAndToggleFullScreen) {
  ASSERT_TRUE(ffmpegBackend);
  PlayingClip clip;
  ASSERT_NE(clip.media, nullptr);
  ASSERT_NE(clip.stage, nullptr);
  // A position above zero shows that the engine has really begun, not just been given a rate. The
  // long limit covers loading it.
  ASSERT_TRUE(test::waitForEvents([&] { return clip.playing() && clip.position() > 0; },
                                  std::chrono::seconds(60)));
  auto* play = clip.child<QToolButton>("playerPlay");
  auto* volume = clip.child<QSlider>("playerVolume");
  auto* mute = clip.child<QToolButton>("playerMute");
  auto* elapsed = clip.child<QLabel>("playerElapsed");
  EXPECT_EQ(clip.child<QLabel>("playerTotal")->text(), QStringLiteral("0:30"));

  press(clip.stage, Qt::Key_Space, QStringLiteral(" "));
  ASSERT_TRUE(test::waitForEvents([&] { return !clip.playing(); }));
  EXPECT_EQ(play->accessibleName(), QStringLiteral("Play"));
  EXPECT_TRUE(clip.bar->isVisible());  // a paused player keeps its controls

  // Taken while paused, so the place stands still and serves both seeks: right goes to from + 5,
  // left comes back to it.
  const double from = clip.position();
  press(clip.stage, Qt::Key_Right);
  ASSERT_TRUE(test::waitForEvents([&] { return near(clip.position(), from + 5); }))
      << clip.position();
  EXPECT_EQ(elapsed->text(), PlayerControlsState::clockText(from + 5, 30));
  press(clip.stage, Qt::Key_Left);
  ASSERT_TRUE(test::waitForEvents([&] { return near(clip.position(), from); })) << clip.position();
  // Seeking a paused player must not start it.
  EXPECT_FALSE(clip.playing());

  press(clip.stage, Qt::Key_Down);
  // One press is a step of 0.1 down from full volume, and the slider counts in hundredths: 0.9
  // shows as 90.
  EXPECT_DOUBLE_EQ(clip.media->volume(), 0.9);
  EXPECT_EQ(volume->value(), 90);
  press(clip.stage, Qt::Key_M, QStringLiteral("m"));
  EXPECT_TRUE(clip.media->isMuted());
  EXPECT_EQ(mute->accessibleName(), QStringLiteral("Unmute"));
  // One press does two things here: it lifts the mute and raises the volume from 0.9 to 1.0.
  press(clip.stage, Qt::Key_Up);
  EXPECT_FALSE(clip.media->isMuted());
  EXPECT_DOUBLE_EQ(clip.media->volume(), 1.0);

  // Fetched before going full screen, because the stage is then a window and no longer in the
  // splitter. The check after Escape needs the same splitter to see where the stage came back.
  auto* split = qobject_cast<QSplitter*>(clip.stage->parentWidget());
  press(clip.stage, Qt::Key_F, QStringLiteral("f"));
  EXPECT_TRUE(clip.stage->isWindow());
  EXPECT_TRUE(clip.stage->windowState() & Qt::WindowFullScreen);
  EXPECT_EQ(clip.child<QToolButton>("playerFullScreen")->accessibleName(),
            QStringLiteral("Exit Full Screen"));
  press(clip.stage, Qt::Key_Escape);
  EXPECT_FALSE(clip.stage->isWindow());
  EXPECT_TRUE(clip.stage->isVisible());
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(split->indexOf(clip.stage), 0);  // back beside the transcript, on its left

  press(clip.stage, Qt::Key_Space, QStringLiteral(" "));
  EXPECT_TRUE(test::waitForEvents([&] { return clip.playing(); }));
  EXPECT_EQ(play->accessibleName(), QStringLiteral("Pause"));
}

TEST(VideoViews, TheControlsShowOnHoverAndAreReachedWithTab) {
  ASSERT_TRUE(ffmpegBackend);
  PlayingClip clip;
  ASSERT_NE(clip.stage, nullptr);
  ASSERT_TRUE(test::waitForEvents([&] { return clip.playing(); }, std::chrono::seconds(60)));
  auto& controls = clip.pane->controls();
  EXPECT_FALSE(clip.bar->isVisible());  // playing, with nobody near it

  // A QGraphicsView gets its mouse events through its viewport, so the move is sent there and not
  // to the view.
  QWidget* viewport = clip.child<QGraphicsView>("playerPicture")->viewport();
  QMouseEvent move(QEvent::MouseMove, QPointF(100, 100), viewport->mapToGlobal(QPointF(100, 100)),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
  EXPECT_TRUE(clip.bar->isVisible());
  // Reports the idle pointer directly, so the test need not sit through the delay.
  controls.userIdle();
  EXPECT_FALSE(clip.bar->isVisible());

  // From the picture, Tab brings the controls up and lands on play/pause; Space there pauses.
  clip.stage->setFocus();
  ASSERT_TRUE(clip.stage->hasFocus());
  press(clip.stage, Qt::Key_Tab);
  auto* play = clip.child<QToolButton>("playerPlay");
  EXPECT_EQ(QApplication::focusWidget(), play)
      << QApplication::focusWidget()->metaObject()->className();
  EXPECT_TRUE(clip.bar->isVisible());
  controls.userIdle();
  EXPECT_TRUE(clip.bar->isVisible());  // focus is on it
  EXPECT_FALSE(play->accessibleName().isEmpty());
  // Looked up as plain QWidget because the names cover both buttons and sliders. Screen readers
  // depend on these texts.
  for (const char* name : {"playerSeek", "playerMute", "playerVolume", "playerFullScreen"}) {
    EXPECT_FALSE(clip.child<QWidget>(name)->accessibleName().isEmpty()) << name;
  }
  // A Qt button pressed with Space clicks on the release, so it needs both events that press()
  // sends.
  press(play, Qt::Key_Space, QStringLiteral(" "));
  EXPECT_TRUE(test::waitForEvents([&] { return !clip.playing(); }));

  // A click on the seek bar goes to the place clicked (three quarters in: 22.5 s of 30).
  auto* seek = clip.child<QSlider>("playerSeek");
  // The product is formed before the division, so 3 / 4 is not cut to 0: a width of 401 gives 1203
  // / 4 = 300.
  const QPointF place(seek->width() * 3 / 4, seek->height() / 2);
  for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // On release the left button is still the one that caused the event, but it is no longer among
    // the buttons held down.
    QMouseEvent click(type, place, seek->mapToGlobal(place), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(seek, &click);
  }
  // A slider's usable track can be narrower than the widget, so the pixel clicked is only roughly
  // 22.5 s; two seconds allow for that. The wait is for the engine, which seeks in its own time.
  EXPECT_TRUE(test::waitForEvents([&] { return std::abs(clip.position() - 22.5) < 2; }))
      << clip.position();
  // Space paused the clip before the click, and moving the place must leave it paused.
  EXPECT_FALSE(clip.playing());

  // A transcript line still jumps there and plays.
  auto* transcript = clip.child<QListWidget>("playerTranscript");
  ASSERT_EQ(transcript->count(), 2);
  // The signal is emitted directly in place of a click on the row. Row 1 is the line that starts
  // at 26 s; the clip stood paused near 22.5 s, so getting there needs both the jump and the start
  // of playback.
  emit transcript->itemClicked(transcript->item(1));
  EXPECT_TRUE(test::waitForEvents([&] { return clip.playing() && clip.position() >= 26; }))
      << clip.position();
}

TEST(VideoViews, TheSourcesScreenTicksVideosAndSumsThem) {
  test::VideoScreens screens;
  const auto source = screens.library().addSource("https://www.youtube.com/@fieldskills");
  // The entries carry durations but no sizes, so the total checked below has to be an estimate.
  const auto listing = YtDlpInfo::decode(R"({"title": "Field Skills", "entries": [
      {"id": "a", "title": "Boiling water", "duration": 600},
      {"id": "b", "title": "Splints", "duration": 1200}]})");
  // Both entries are recorded in one transaction, so they are stored together or not at all.
  screens.model->database()->db()->transaction(
      [&] { screens.library().recordIndex(listing, listing.videos(), source.id); });

  SourcesView view(*screens.model);
  view.resize(1100, 700);
  view.show();
  view.state().reloadSources();
  // The sources must be reloaded first, as front() needs a filled list, and the table has rows
  // only for the selected source.
  view.state().screen().setSelected(view.state().sources().front());
  auto* table = view.findChild<QTableView*>(QStringLiteral("sourcesVideos"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->model()->rowCount(), 2);
  view.findChild<QPushButton*>(QStringLiteral("sourcesSelectAllNew"))->click();
  // The two videos last 600 + 1200 = 1800 s, and 208.8 MB over that time is 0.116 MB a second. A
  // change to the assumed rate or to the quality the screen starts with would change this text.
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("sourcesTotal"))->text(),
            QStringLiteral("2 selected \u00B7 about 208.8 MB"));
  EXPECT_TRUE(view.findChild<QPushButton*>(QStringLiteral("sourcesDownload"))->isEnabled());
}

}  // namespace
}  // namespace lh
