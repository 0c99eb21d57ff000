#pragma once
// Instants: a system_clock time point in memory, REAL seconds since 1970-01-01 UTC in SQLite
// and JSON, ISO 8601 text where a format asks for it. Every conversion lives here.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lh {

using Instant = std::chrono::system_clock::time_point;

// Seconds since 1970-01-01 UTC, with the fraction kept.
double secondsSince1970(Instant instant);

// The instant `seconds` after 1970-01-01 UTC; a non-finite value gives the epoch, and a value
// beyond what an Instant holds (about 292 years either side of 1970) the nearest one it holds.
Instant instantFromSeconds(double seconds);

// The instant `seconds` after 1970-01-01 UTC, or nothing when `seconds` is not finite or lies
// beyond what an Instant holds.
std::optional<Instant> checkedInstantFromSeconds(double seconds);

// "2026-10-11T00:00:00Z": UTC, whole seconds (the fraction is dropped).
std::string formatISO8601(Instant instant);

// Reads "YYYY-MM-DDTHH:MM:SS" with an optional fraction and a zone of "Z" or "+hh:mm" /
// "-hh:mm" (also "+hhmm"). Anything else gives nothing.
std::optional<Instant> parseISO8601(std::string_view text);

}  // namespace lh
