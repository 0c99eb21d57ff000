/*
 * Picks the formats a download would probably use and adds up their sizes, falling back to
 * duration times a fixed rate when the formats tell too little. estimate chooses a video format,
 * then an audio format if the video carries no sound. Computed sizes go through checkedBytes,
 * since converting an out-of-range double to an integer is undefined behaviour.
 */
#include "core/videos/SizeEstimator.h"

#include <cmath>

namespace lh::SizeEstimator {

namespace {

// A codec counts as absent both when the field is missing and when it reads "none".
bool hasStream(const std::optional<std::string>& codec) { return codec && *codec != "none"; }

std::optional<std::int64_t> bitrateBytes(std::optional<double> tbr,
                                         std::optional<double> durationSeconds) {
  if (!tbr || !durationSeconds) return std::nullopt;
  // tbr is in kilobits a second: 1000 kbit/s for 60 s is 1000 × 1000 × 0.125 × 60 = 7,500,000
  // bytes.
  return checkedBytes(*tbr * 1000 * 0.125 * *durationSeconds);
}

std::optional<std::int64_t> fallback(std::optional<double> durationSeconds, VideoQuality quality) {
  // Written as a negated comparison so that NaN is refused along with zero and negative durations.
  if (!durationSeconds || !(*durationSeconds > 0)) return std::nullopt;
  return checkedBytes(*durationSeconds * (fallbackKbps(quality) * 1000 / 8));
}

bool isAvc(const YtDlpInfo::Format& format) {
  return format.vcodec && format.vcodec->starts_with("avc1");
}

// Ranks by height, then avc1 over other codecs, then bit rate, with a missing rate counting as 0.
// On a full tie the earlier format stays. The result points into `formats`, so it is valid only as
// long as that vector.
const YtDlpInfo::Format* bestVideo(const std::vector<YtDlpInfo::Format>& formats,
                                   std::int64_t maxHeight) {
  const YtDlpInfo::Format* best = nullptr;
  for (const auto& format : formats) {
    if (!hasStream(format.vcodec) || !format.height) continue;
    if (*format.height <= 0 || *format.height > maxHeight) continue;
    if (best == nullptr) {
      best = &format;
      continue;
    }
    if (*format.height != *best->height) {
      if (*format.height > *best->height) best = &format;
      continue;
    }
    if (isAvc(format) != isAvc(*best)) {
      if (isAvc(format)) best = &format;
      continue;
    }
    if (format.tbr.value_or(0) > best->tbr.value_or(0)) best = &format;
  }
  return best;
}

const YtDlpInfo::Format* bestAudio(const std::vector<YtDlpInfo::Format>& formats) {
  // A first pass is needed because one m4a track anywhere in the list rules out all other audio,
  // even at a higher bit rate.
  bool anyM4a = false;
  for (const auto& format : formats) {
    if (!hasStream(format.vcodec) && hasStream(format.acodec) && format.ext == "m4a") anyM4a = true;
  }
  const YtDlpInfo::Format* best = nullptr;
  for (const auto& format : formats) {
    if (hasStream(format.vcodec) || !hasStream(format.acodec)) continue;
    if (anyM4a && format.ext != "m4a") continue;
    if (best == nullptr || format.tbr.value_or(0) > best->tbr.value_or(0)) best = &format;
  }
  return best;
}

}  // namespace

std::optional<std::int64_t> checkedBytes(double value) {
  // 2^63 is the first double beyond the signed 64-bit range.
  if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> formatBytes(const YtDlpInfo::Format* format,
                                        std::optional<double> durationSeconds) {
  if (format == nullptr) return std::nullopt;
  if (format->filesize) return format->filesize;
  if (format->filesize_approx) return format->filesize_approx;
  return bitrateBytes(format->tbr, durationSeconds);
}

std::optional<std::int64_t> estimate(std::optional<double> durationSeconds, VideoQuality quality,
                                     const std::optional<std::vector<YtDlpInfo::Format>>& formats) {
  if (!formats || formats->empty()) return fallback(durationSeconds, quality);
  const YtDlpInfo::Format* video = bestVideo(*formats, maxHeight(quality));
  if (video == nullptr) return fallback(durationSeconds, quality);

  std::int64_t videoBytes = 0;
  if (video->filesize) {
    videoBytes = *video->filesize;
  } else if (video->filesize_approx) {
    videoBytes = *video->filesize_approx;
  } else if (video->tbr && durationSeconds) {
    const auto bytes = bitrateBytes(video->tbr, durationSeconds);
    // A product out of range ends the estimate here; it does not turn to the fallback.
    if (!bytes) return std::nullopt;
    videoBytes = *bytes;
  }

  // The format already holds its sound, so adding an audio track would count it twice.
  if (hasStream(video->acodec)) {
    return videoBytes > 0 ? std::optional(videoBytes) : fallback(durationSeconds, quality);
  }
  const auto audioBytes = formatBytes(bestAudio(*formats), durationSeconds);
  // Without a video size the audio size alone would be far too low, so the whole estimate comes
  // from the duration.
  if (videoBytes <= 0) return fallback(durationSeconds, quality);
  // With no known audio size the video's size alone is given, a slight underestimate.
  if (!audioBytes) return videoBytes;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(videoBytes, *audioBytes, &sum)) return std::nullopt;
  return sum;
}

}  // namespace lh::SizeEstimator
