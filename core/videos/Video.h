#pragma once
// The records of the video library: a video with its status and its files, and a source (a
// channel, playlist or single-video link the user added). Plain values, safe on any thread.
//
// File fields hold bare names in the library's "videos" folder, never paths. A name is used to
// reach a file only when isPlainFileName holds for it: ids come from web sites and names from
// sidecar files, and neither may lead outside that folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/storage/ClosedSet.h"
#include "core/storage/Instant.h"
#include "core/videos/VideoQuality.h"
#include "core/videos/YtDlpCommand.h"

namespace lh {

struct Video {
  enum class Status { indexed, queued, downloading, downloaded, failed };

  std::string id{};  // the video site's id
  std::optional<std::int64_t> sourceId{};
  std::string title{};
  std::optional<std::string> channel{};
  std::optional<double> durationSeconds{};
  std::optional<std::string> uploadDate{};  // normally YYYYMMDD
  std::optional<std::string> description{};
  std::optional<std::string> webpageURL{};
  std::optional<std::string> thumbnailURL{};
  std::optional<Instant> indexedAt{};
  std::optional<Instant> downloadedAt{};
  std::optional<std::string> fileName{};
  std::optional<std::int64_t> fileSize{};
  std::optional<std::string> thumbnailFile{};
  std::optional<std::string> subtitleFile{};
  std::optional<VideoQuality> quality{};
  Status status = Status::indexed;

  bool operator==(const Video&) const = default;

  // webpageURL, else the video site's watch page for the id: what a download hands yt-dlp.
  std::string watchURL() const;
  // "20240131" as "2024-01-31" (any eight characters are split 4-2-2); other texts unchanged.
  std::optional<std::string> uploadDateText() const;
};

struct VideoSource {
  std::int64_t id = 0;
  std::string url{};  // the normalised link
  YtDlpCommand::SourceKind kind = YtDlpCommand::SourceKind::video;
  std::optional<std::string> title{};
  std::optional<std::string> uploader{};
  Instant addedAt{};
  std::optional<Instant> lastIndexedAt{};
  std::int64_t itemCount = 0;
  std::optional<std::string> lastError{};

  bool operator==(const VideoSource&) const = default;
};

// "indexed", "queued", "downloading", "downloaded", "failed".
std::string_view rawValue(Video::Status status);
// Exact and case-sensitive; anything else gives nothing.
std::optional<Video::Status> parseVideoStatus(std::string_view text);

// True when `name` is one plain file name: not empty, not "." or "..", and none of
// / \ " * : < > ? | nor a control character (the characters yt-dlp rewrites in file names).
bool isPlainFileName(std::string_view name);

template <>
inline constexpr std::array<Video::Status, 5> allCases<Video::Status>{
    Video::Status::indexed, Video::Status::queued, Video::Status::downloading,
    Video::Status::downloaded, Video::Status::failed};

}  // namespace lh
