/*
 * Lets tests use the app model with nothing fetched and no real media engine. VideoScreens hands
 * its recording queue to the model through AppServices, then opens a library in a temporary
 * folder. What the screens queue stays in `batches` for the test to inspect; a finished download
 * is made with addDownloaded, which writes the files and records them in the library.
 * FakeMediaPlayer is not connected here: a test that wants it installs it through the player
 * controller's factory.
 */
#pragma once
// An app model on a fresh library with a download queue double that records what the screens
// queue, and a media player double that the player controller drives.

#include <filesystem>
#include <memory>
#include <vector>

#include "app/shell/AppModel.h"
#include "app/videos/MediaPlayer.h"
#include "core/videos/VideoLibraryService.h"
#include "tests/app/shell/AppTestSupport.h"

namespace lh::test {

// A double of the download queue: keeps each batch the screens queue.
class RecordingDownloadQueue : public DownloadQueue {
 public:
  struct Batch {
    std::vector<Video> videos;
    VideoQuality quality;
    std::vector<std::optional<std::int64_t>> expectedBytes;
  };
  // Stays zero even when batches were recorded, so the app sees an idle queue.
  int activeItems() const override { return 0; }
  void cancelAll() override {}
  // The callback is dropped: this double never reports a finished item.
  void setOnItemFinished(std::function<void(const FinishedDownload&)>) override {}
  void enqueueVideos(const std::vector<Video>& videos, VideoQuality quality,
                     const std::vector<std::optional<std::int64_t>>& expectedBytes) override {
    batches.push_back(Batch{videos, quality, expectedBytes});
  }
  std::vector<Batch> batches;
};

// A double of the media engine: remembers what it was told.
class FakeMediaPlayer : public MediaPlayer {
 public:
  void setSource(const std::filesystem::path& file) override { source = file; }
  void clear() override { source.reset(); }
  void play() override { currentRate = lastRate; }
  void pause() override {
    // Without the check a second pause would store 0, and play() would then stay stopped. With it,
    // setRate(1.5), two pauses and play() give 1.5 again.
    if (currentRate != 0) lastRate = currentRate;
    currentRate = 0;
  }
  double rate() const override { return currentRate; }
  void setRate(double rate) override {
    currentRate = rate;
    lastRate = rate;
    rateSets.push_back(rate);
  }
  double position() const override { return seconds; }
  void seek(double to) override {
    seconds = to;
    // Only calls to seek() are logged; a test that writes `seconds` directly moves the place
    // without leaving an entry.
    seeks.push_back(to);
  }
  double duration() const override { return length; }
  double volume() const override { return loudness; }
  void setVolume(double volume) override { loudness = volume; }
  bool isMuted() const override { return muted; }
  void setMuted(bool mute) override { muted = mute; }

  std::optional<std::filesystem::path> source;
  double currentRate = 0;
  double lastRate = 1;
  double seconds = 0;
  std::vector<double> seeks;
  std::vector<double> rateSets;
  double length = 0;
  double loudness = 1;
  bool muted = false;
};

class VideoScreens {
 public:
  VideoScreens() {
    AppServices services;
    services.downloads = queue;
    model = std::make_unique<AppModel>(*settings, freePorts(), services);
    model->openLibrary(dir.path() / "library");
  }

  VideoLibraryService& library() { return *model->videoLibrary(); }
  std::filesystem::path videos() { return model->layout()->videosFolder(); }

  // A downloaded video with a file (and a subtitle file when given).
  Video addDownloaded(const std::string& id, const std::string& title,
                      std::optional<double> duration = 600,
                      std::optional<std::int64_t> sourceId = std::nullopt,
                      const std::string& subtitles = "") {
    // The content is five bytes long, a size that tests of the delete message count on.
    writeFile(videos() / (id + ".mp4"), "video");
    std::optional<std::string> subtitleFile;
    if (!subtitles.empty()) {
      subtitleFile = id + ".en.vtt";
      writeFile(videos() / *subtitleFile, subtitles);
    }
    library().recordDownload(VideoSidecar{.id = id,
                                          .title = title,
                                          .durationSeconds = duration,
                                          .fileName = id + ".mp4",
                                          .subtitleFile = subtitleFile,
                                          .downloadedAt = std::chrono::system_clock::now()},
                             std::nullopt, sourceId);
    // Read back from the library, so the caller gets the video as stored and not the values passed
    // in.
    return *library().video(id);
  }

  // Members are destroyed in reverse order, so the model goes before the queue, the settings and
  // the folder its library lies in.
  TempDir dir;
  TestSettings settings;
  std::shared_ptr<RecordingDownloadQueue> queue = std::make_shared<RecordingDownloadQueue>();
  std::unique_ptr<AppModel> model;
};

}  // namespace lh::test
