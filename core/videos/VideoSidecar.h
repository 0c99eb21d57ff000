#pragma once
// The JSON record beside every downloaded or imported video, "<id>.json" in the library's
// "videos" folder: the lasting record from which the video's rows, search entry and transcript
// are rebuilt after the index was lost (VideoLibraryService::reconcile).
//
// On disk: one object whose keys are the field names below, pretty-printed with sorted keys,
// dates as ISO 8601 UTC text with whole seconds ("2026-10-11T09:15:00Z"), absent fields left out
// (never null). Reading needs id, title, fileName and downloadedAt with the right types; other
// keys may be missing; unknown keys are ignored. A file that does not decode is no sidecar.

#include <optional>
#include <string>
#include <string_view>

#include "core/storage/Instant.h"

namespace lh {

struct VideoSidecar {
  std::string id{};
  std::string title{};
  std::optional<std::string> channel{};
  std::optional<double> durationSeconds{};
  std::optional<std::string> uploadDate{};  // normally YYYYMMDD as the site gives it
  std::optional<std::string> description{};
  std::optional<std::string> webpageURL{};
  std::optional<std::string> quality{};  // "360p", "480p" or "720p"
  std::string fileName{};                // the video file in "videos"
  std::optional<std::string> thumbnailFile{};
  std::optional<std::string> subtitleFile{};
  Instant downloadedAt{};
  std::optional<std::string> sourceURL{};  // where the writer got the video; never put in a row

  bool operator==(const VideoSidecar&) const = default;

  // The file's text. Throws EncodingError for a duration that is not finite.
  std::string encode() const;
  // Throws DecodingError when the text is not a sidecar.
  static VideoSidecar decode(std::string_view json);
};

}  // namespace lh
