#pragma once
// Byte counts as a file manager shows file sizes: decimal units (1 KB = 1,000 bytes), the unit
// chosen by the size, no fraction for bytes and kilobytes, one digit for megabytes and two from
// gigabytes on, trailing zeros dropped: "0 KB", "1 byte", "532 bytes", "12 KB", "1.2 MB",
// "2.15 GB". Pure functions, safe from any thread.

#include <cstdint>
#include <string>

namespace lh::ByteFormat {

std::string string(std::int64_t bytes);

// A count above the largest signed 64-bit value is shown as that value.
std::string stringUInt64(std::uint64_t bytes);

}  // namespace lh::ByteFormat
