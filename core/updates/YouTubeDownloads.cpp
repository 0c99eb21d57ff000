/*
 * Adapts the download queue's calls to the YouTube service. A queued video becomes a minimal
 * library record, the service's events are turned into the queue's own event type as they arrive,
 * and status texts are parsed before they reach the library.
 */
#include "core/updates/YouTubeDownloads.h"

#include <type_traits>
#include <variant>

#include "core/videos/VideoLibraryService.h"
#include "core/videos/YouTubeService.h"

namespace lh {

YouTubeDownloads::YouTubeDownloads(std::shared_ptr<YouTubeService> service)
    : service_(std::move(service)) {}

std::optional<std::int64_t> YouTubeDownloads::download(
    const QueuedVideo& video, VideoQuality quality,
    const std::function<void(const VideoDownloadEvent&)>& progress, std::stop_token stopToken) {
  const Video record{.id = video.id, .title = video.title, .webpageURL = video.webpageURL};
  const auto saved = service_->download(
      record, quality,
      [&progress](const YouTubeService::DownloadEvent& event) {
        // An empty std::function throws when called, so a caller that passes none simply gets no
        // events.
        if (!progress) return;
        std::visit(
            [&progress](const auto& value) {
              using T = std::decay_t<decltype(value)>;
              if constexpr (std::is_same_v<T, YtDlpProgressParser::Progress>) {
                progress(VideoDownloadEvent{.progress = VideoDownloadEvent::Progress{
                                                .downloadedBytes = value.downloadedBytes,
                                                .totalBytes = value.totalBytes,
                                                .bytesPerSecond = value.bytesPerSecond}});
              } else {
                // Every alternative other than Progress lands here, so each must have a `text`
                // member; a new event type without one fails to compile.
                progress(VideoDownloadEvent{.status = value.text});
              }
            },
            event);
      },
      stopToken);
  return saved.fileSize;
}

void YouTubeDownloads::setStatus(const std::string& videoId, const std::string& status) {
  const auto parsed = parseVideoStatus(status);
  // Without a parsed status nothing is written.
  if (!parsed) return;
  try {
    service_->library()->setStatus(*parsed, videoId);
  } catch (const std::exception&) {
    // The row keeps its last status; the next listing shows it.
  }
}

}  // namespace lh
