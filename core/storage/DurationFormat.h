#pragma once
// Lengths of time as a player shows them: "0:00", "1:05", "1:00:00", "25:01:01" (hours are not
// limited to two digits); "–" (an en dash) when there is no usable value. Pure, safe from any
// thread.

#include <optional>
#include <string>

namespace lh::DurationFormat {

// Rounds to the nearest whole second, halves away from zero, then "m:ss" below an hour and
// "h:mm:ss" from an hour on. Absent, not finite, negative, or too large for a 64-bit count of
// seconds gives "–".
std::string string(std::optional<double> seconds);

}  // namespace lh::DurationFormat
