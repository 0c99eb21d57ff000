#pragma once
// Calendar days as every screen shows them: British English day, abbreviated month and year,
// "11 Oct 2026", in the user's time zone, and the time of day where a day is not enough
// ("14:05", "14:05:09"). Safe from any thread.

#include <string>

#include "core/storage/Instant.h"

namespace lh::DayFormat {

// The day of `instant` in the time zone in effect when the style was made (first use).
std::string string(Instant instant);

// The hour and minute of `instant` on the 24-hour clock, in the same time zone: "14:05".
std::string time(Instant instant);
// The same with the seconds: "14:05:09".
std::string timeWithSeconds(Instant instant);

}  // namespace lh::DayFormat
