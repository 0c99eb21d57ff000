#pragma once
// One entry of the download queue: a library artefact from an update check, a video, or a
// single file fetched into a fixed place in the library (the full-detail world map), with the
// data its run needs, its state, its progress and one line of status for the Downloads screen.
// Items are plain values held in memory only: the queue replaces an item's fields in place and
// screens read copies.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/storage/Instant.h"
#include "core/storage/UserFacingError.h"
#include "core/updates/ManifestDiff.h"
#include "core/videos/VideoQuality.h"

namespace lh {

// A video as the queue carries it: the id the video downloader and the index know it by, its
// title, and the page yt-dlp is handed (the video site's watch page for the id when absent).
struct QueuedVideo {
  std::string id{};
  std::string title{};
  std::optional<std::string> webpageURL{};
  friend bool operator==(const QueuedVideo&, const QueuedVideo&) = default;
};

// What the run of each kind of item needs.
struct ArtefactDownload {
  ManifestDiff::Change change{};
  std::string manifestVersion{};  // of the manifest the change came from
  friend bool operator==(const ArtefactDownload&, const ArtefactDownload&) = default;
};
struct VideoDownload {
  QueuedVideo video{};
  VideoQuality quality = VideoQuality::p480;
  friend bool operator==(const VideoDownload&, const VideoDownload&) = default;
};
struct FileDownload {
  std::string url{};
  std::filesystem::path destination{};  // the file's place in the library
  std::int64_t sizeBytes = 0;
  friend bool operator==(const FileDownload&, const FileDownload&) = default;
};
struct DownloadItem {
  using ArtefactDownload = lh::ArtefactDownload;
  using VideoDownload = lh::VideoDownload;
  using FileDownload = lh::FileDownload;
  using Kind = std::variant<ArtefactDownload, VideoDownload, FileDownload>;

  struct State {
    enum class Case { failed, queued, running, paused, completed };
    Case kind = Case::queued;
    std::optional<UserFacingError> error{};  // of failed

    static State failed(UserFacingError error) { return {Case::failed, std::move(error)}; }
    static State queued() { return {Case::queued, std::nullopt}; }
    static State running() { return {Case::running, std::nullopt}; }
    static State paused() { return {Case::paused, std::nullopt}; }
    static State completed() { return {Case::completed, std::nullopt}; }

    bool isRunning() const { return kind == Case::running; }
    // "Queued", "Downloading", "Paused", "Done", or a failure's title.
    std::string label() const;
    friend bool operator==(const State&, const State&) = default;
  };

  std::string id{};  // "artefact:<id>", "video:<id>" or "file:<destination's file name>"
  Kind kind{};
  std::string title{};
  State state{};
  std::int64_t bytesReceived = 0;
  std::int64_t totalBytes = 0;  // 0 when unknown
  std::string statusText{};
  Instant createdAt{};

  // bytesReceived / totalBytes, at most 1; 0 when totalBytes is below 1.
  double fraction() const;
  // An artefact or a file: these share the queue's library slots.
  bool isLibraryDownload() const { return !std::holds_alternative<VideoDownload>(kind); }

  static std::string artefactId(const Artefact& artefact) { return "artefact:" + artefact.id; }
  static std::string videoId(const QueuedVideo& video) { return "video:" + video.id; }
  static std::string fileId(const std::filesystem::path& destination) {
    return "file:" + destination.filename().string();
  }

  friend bool operator==(const DownloadItem&, const DownloadItem&) = default;
};

}  // namespace lh
