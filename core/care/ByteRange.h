#pragma once
// The value of an HTTP Range header as a half-open byte range of a file of known size, read as
// HTTP reads it: positions are plain decimal digits and nothing else, and a value that does not
// have that form is ignored. Only the first range of a list is honoured, the end is clamped to
// the file and the suffix form counts back from the end; anything unusable gives nothing, and
// callers then send the whole file. Shared by the share server's file routes and the map page's
// tile handler.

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
// keeps the first non-empty element of the comma-separated list (blanks and tabs may stand
// beside a comma, nowhere else) and reads "first-last", "first-" or "-suffix". A position is
// one or more ASCII digits: a sign, a blank, a letter or any other character makes the whole
// value unusable rather than a different range. Positions past the signed 64-bit range count
// as the largest value. Every range returned has 0 <= lower <= upper <= fileSize and may be
// empty (lower == upper: "bytes=-0", or "bytes=100-99").
std::optional<ByteRange> parseByteRange(std::string_view value, std::int64_t fileSize);

}  // namespace lh
