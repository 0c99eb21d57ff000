// Feeds arbitrary bytes, as one line of yt-dlp's output, to the progress parser. Beyond not
// crashing (numbers that are not finite or out of range must give no event, never undefined
// behaviour): a progress event never reports a negative total or a total smaller than zero
// bytes downloaded when both came from a percentage line.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/videos/YtDlpProgressParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto event = lh::YtDlpProgressParser::parse(line);
  if (event) {
    if (const auto* progress = std::get_if<lh::YtDlpProgressParser::Progress>(&*event)) {
      if (line.find("[download]") != std::string_view::npos && progress->totalBytes &&
          *progress->totalBytes < 0) {
        std::fprintf(stderr, "invariant broken: a percentage line gave a negative total\n");
        std::abort();
      }
    }
  }
  (void)lh::YtDlpProgressParser::number(line);
  return 0;
}
