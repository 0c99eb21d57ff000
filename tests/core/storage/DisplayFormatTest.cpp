/*
 * Checks the texts shown for byte counts, durations and days, mostly at the values where rounding
 * changes the unit or the form. The day test changes the time zone of the whole process and leaves
 * it changed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <limits>

#include "core/storage/ByteFormat.h"
#include "core/storage/DayFormat.h"
#include "core/storage/DurationFormat.h"

namespace lh {
namespace {

TEST(ByteFormat, DecimalFileSizes) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  // Units step by 1000, and zero is shown in KB. KB carry no decimals, MB at most one and GB at
  // most two, with trailing zeros dropped: 5,000,000 is "5 MB". The smallest signed value is
  // included because its magnitude does not fit in the same type.
  const Case cases[] = {
      {0, "0 KB"},
      {1, "1 byte"},
      {532, "532 bytes"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {12'345, "12 KB"},
      {999'499, "999 KB"},
      {999'500, "1 MB"},  // rounds up into the next unit rather than reading "1000 KB"
      {1'200'000, "1.2 MB"},
      {1'234'567, "1.2 MB"},
      {5'000'000, "5 MB"},
      {1'000'000'000, "1 GB"},
      {2'147'483'648, "2.15 GB"},
      {17'179'869'184, "17.18 GB"},
      {4'200'000'000'000, "4.2 TB"},
      {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
      {-1'500'000, "-1.5 MB"},
      {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ByteFormat::string(c.bytes), c.text) << c.bytes;
}

TEST(ByteFormat, UnsignedCountsAboveTheSignedRangeShowTheLargestSignedValue) {
  EXPECT_EQ(ByteFormat::stringUInt64(std::numeric_limits<std::uint64_t>::max()),
            ByteFormat::string(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(ByteFormat::stringUInt64(34'359'738'368), "34.36 GB");
}

TEST(DurationFormat, MinutesBelowAnHourAndHoursFromThenOn) {
  struct Case {
    std::optional<double> seconds;
    const char* text;
  };
  // Missing, negative, non-finite and absurdly large durations all become a dash. Others are
  // rounded to whole seconds before being split, so 59.5 carries into "1:00" and 3599.5 into
  // "1:00:00". Hours do not roll over into days: 90,061 is 25 hours, 1 minute and 1 second.
  const Case cases[] = {
      {std::nullopt, "\u2013"}, {-1, "\u2013"},       {NAN, "\u2013"},        {INFINITY, "\u2013"},
      {1e300, "\u2013"},        {0, "0:00"},          {0.49, "0:00"},         {0.5, "0:01"},
      {59.5, "1:00"},           {65.4, "1:05"},       {3599.4, "59:59"},      {3599.5, "1:00:00"},
      {3600, "1:00:00"},        {90'061, "25:01:01"}, {360'000, "100:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DurationFormat::string(c.seconds), c.text) << (c.seconds ? *c.seconds : -99);
  }
}

TEST(DayFormat, BritishDayMonthYearInTheLocalZone) {
  setenv("TZ", "America/New_York", 1);  // before the shared style is made
  // 2026-10-11T02:00:00Z is still the 10th in New York.
  EXPECT_EQ(DayFormat::string(instantFromSeconds(1'791'684'000)), "10 Oct 2026");
  // Ten hours later it is the 11th in New York as well.
  EXPECT_EQ(DayFormat::string(instantFromSeconds(1'791'720'000)), "11 Oct 2026");
  EXPECT_EQ(DayFormat::string(instantFromSeconds(1'767'355'200)), "2 Jan 2026");
}

}  // namespace
}  // namespace lh
