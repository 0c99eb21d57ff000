/*
 * Checks how the total is read from Linux meminfo text and rounded up to whole GiB, then the value
 * for the running machine.
 */
#include "core/storage/PhysicalMemory.h"

#include <gtest/gtest.h>

namespace lh {
namespace {

TEST(PhysicalMemory, MemTotalIsRoundedUpToAWholeGiB) {
  struct Case {
    const char* meminfo;
    std::optional<std::uint64_t> bytes;
  };
  // 8388609 kB is one kB over 8 GiB and becomes 9; 8000000 kB, about 7.63 GiB, becomes 8. A value
  // without digits, another unit or a missing line gives no total.
  const Case cases[] = {
      // 23.5 GiB as Linux reports it on a 24 GiB machine
      {"MemTotal:       24641536 kB\nMemFree:  1000 kB\n", 24 * gibibyte},
      {"MemFree: 5 kB\nMemTotal: 8388608 kB\n", 8 * gibibyte},  // exactly 8 GiB stays 8
      {"MemTotal: 8388609 kB\n", 9 * gibibyte},
      {"MemTotal: 8000000 kB", 8 * gibibyte},
      {"MemTotal: lots kB\n", std::nullopt},
      {"MemTotal: 1024 MB\n", std::nullopt},
      {"MemFree: 5 kB\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto total = parseMemTotal(c.meminfo);
    EXPECT_EQ(total ? std::optional(roundUpToWholeGiB(*total)) : std::nullopt, c.bytes)
        << c.meminfo;
  }
}

TEST(PhysicalMemory, ThisMachineReportsWholeGiB) {
  const std::uint64_t memory = physicalMemory();
  EXPECT_GT(memory, 0u);
  EXPECT_EQ(memory % gibibyte, 0u);
}

}  // namespace
}  // namespace lh
