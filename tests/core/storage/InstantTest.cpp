/*
 * Checks that instants convert to and from seconds since 1970 and ISO 8601 text. Out-of-range
 * values clamp to the nearest end in the plain conversions, while the checked one returns nullopt.
 * The tests share no state.
 */
#include "core/storage/Instant.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lh {
namespace {

TEST(Instant, SecondsRoundTripKeepsTheFraction) {
  const Instant instant = instantFromSeconds(1'760'140'800.25);
  EXPECT_DOUBLE_EQ(secondsSince1970(instant), 1'760'140'800.25);
  // NaN has no nearest end to clamp to, so it gives the default instant.
  EXPECT_EQ(instantFromSeconds(NAN), Instant{});
}

TEST(Instant, SecondsBeyondWhatAnInstantHoldsDoNotOverflow) {
  EXPECT_EQ(instantFromSeconds(1e300), Instant::max());
  EXPECT_EQ(instantFromSeconds(-1e300), Instant::min());
  EXPECT_EQ(checkedInstantFromSeconds(1e300), std::nullopt);
  EXPECT_EQ(checkedInstantFromSeconds(INFINITY), std::nullopt);
  EXPECT_EQ(checkedInstantFromSeconds(-86400.5), instantFromSeconds(-86400.5));
}

TEST(Instant, FormatsUtcWithWholeSeconds) {
  // The fraction is dropped, not rounded: 0.9 s past midnight still prints 00:00:00.
  EXPECT_EQ(formatISO8601(instantFromSeconds(1'791'676'800.9)), "2026-10-11T00:00:00Z");
  // The far ends, as a date read from a damaged file may be clamped to.
  EXPECT_EQ(formatISO8601(Instant::min()), "1677-09-21T00:12:43Z");
  EXPECT_EQ(formatISO8601(Instant::max()), "2262-04-11T23:47:16Z");
  EXPECT_EQ(parseISO8601("1013-12-16T10:00:00Z"), Instant::min());
}

TEST(Instant, ParsesTheZoneFormsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // Offsets are subtracted: 02:00 at +02:00 and 23:00 the day before at -0100 are both midnight
  // UTC.
  const Case cases[] = {
      {"2026-10-11T00:00:00Z", 1'791'676'800},
      {"2026-10-11T02:00:00+02:00", 1'791'676'800},
      {"2026-10-10T23:00:00-0100", 1'791'676'800},
      {"2026-10-11T00:00:00.5Z", 1'791'676'800.5},
      {"2026-10-11T00:00:00", std::nullopt},
      {"2026-13-11T00:00:00Z", std::nullopt},
      {"2026-10-11 00:00:00Z", std::nullopt},
      {"2026-10-11T00:00:00Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parseISO8601(c.text);
    // A mismatch ends the test here, so *c.seconds below is never read from an empty optional.
    ASSERT_EQ(parsed.has_value(), c.seconds.has_value()) << c.text;
    if (parsed) {
      EXPECT_DOUBLE_EQ(secondsSince1970(*parsed), *c.seconds) << c.text;
    }
  }
}

}  // namespace
}  // namespace lh
