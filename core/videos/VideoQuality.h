#pragma once
// The three qualities a video is downloaded in. The raw value ("360p", "480p", "720p") is what
// is stored (settings, download queue, video records) and what every quality picker shows.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lh {

enum class VideoQuality { p360, p480, p720 };

inline constexpr std::array<VideoQuality, 3> allVideoQualities = {
    VideoQuality::p360, VideoQuality::p480, VideoQuality::p720};

// "360p", "480p" or "720p"; also the quality's identity in lists.
std::string_view rawValue(VideoQuality quality);

// Exact, case-sensitive match against the three raw values; any other text gives nothing.
std::optional<VideoQuality> parseVideoQuality(std::string_view text);

// The largest frame height in pixels: 360, 480 or 720.
std::int64_t maxHeight(VideoQuality quality);

// The bit rate, in kilobits per second, assumed for size estimates when nothing better is known.
double fallbackKbps(VideoQuality quality);

}  // namespace lh
