// Feeds arbitrary bytes, as yt-dlp's JSON, to the metadata decoder and everything derived from
// a decoded record: the flat list of videos, thumbnail, channel and page, and the size estimate
// at each quality. Beyond not crashing: decoding fails only with the user-facing metadata error,
// and every flattened video has a non-empty id.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/storage/UserFacingError.h"
#include "core/videos/SizeEstimator.h"
#include "core/videos/YtDlpInfo.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  lh::YtDlpInfo info;
  try {
    info = lh::YtDlpInfo::decode(text);
  } catch (const lh::UserFacingError& error) {
    require(error.title() == "Could not read video metadata", "decoding fails with its own texts");
    return 0;
  }
  for (const auto& video : info.videos())
    require(video.id && !video.id->empty(), "videos have ids");
  (void)info.thumbnailURL();
  (void)info.channelName();
  (void)info.pageURL();
  for (const auto quality : lh::allCases<lh::VideoQuality>) {
    const auto bytes = lh::SizeEstimator::estimate(info.duration, quality, info.formats);
    (void)bytes;
  }
  return 0;
}
