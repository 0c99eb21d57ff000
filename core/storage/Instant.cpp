/*
 * Converts between clock time points, seconds held as a double and ISO 8601 text. The two
 * conversions from seconds share one limit: one clamps beyond it, the other gives nothing. The
 * parser walks the text once, small readers advancing a shared position, and hands its sum to the
 * clamping conversion, so a date beyond the range gives the nearest instant and is not refused.
 */
#include "core/storage/Instant.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <ctime>

namespace lh {

double secondsSince1970(Instant instant) {
  using namespace std::chrono;
  return duration_cast<duration<double>>(instant.time_since_epoch()).count();
}

namespace {

// The range of seconds an Instant holds, kept a little inside the limits of its tick count so
// that the conversion below never overflows.
constexpr double representableSeconds() {
  using namespace std::chrono;
  // With nanosecond ticks the maximum is 9223372036.85 s, cut to 9223372036 and then to
  // 9223372035.
  return static_cast<double>(duration_cast<seconds>(system_clock::duration::max()).count()) - 1;
}

}  // namespace

Instant instantFromSeconds(double seconds) {
  if (!std::isfinite(seconds)) return Instant{};
  if (seconds >= representableSeconds()) return Instant::max();
  if (seconds <= -representableSeconds()) return Instant::min();
  // The checks above rule out each case in which the checked conversion gives nothing, so the
  // result can be dereferenced; the limits in both functions must stay the same.
  return *checkedInstantFromSeconds(seconds);
}

std::optional<Instant> checkedInstantFromSeconds(double seconds) {
  using namespace std::chrono;
  if (!std::isfinite(seconds) || std::abs(seconds) >= representableSeconds()) return std::nullopt;
  return Instant(duration_cast<system_clock::duration>(duration<double>(seconds)));
}

// Half a second before 1970 gives "1969-12-31T23:59:59Z", as floor goes to the earlier second and
// not towards zero.
std::string formatISO8601(Instant instant) {
  // Whole seconds straight from the tick count: flooring Instant::min() and converting back
  // to ticks would fall below the range.
  const auto whole = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count());
  std::tm utc{};
  gmtime_r(&whole, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

namespace {

// Reads exactly `count` digits at `pos`, advancing it.
std::optional<int> readDigits(std::string_view text, size_t& pos, size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // Moved only once all digits are read, so a failed read leaves the position where it was.
  pos += count;
  return value;
}

// Steps past `c` only when it is there, so callers can also use it to probe for an optional
// character.
bool expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// Seconds east of UTC: "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
std::optional<int> readZoneOffsetSeconds(std::string_view text, size_t& pos) {
  if (expect(text, pos, 'Z')) return 0;
  if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
  const int sign = text[pos++] == '-' ? -1 : 1;
  const auto hours = readDigits(text, pos, 2);
  if (!hours) return std::nullopt;
  // The result is ignored because the colon is optional.
  expect(text, pos, ':');
  const auto minutes = readDigits(text, pos, 2);
  if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  return sign * (*hours * 3600 + *minutes * 60);
}

}  // namespace

std::optional<Instant> parseISO8601(std::string_view text) {
  size_t pos = 0;
  std::tm parts{};
  const auto year = readDigits(text, pos, 4);
  if (!year || !expect(text, pos, '-')) return std::nullopt;
  const auto month = readDigits(text, pos, 2);
  if (!month || !expect(text, pos, '-')) return std::nullopt;
  const auto day = readDigits(text, pos, 2);
  if (!day || !expect(text, pos, 'T')) return std::nullopt;
  const auto hour = readDigits(text, pos, 2);
  if (!hour || !expect(text, pos, ':')) return std::nullopt;
  const auto minute = readDigits(text, pos, 2);
  if (!minute || !expect(text, pos, ':')) return std::nullopt;
  const auto second = readDigits(text, pos, 2);
  if (!second) return std::nullopt;
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60)
    return std::nullopt;
  double fraction = 0;
  if (expect(text, pos, '.')) {
    double scale = 0.1;
    const size_t start = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      // ".25" adds 2 * 0.1 and then 5 * 0.01.
      fraction += (text[pos++] - '0') * scale;
      scale /= 10;
    }
    if (pos == start) return std::nullopt;
  }
  const auto offset = readZoneOffsetSeconds(text, pos);
  if (!offset || pos != text.size()) return std::nullopt;
  parts.tm_year = *year - 1900;
  parts.tm_mon = *month - 1;
  parts.tm_mday = *day;
  parts.tm_hour = *hour;
  parts.tm_min = *minute;
  parts.tm_sec = *second;
  // timegm reads the fields as UTC, where mktime would apply the computer's own time zone.
  const std::time_t whole = timegm(&parts);
  // The offset is taken away to reach UTC: 12:00:00+02:00 is 10:00:00Z.
  return instantFromSeconds(static_cast<double>(whole - *offset) + fraction);
}

}  // namespace lh
