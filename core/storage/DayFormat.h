#pragma once
// Calendar days as every screen shows them: British English day, abbreviated month and year,
// "11 Oct 2026", in the user's time zone. Safe from any thread.

#include <string>

#include "core/storage/Instant.h"

namespace lh::DayFormat {

// The day of `instant` in the time zone in effect when the style was made (first use).
std::string string(Instant instant);

}  // namespace lh::DayFormat
