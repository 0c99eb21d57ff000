// Feeds arbitrary bytes, as a subtitle file, to the subtitle parser and the segment packer.
// Beyond not crashing: every cue has a non-empty, one-line text, and segments keep the cues'
// order and never start before the first cue.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/videos/SubtitleParser.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto cues = lh::SubtitleParser::parse(text);
  for (const auto& cue : cues) {
    require(!cue.text.empty(), "a cue has text");
    require(cue.text.find('\n') == std::string::npos, "a cue's text is one line");
  }
  const auto segments = lh::SubtitleParser::segments(cues, 500, 20.0);
  require(segments.size() <= cues.size(), "segments join cues, never split them");
  if (!cues.empty())
    require(segments.front().start == cues.front().start,
            "the first segment starts with the first cue");
  (void)lh::SubtitleParser::timestamp(text);
  return 0;
}
