#pragma once
// How many bytes a download will take: from yt-dlp's formats when known (the tallest H.264-first
// video within the quality's height plus the best M4A-first audio), else from the duration at
// the quality's fallback bit rate (78,500, 116,000 or 216,000 bytes a second). Pure.
//
// A product or sum that is not finite or does not fit a signed 64-bit byte count gives nothing,
// as does a duration that is missing, not finite or not above 0 when the fallback is needed.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/videos/VideoQuality.h"
#include "core/videos/YtDlpInfo.h"

namespace lh::SizeEstimator {

std::optional<std::int64_t> estimate(std::optional<double> durationSeconds, VideoQuality quality,
                                     const std::optional<std::vector<YtDlpInfo::Format>>& formats);

// One format's size: its filesize, else its filesize_approx, else tbr × 125 × duration.
std::optional<std::int64_t> formatBytes(const YtDlpInfo::Format* format,
                                        std::optional<double> durationSeconds);

// `value` truncated toward zero when it is finite and fits a signed 64-bit count.
std::optional<std::int64_t> checkedBytes(double value);

}  // namespace lh::SizeEstimator
