/*
 * Feeds single lines of yt-dlp's output to parse and compares the result with the exact event
 * expected, then tests number, which turns one text into a value, by itself. The lines are
 * independent: each call gets one line and no state from the lines before it. A match needs both
 * the right kind of event and equal contents.
 */
#include "core/videos/YtDlpProgressParser.h"

#include <gtest/gtest.h>

#include <limits>

namespace lh {
namespace {

using namespace YtDlpProgressParser;
using P = Progress;

TEST(YtDlpProgressParser, ReadsLines) {
  struct Case {
    const char* line;
    // Empty means the line must yield no event at all. That differs from P{}, an event that
    // carries no figures, which a marked line of five NA values still gives.
    std::optional<Event> event;
  };
  // After the marker, the third value stands in for the total only when the second is NA: 500 NA
  // 1234.9 gives 1234, fraction dropped, while 1000.5 followed by 2000 gives no total. In
  // percentage lines the size comes first: 12.34MiB is 12.34 * 1048576, cut to 12939427, and 45.3%
  // of it is 5861560. KB and GB count in thousands, so 3.00KB is 3000.
  const Case cases[] = {
      // Lines printed by yt-dlp 2023.03.04 with the download command's template.
      {"VARARERAZA 1024 59002 NA NA NA", P{1024, 59002, std::nullopt, std::nullopt}},
      {"VARARERAZA 7168 59002 NA 3908068.5131938127 0", P{7168, 59002, 3908068.5131938127, 0}},
      {"VARARERAZA 59002 59002 NA 2920303.091831677 NA",
       P{59002, 59002, 2920303.091831677, std::nullopt}},
      {"VARARERAZA 500 NA 1234.9 88.5 20", P{500, 1234, 88.5, 20}},
      {"VARARERAZA 500 1000.5 2000 1 2", P{500, std::nullopt, 1, 2}},
      {"VARARERAZA NA NA NA NA NA", P{}},
      {"VARARERAZA None None None None None", P{}},
      {"VARARERAZA 100", std::nullopt},
      {"VARARERAZA 100 200", P{100, 200, std::nullopt, std::nullopt}},
      {"VARARERAZA 100 NA", P{100, std::nullopt, std::nullopt, std::nullopt}},
      {"VARARERAZA words 200", P{0, 200, std::nullopt, std::nullopt}},
      {"VARARERAZA   100    200  NA 5 7 extra", P{100, 200, 5, 7}},
      {"VARARERAZA 100 200 NA 5 20\r", P{100, 200, 5, std::nullopt}},
      {"  \tVARARERAZA 1 2", P{1, 2, std::nullopt, std::nullopt}},
      // Numbers no byte count can hold give nothing.
      {"VARARERAZA inf 200", std::nullopt},
      {"VARARERAZA -5 200", std::nullopt},
      {"VARARERAZA 100 NA -1", std::nullopt},
      {"VARARERAZA 100 -200", std::nullopt},
      {"VARARERAZA 1e300 200", std::nullopt},
      {"VARARERAZA 1 200 NA nan 1", std::nullopt},
      {"ERROR: [generic] None: Unable to download webpage: HTTP Error 404: File not found",
       ErrorText{"[generic] None: Unable to download webpage: HTTP Error 404: File not found"}},
      {"\tERROR:   spaced  ", ErrorText{"spaced"}},
      {"[download] clip has already been recorded in the archive", AlreadyInArchive{}},
      // The ways yt-dlp 2023.03.04 tells that a video would not fit the drive: refused by the
      // server's length, by the site's size, and a write of its own that failed with EFBIG.
      {"[download] File is larger than max-filesize (59002 bytes > 20480 bytes). Aborting.",
       TooLarge{}},
      {"[download] Sized does not pass filter (filesize<=?40960 & filesize_approx<=?40960), "
       "skipping ..",
       TooLarge{}},
      {"ERROR: unable to write data: [Errno 27] File too large", TooLarge{}},
      {"ERROR: unable to download video data: [Errno 27] File too large", TooLarge{}},
      // A filter on anything but the size, or the words outside yt-dlp's own line, are not it.
      {"[download] Clip does not pass filter (duration<600), skipping ..", std::nullopt},
      {"[info] File is larger than max-filesize", std::nullopt},
      {"[download] Destination: /tmp/out/one-1.mp4", Destination{"/tmp/out/one-1.mp4"}},
      {"  [Merger] Merging formats into \"x.mp4\"", Status{"Merging video and audio\u2026"}},
      {"[info] Writing video subtitles to: /tmp/out/one-1.en.vtt",
       Status{"Saving subtitles\u2026"}},
      {"[info] Writing video thumbnail 0 to: /tmp/out/one-1.jpg", Status{"Saving thumbnail\u2026"}},
      {"[info] There's no video thumbnails to download", std::nullopt},
      {"[info] one-1: Downloading 1 format(s): 0", std::nullopt},
      {"[download]  45.3% of ~ 12.34MiB at 1.00MiB/s ETA 00:07",
       P{5861560, 12939427, std::nullopt, std::nullopt}},
      {"[download] 100% of 1.5GB in 00:10", P{1500000000, 1500000000, std::nullopt, std::nullopt}},
      {"[download]  10.0% of 3.00KB", P{300, 3000, std::nullopt, std::nullopt}},
      {"[download]  10.0% of unknown size", std::nullopt},
      {"[download]  10.0% of 3.00TiB", std::nullopt},
      {"[download]  1.2.3% of 3.00KiB", std::nullopt},
      {"[generic] Extracting URL: http://127.0.0.1/one.html", std::nullopt},
      {"", std::nullopt},
  };
  // A mismatch doesn't end the loop, so one run reports every failing row, each named by its input
  // line.
  for (const auto& c : cases) EXPECT_EQ(parse(c.line), c.event) << c.line;
}

TEST(YtDlpProgressParser, NumbersAreWholeDecimalTexts) {
  // An empty result never equals a plain number, so a rejected text fails here without being
  // dereferenced.
  EXPECT_EQ(number("12.5"), 12.5);
  EXPECT_EQ(number("-3"), -3);
  // A single leading plus and an exponent are accepted: 4 * 10^2 is 400.
  EXPECT_EQ(number("+4e2"), 400);
  // Text that merely starts with a number must fail too: reading just the front of 1x would give
  // 1, and of 0x10 would give 0. Spaces aren't trimmed, so a caller has to cut the text out
  // exactly.
  for (const char* text : {"NA", "None", "", " 1", "1 ", "1x", "0x10", "--1", "+-1"}) {
    EXPECT_EQ(number(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace lh
