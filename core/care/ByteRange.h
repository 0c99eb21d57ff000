#pragma once
// The value of an HTTP Range header as a half-open byte range of a file of known size. Only the
// first range of a list is honoured, the end is clamped to the file and the suffix form counts
// back from the end; anything unusable gives nothing, and callers then send the whole file.
// Shared by the share server's file routes and the map page's tile handler.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lh {

struct ByteRange {
  std::int64_t lower = 0;  // included
  std::int64_t upper = 0;  // excluded
  std::int64_t length() const { return upper - lower; }
  bool empty() const { return upper == lower; }
  bool operator==(const ByteRange&) const = default;
};

// Drops the first six characters of `value` (the unit "bytes=" when the caller tested for it),
// keeps the first non-empty piece of the comma-separated list and reads "start-end",
// "start-" or "-suffix". Numbers are an optional "+" and ASCII digits within the signed 64-bit
// range. Every range returned has 0 <= lower <= upper <= fileSize and may be empty (lower ==
// upper: "bytes=-0", or "bytes=100-99").
std::optional<ByteRange> parseByteRange(std::string_view value, std::int64_t fileSize);

}  // namespace lh
