#include "core/care/ByteRange.h"

#include <gtest/gtest.h>

namespace lh {
namespace {

TEST(ByteRange, ReadsTheFirstRangeClampedToTheFile) {
  struct Case {
    const char* value;
    std::int64_t size;
    std::optional<ByteRange> expected;
  };
  const Case cases[] = {
      {"bytes=0-499", 1000, ByteRange{0, 500}},
      {"bytes=0-0", 1000, ByteRange{0, 1}},
      {"bytes=500-", 1000, ByteRange{500, 1000}},
      {"bytes=500-x", 1000, ByteRange{500, 1000}},
      {"bytes=900-5000", 1000, ByteRange{900, 1000}},
      {"bytes=0-9223372036854775807", 1000, ByteRange{0, 1000}},
      {"bytes=0-9223372036854775808", 1000, ByteRange{0, 1000}},  // beyond 64 bits: no end
      {"bytes=9223372036854775808-", 1000, std::nullopt},
      {"bytes=-200", 1000, ByteRange{800, 1000}},
      {"bytes=-2000", 1000, ByteRange{0, 1000}},
      {"bytes=-9223372036854775807", 1000, ByteRange{0, 1000}},
      {"bytes=-0", 1000, ByteRange{1000, 1000}},
      {"bytes=1000-", 1000, std::nullopt},
      {"bytes=5000-6000", 1000, std::nullopt},
      {"bytes=100-99", 1000, ByteRange{100, 100}},
      {"bytes=100-50", 1000, std::nullopt},
      {"bytes=0-99,200-299", 1000, ByteRange{0, 100}},
      {"bytes=,0-99", 1000, ByteRange{0, 100}},
      {"bytes=0-99,0-50", 1000, ByteRange{0, 100}},
      {"bytes=1-2-3", 1000, std::nullopt},
      {"bytes=abc", 1000, std::nullopt},
      {"bytes=", 1000, std::nullopt},
      {"bytes", 1000, std::nullopt},
      {"bytes=+5-+9", 1000, ByteRange{5, 10}},
      {"bytes=+-9", 1000, ByteRange{991, 1000}},
      {"bytes=-+", 1000, std::nullopt},
      {"bytes=-5-", 1000, std::nullopt},
      {"bytes= 0-99", 1000, ByteRange{901, 1000}},
      {"bytes=abc-100", 1000, ByteRange{900, 1000}},
      {"bytes=0-", 0, std::nullopt},
      {"bytes=-10", 0, ByteRange{0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseByteRange(c.value, c.size), c.expected) << c.value << " of " << c.size;
  }
}

}  // namespace
}  // namespace lh
