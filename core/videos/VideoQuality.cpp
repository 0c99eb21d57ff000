#include "core/videos/VideoQuality.h"

namespace lh {

namespace {

struct QualityRow {
  std::string_view rawValue;
  std::int64_t maxHeight;
  double fallbackKbps;
};

const QualityRow& rowOf(VideoQuality quality) {
  static constexpr QualityRow rows[] = {
      {"360p", 360, 628}, {"480p", 480, 928}, {"720p", 720, 1728}};
  return rows[static_cast<int>(quality)];
}

}  // namespace

std::string_view rawValue(VideoQuality quality) { return rowOf(quality).rawValue; }

std::optional<VideoQuality> parseVideoQuality(std::string_view text) {
  for (const VideoQuality quality : allVideoQualities) {
    if (rawValue(quality) == text) return quality;
  }
  return std::nullopt;
}

std::int64_t maxHeight(VideoQuality quality) { return rowOf(quality).maxHeight; }

double fallbackKbps(VideoQuality quality) { return rowOf(quality).fallbackKbps; }

}  // namespace lh
