/*
 * Runs parseByteRange over a table of header values and file sizes, from ordinary ranges to
 * overflowing numbers and malformed text. Results are half-open, so the last position asked for
 * becomes an end one higher.
 */
#include "core/care/ByteRange.h"

#include <gtest/gtest.h>

namespace lh {
namespace {

TEST(ByteRange, ReadsTheFirstRangeClampedToTheFileAndIgnoresMalformedOnes) {
  struct Case {
    const char* value;
    std::int64_t size;
    // No value means that the header gives no usable range; a range whose two ends are equal is a
    // valid but empty one.
    std::optional<ByteRange> expected;
  };
  // bytes=0-499 gives 0 to 500, and bytes=-200 of 1000 means the last 200 bytes, from 800. An end
  // or suffix length too large for the file, or even for 64 bits, is clamped, but a start at or
  // past the end gives no range. An end one below the start, as in 100-99, is empty, while 100-50
  // is refused. An empty file accepts a suffix but no start position.
  const Case cases[] = {
      {"bytes=0-499", 1000, ByteRange{0, 500}},
      {"bytes=0-0", 1000, ByteRange{0, 1}},
      {"bytes=500-", 1000, ByteRange{500, 1000}},
      {"bytes=500-x", 1000, std::nullopt},
      {"bytes=900-5000", 1000, ByteRange{900, 1000}},
      {"bytes=0-9223372036854775807", 1000, ByteRange{0, 1000}},
      {"bytes=0-9223372036854775808", 1000, ByteRange{0, 1000}},  // beyond 64 bits: the end
      {"bytes=0-18446744073709551616", 1000, ByteRange{0, 1000}},
      {"bytes=9223372036854775808-", 1000, std::nullopt},
      {"bytes=-200", 1000, ByteRange{800, 1000}},
      {"bytes=-2000", 1000, ByteRange{0, 1000}},
      {"bytes=-9223372036854775807", 1000, ByteRange{0, 1000}},
      {"bytes=-18446744073709551616", 1000, ByteRange{0, 1000}},
      {"bytes=-0", 1000, ByteRange{1000, 1000}},
      {"bytes=1000-", 1000, std::nullopt},
      {"bytes=5000-6000", 1000, std::nullopt},
      {"bytes=100-99", 1000, ByteRange{100, 100}},
      {"bytes=100-50", 1000, std::nullopt},
      {"bytes=0-99,200-299", 1000, ByteRange{0, 100}},
      {"bytes=,0-99", 1000, ByteRange{0, 100}},
      {"bytes=0-99 ,\t200-299", 1000, ByteRange{0, 100}},  // blanks beside a comma
      {"bytes=, \t0-99", 1000, ByteRange{0, 100}},
      {"bytes=0-99,0-50", 1000, ByteRange{0, 100}},
      {"bytes=1-2-3", 1000, std::nullopt},
      {"bytes=abc", 1000, std::nullopt},
      {"bytes=", 1000, std::nullopt},
      {"bytes", 1000, std::nullopt},
      {"bytes=-+", 1000, std::nullopt},
      {"bytes=-5-", 1000, std::nullopt},
      {"bytes=-", 1000, std::nullopt},
      // Positions are plain digits: anything else leaves the value unusable, never another range.
      {"bytes= 0-1", 1000, std::nullopt},
      {"bytes= 0-99", 1000, std::nullopt},
      {"bytes=0-99 ", 1000, std::nullopt},
      {"bytes=0 -99", 1000, std::nullopt},
      {"bytes=0-\t99", 1000, std::nullopt},
      {"bytes=0x10-20", 1000, std::nullopt},
      {"bytes=+1-+2", 1000, std::nullopt},
      {"bytes=+5-9", 1000, std::nullopt},
      {"bytes=5-+9", 1000, std::nullopt},
      {"bytes=+-9", 1000, std::nullopt},
      {"bytes=abc-100", 1000, std::nullopt},
      {"bytes=1e2-200", 1000, std::nullopt},
      {"bytes=\xd9\xa3-5", 1000, std::nullopt},  // an Arabic-Indic digit is not an ASCII one
      {"bytes=0-", 0, std::nullopt},
      {"bytes=-10", 0, ByteRange{0, 0}},
  };
  for (const Case& c : cases) {
    // Does not stop at a failure, so one run shows every wrong row with its value and size.
    EXPECT_EQ(parseByteRange(c.value, c.size), c.expected) << c.value << " of " << c.size;
  }
}

}  // namespace
}  // namespace lh
