#pragma once
// Whether this computer's clock is set before the day the app was built: update dates and
// backup ages depend on it. Pure; callable from any thread.
#include <optional>
#include <string>

#include "core/storage/Instant.h"

namespace lh::ClockSanity {

// A message when `now` is strictly earlier than one day (86,400 s) before `buildDate`.
std::optional<std::string> check(Instant buildDate,
                                 Instant now = std::chrono::system_clock::now());

}  // namespace lh::ClockSanity
