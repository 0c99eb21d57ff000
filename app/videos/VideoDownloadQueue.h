#pragma once
// The download queue for videos until the library's download manager takes them: chosen videos
// are downloaded one after another, on a thread of the queue's own, through the yt-dlp driver of
// the library that was open when they were queued.
//
// Queueing marks a video "queued"; a video already waiting or running is not queued twice. A
// cancelled or dropped video goes back to "indexed" (it stays listed and can be chosen again);
// the driver writes every other status. Each finished video (completed or failed) is reported
// through the finished-item callback, on the queue's thread.
//
// Thread-safe; the destructor cancels what runs and waits for it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

#include "app/shell/AppServices.h"

namespace lh {

class YouTubeService;

class VideoDownloadQueue : public DownloadQueue {
 public:
  // The yt-dlp driver of the open library, read on the GUI thread at each enqueue; null while no
  // library is open (nothing is queued then).
  using ServiceSource = std::function<std::shared_ptr<YouTubeService>()>;

  VideoDownloadQueue() = default;
  ~VideoDownloadQueue() override;

  void setServiceSource(ServiceSource source);

  int activeItems() const override;
  void cancelAll() override;
  void setOnItemFinished(std::function<void(const FinishedDownload&)> callback) override;
  void enqueueVideos(const std::vector<Video>& videos, VideoQuality quality,
                     const std::vector<std::optional<std::int64_t>>& expectedBytes) override;

 private:
  struct Item {
    Video video;
    VideoQuality quality;
    std::shared_ptr<YouTubeService> service;
  };
  void run(std::stop_token stop);
  void finish(const Item& item, std::optional<UserFacingError> failure);

  ServiceSource source_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Item> pending_;
  std::set<std::string> active_;  // ids waiting or running
  std::optional<std::stop_source> running_;
  std::function<void(const FinishedDownload&)> onFinished_;
  std::jthread worker_;  // last: stopped and joined first
};

}  // namespace lh
