/*
 * Turns a length in seconds into clock text by whole-number division, after sending back a dash
 * for values that cannot be counted.
 */
#include "core/storage/DurationFormat.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

namespace lh::DurationFormat {

std::string string(std::optional<double> seconds) {
  constexpr const char* enDash = "\u2013";
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return enDash;
  // Rounded before the split, so 59.5 becomes 60 and reads "1:00", not "0:60".
  const double rounded = std::round(*seconds);
  if (rounded >= 9.2e18) return enDash;  // beyond a signed 64-bit count of seconds
  const auto total = static_cast<std::int64_t>(rounded);
  if (total < 3600) return fmt::format("{}:{:02}", total / 60, total % 60);
  return fmt::format("{}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
}

}  // namespace lh::DurationFormat
