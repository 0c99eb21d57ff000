#pragma once
// Reads yt-dlp's output lines during a download, one at a time, into events: progress (from the
// download run's marker lines, or from yt-dlp's own percentage lines), a stage message for the
// user, the file being written, an error text, the news that the video was fetched before, or
// that it is too large for the drive.
// Lines that mean nothing give no event. No state between lines; safe on any thread.
//
// A number that is not finite, or a byte count that is negative or does not fit a signed 64-bit
// integer, makes the line give no event.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lh::YtDlpProgressParser {

struct Progress {
  std::int64_t downloadedBytes = 0;
  std::optional<std::int64_t> totalBytes{};
  std::optional<double> bytesPerSecond{};
  std::optional<double> etaSeconds{};
  bool operator==(const Progress&) const = default;
};

struct Status {
  std::string text;
  bool operator==(const Status&) const = default;
};
struct Destination {
  std::string path;
  bool operator==(const Destination&) const = default;
};
struct ErrorText {
  std::string text;
  bool operator==(const ErrorText&) const = default;
};
struct AlreadyInArchive {
  bool operator==(const AlreadyInArchive&) const = default;
};
// The video is larger than the drive can keep: refused before it was written (the size filter,
// --max-filesize) or a write of it failed with EFBIG.
struct TooLarge {
  bool operator==(const TooLarge&) const = default;
};

using Event = std::variant<Progress, Status, Destination, ErrorText, AlreadyInArchive, TooLarge>;

// The event of one output line (without its line break), or nothing. Blanks and tabs at both
// ends are ignored; then, first match wins: a marker line; "ERROR:" (TooLarge when it holds
// "File too large", the system's text for EFBIG, which yt-dlp passes on for its own writes but
// not for ffmpeg's); "has already been recorded in the archive"; a "[download]" line saying
// "File is larger than max-filesize" or "does not pass filter (filesize" (TooLarge);
// "[download] Destination:"; "[Merger]" ("Merging video and audio…"); "Writing video
// subtitles" ("Saving subtitles…"); an "[info]" line about a thumbnail ("Saving thumbnail…");
// a "[download]" line with a percentage and a size.
std::optional<Event> parse(std::string_view line);

// One field of a marker line: "NA" and "None" give nothing; otherwise the whole text must be one
// decimal number (optional sign, fraction, exponent) with nothing around it.
std::optional<double> number(std::string_view field);

}  // namespace lh::YtDlpProgressParser
