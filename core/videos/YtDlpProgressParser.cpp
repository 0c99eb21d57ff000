/*
 * Classifies one line of yt-dlp's output by fixed texts and turns it into an event. parse trims
 * the line and tries its tests in order; marker lines go to markerLine, which splits them into
 * fields and reads each with number, while yt-dlp's own percentage lines go to percentageLine,
 * which searches for a pattern and computes the bytes from it. Both check byte counts through
 * SizeEstimator::checkedBytes before they build a Progress. Events own their text, so they stay
 * valid after the caller's line is gone.
 */
#include "core/videos/YtDlpProgressParser.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "core/videos/SizeEstimator.h"
#include "core/videos/YtDlpCommand.h"

namespace lh::YtDlpProgressParser {

namespace {

std::string_view trimBlanksAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A byte count from a progress field: a negative one is no count yt-dlp could mean.
std::optional<std::int64_t> byteCount(double value) {
  if (value < 0) return std::nullopt;
  return SizeEstimator::checkedBytes(value);
}

// Reads the marker line into a Progress. For "VARARERAZA 1048576 NA 4194304 524288 6" the total is
// not known, so the estimate 4194304 becomes totalBytes, with 524288 bytes per second and 6
// seconds left. A field that gives no number leaves its value at the default, while an unusable
// number drops the whole line.
std::optional<Event> markerLine(std::string_view line) {
  // At most the marker and five fields matter; later ones are ignored.
  std::string_view fields[6];
  std::size_t count = 0;
  std::size_t position = 0;
  while (position < line.size() && count < 6) {
    const std::size_t blank = line.find(' ', position);
    const std::size_t end = blank == std::string_view::npos ? line.size() : blank;
    // A run of blanks makes no empty fields, so it separates like a single blank.
    if (end > position) fields[count++] = line.substr(position, end - position);
    position = end + 1;
  }
  // Cannot wrap below zero: parse calls this only for lines that start with the marker, so at
  // least one field was found.
  const std::size_t fieldCount = count - 1;
  if (fieldCount < 2) return std::nullopt;

  Progress progress;
  if (const auto downloaded = number(fields[1])) {
    const auto bytes = byteCount(*downloaded);
    if (!bytes) return std::nullopt;
    progress.downloadedBytes = *bytes;
  }
  // The estimate is looked at only when this field gives no number. A total with a fraction is not
  // taken as a byte count and leaves totalBytes empty.
  if (const auto total = number(fields[2])) {
    if (!std::isfinite(*total)) return std::nullopt;
    if (*total == std::trunc(*total)) {
      progress.totalBytes = byteCount(*total);
      if (!progress.totalBytes) return std::nullopt;
    }
  } else if (fieldCount >= 3) {
    if (const auto estimate = number(fields[3])) {
      progress.totalBytes = byteCount(*estimate);
      if (!progress.totalBytes) return std::nullopt;
    }
  }
  if (fieldCount >= 4) {
    // number also accepts "inf" and "nan", which std::from_chars reads as values, hence the finite
    // tests here and below.
    progress.bytesPerSecond = number(fields[4]);
    if (progress.bytesPerSecond && !std::isfinite(*progress.bytesPerSecond)) return std::nullopt;
  }
  if (fieldCount >= 5) {
    progress.etaSeconds = number(fields[5]);
    if (progress.etaSeconds && !std::isfinite(*progress.etaSeconds)) return std::nullopt;
  }
  return progress;
}

bool isDigitOrDot(char c) { return (c >= '0' && c <= '9') || c == '.'; }
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A decimal number of digits and at most one dot, read whole.
std::optional<double> decimal(std::string_view text) {
  if (text.empty() || text == ".") return std::nullopt;
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The first "<percent>% of ~? <size><unit>" of the line.
std::optional<Event> percentageLine(std::string_view line) {
  // Tries each percent sign in turn, because a line may hold one that is not followed by a size.
  // In "50.0% of ~ 10.00MiB" the size is 10 × 1048576 = 10485760 bytes, and half of it, 5242880,
  // counts as downloaded. Speed and time left stay empty.
  for (std::size_t percent = line.find('%'); percent != std::string_view::npos;
       percent = line.find('%', percent + 1)) {
    // Steps back from the sign over digits and dots to find where the percentage begins.
    std::size_t start = percent;
    while (start > 0 && isDigitOrDot(line[start - 1])) --start;
    if (start == percent) continue;
    std::string_view rest = line.substr(percent + 1);
    if (!rest.starts_with(" of ")) continue;
    rest.remove_prefix(4);
    if (rest.starts_with('~')) rest.remove_prefix(1);
    while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
    std::size_t sizeEnd = 0;
    while (sizeEnd < rest.size() && isDigitOrDot(rest[sizeEnd])) ++sizeEnd;
    // Besides an empty size, this rejects a size that ends the line, so that reading the unit
    // letter next stays inside the text.
    if (sizeEnd == 0 || sizeEnd >= rest.size()) continue;
    const char prefix = rest[sizeEnd];
    if (prefix != 'K' && prefix != 'M' && prefix != 'G') continue;
    std::string_view unitRest = rest.substr(sizeEnd + 1);
    bool binary = false;
    // "KiB", "MiB" and "GiB" count in powers of 1024, "KB", "MB" and "GB" in powers of 1000.
    // Another ending moves the search on to the next percent sign.
    if (unitRest.starts_with("iB")) {
      binary = true;
    } else if (!unitRest.starts_with('B')) {
      continue;
    }
    // The first place the pattern matches decides: numbers that do not read give no event.
    const auto percentage = decimal(line.substr(start, percent - start));
    const auto size = decimal(rest.substr(0, sizeEnd));
    if (!percentage || !size) return std::nullopt;
    const double factor = prefix == 'K'   ? (binary ? 1024.0 : 1e3)
                          : prefix == 'M' ? (binary ? 1048576.0 : 1e6)
                                          : (binary ? 1073741824.0 : 1e9);
    const auto total = SizeEstimator::checkedBytes(*size * factor);
    if (!total) return std::nullopt;
    const auto downloaded =
        SizeEstimator::checkedBytes(static_cast<double>(*total) * *percentage / 100);
    if (!downloaded) return std::nullopt;
    return Progress{.downloadedBytes = *downloaded, .totalBytes = *total};
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> number(std::string_view field) {
  if (field == "NA" || field == "None" || field.empty()) return std::nullopt;
  std::string_view digits = field;
  // std::from_chars takes a minus sign but no plus, so the plus is removed first. What follows may
  // not be another sign, or "+-5" would read as -5.
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Requires the whole field to be used up, so "12abc" gives nothing instead of 12. A value out of
  // range for a double gives nothing too.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The order of the tests matters, since several lines share the "[download]" start. Refusals and
// destinations are recognised before percentages, so a file name containing "%" is not searched
// for progress.
std::optional<Event> parse(std::string_view rawLine) {
  const std::string_view line = trimBlanksAndTabs(rawLine);
  if (line.starts_with(YtDlpCommand::progressMarker)) return markerLine(line);
  if (line.starts_with("ERROR:")) {
    // Checked before the general error text, so that this failure arrives as TooLarge and not as a
    // message.
    if (contains(line, "File too large")) return TooLarge{};
    return ErrorText{std::string(trimBlanksAndTabs(line.substr(6)))};
  }
  if (contains(line, "has already been recorded in the archive")) return AlreadyInArchive{};
  if (line.starts_with("[download]") && (contains(line, "File is larger than max-filesize") ||
                                         contains(line, "does not pass filter (filesize"))) {
    return TooLarge{};
  }
  if (line.starts_with("[download] Destination:")) {
    // 23 is the length of "[download] Destination:", as 6 above is that of "ERROR:"; each must
    // change together with its text.
    return Destination{std::string(trimBlanksAndTabs(line.substr(23)))};
  }
  if (line.starts_with("[Merger]")) return Status{"Merging video and audio\u2026"};
  if (contains(line, "Writing video subtitles")) return Status{"Saving subtitles\u2026"};
  if (line.starts_with("[info]") && contains(line, "thumbnail")) {
    // yt-dlp says so on every download that has none to fetch: that is no stage.
    if (contains(line, "no video thumbnails")) return std::nullopt;
    return Status{"Saving thumbnail\u2026"};
  }
  if (line.starts_with("[download]") && contains(line, "%")) return percentageLine(line);
  return std::nullopt;
}

}  // namespace lh::YtDlpProgressParser
