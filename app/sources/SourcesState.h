#pragma once
// What the Video Sources screen does: it lists the sources and the videos of the selected one,
// filters them, estimates the size of the ticked videos at the chosen quality, adds, re-lists
// and removes sources, and puts the ticked videos on the download queue after two checks: the
// batch must leave more than 2 GiB free on the library's drive, and a batch larger than the
// user's threshold asks first (confirmBatchRequested).
//
// One object per shown screen (its lists start empty); what outlives the screen is in
// SourcesScreen. Listing a source runs in the background and goes on when the screen closes: it
// clears its mark in SourcesScreen when it ends.
//
// Threads: GUI thread only; the list reads call the video store directly.

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/videos/Video.h"
#include "core/videos/VideoQuality.h"

namespace lh {

class AppModel;
class SourcesScreen;

class SourcesState : public QObject {
  Q_OBJECT

 public:
  // The bytes still available on the library's volume; 0 when unknown.
  using AvailableBytes = std::function<std::int64_t()>;

  explicit SourcesState(AppModel& model, QObject* parent = nullptr);

  // Tests give the drive's free space; the app reads the library's volume.
  void setAvailableBytes(AvailableBytes available) { available_ = std::move(available); }

  SourcesScreen& screen() const;
  const std::vector<VideoSource>& sources() const { return sources_; }
  // Every video of the selected source.
  const std::vector<Video>& videos() const { return videos_; }
  // The videos whose title or channel holds the filter text (trimmed, any case).
  std::vector<Video> filteredVideos() const;
  VideoQuality quality() const { return quality_; }
  void setQuality(VideoQuality quality);
  // The size estimate of one video at the chosen quality.
  std::optional<std::int64_t> estimate(const Video& video) const;
  // The sum of the estimates of every ticked video, hidden by the filter or not.
  std::int64_t estimatedBytes() const;
  bool isIndexing(std::int64_t sourceId) const;

  void reloadSources();
  void loadVideos();
  // Adds the typed link and lists it; false (and a banner) when it cannot be added.
  bool addSource(const std::string& typed);
  void reindex(const VideoSource& source);
  // Removes the source and its never-downloaded videos (after the screen asked).
  void removeSource(const VideoSource& source);
  // Ticks exactly the visible videos that are new or failed.
  void selectAllNew();
  void setChecked(const std::string& videoId, bool checked);
  void clearChecked();
  // Space rule, then threshold rule, then queueing (or confirmBatchRequested).
  void downloadSelected();
  // Queues the ticked videos, reloads and shows the downloads.
  void queueChecked();

  // "Download 3 videos (about 1.2 GB)?" and its message, for the confirmation.
  std::string batchTitle() const;
  std::string batchMessage() const;

 signals:
  void sourcesChanged();
  void videosChanged();
  void checkedChanged();
  void indexingChanged();
  void qualityChanged();
  void confirmBatchRequested();

 private:
  AppModel& model_;
  AvailableBytes available_;
  std::vector<VideoSource> sources_;
  std::vector<Video> videos_;
  VideoQuality quality_;
};

}  // namespace lh
