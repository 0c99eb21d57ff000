#pragma once
// The three qualities a video is downloaded in. The raw value ("360p", "480p", "720p") is what
// is stored (settings, download queue, video records) and what every quality picker shows, in
// case order.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/storage/ClosedSet.h"

namespace lh {

enum class VideoQuality { p360, p480, p720 };

template <>
inline constexpr std::array<VideoQuality, 3> allCases<VideoQuality>{
    VideoQuality::p360, VideoQuality::p480, VideoQuality::p720};

// "360p", "480p" or "720p"; also the quality's identity in lists.
constexpr std::string_view rawValue(VideoQuality quality) {
  switch (quality) {
    case VideoQuality::p360:
      return "360p";
    case VideoQuality::p480:
      return "480p";
    case VideoQuality::p720:
      return "720p";
  }
  return "";
}

// Exact, case-sensitive match against the three raw values; any other text gives nothing.
constexpr std::optional<VideoQuality> parseVideoQuality(std::string_view text) {
  return caseWithRawValue<VideoQuality>(text);
}

// The largest frame height in pixels: 360, 480 or 720.
std::int64_t maxHeight(VideoQuality quality);

// The bit rate, in kilobits per second, assumed for size estimates when nothing better is known:
// 628, 928 or 1728.
double fallbackKbps(VideoQuality quality);

}  // namespace lh
