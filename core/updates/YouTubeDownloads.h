#pragma once
// The download queue's video downloader on the open library's yt-dlp driver: a queued video is
// downloaded by YouTubeService::download, its events become the queue's progress and status
// lines, and the queue's status writes ("queued", "indexed") go to that library's index.
//
// Threads: as YouTubeService; download blocks on the run's thread, setStatus is quick.

#include <memory>

#include "core/updates/DownloadManager.h"

namespace lh {

class YouTubeService;

class YouTubeDownloads : public VideoDownloads {
 public:
  explicit YouTubeDownloads(std::shared_ptr<YouTubeService> service);

  // The saved file's size as the library recorded it. Ends with lh::Cancelled when stopped (the
  // driver leaves the row "queued" then); other failures are the driver's.
  std::optional<std::int64_t> download(
      const QueuedVideo& video, VideoQuality quality,
      const std::function<void(const VideoDownloadEvent&)>& progress,
      std::stop_token stopToken) override;
  // Unknown status texts and failing writes are ignored: the row keeps its last status.
  void setStatus(const std::string& videoId, const std::string& status) override;

 private:
  std::shared_ptr<YouTubeService> service_;
};

}  // namespace lh
