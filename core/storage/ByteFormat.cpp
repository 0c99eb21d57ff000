#include "core/storage/ByteFormat.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

namespace lh::ByteFormat {

namespace {

struct Unit {
  const char* name;
  int fractionDigits;
};

constexpr std::array<Unit, 7> units = {
    {{"bytes", 0}, {"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};

// `value` rounded to `digits` fraction digits, trailing zeros and a bare point dropped.
std::string number(double value, int digits) {
  std::string text = fmt::format("{:.{}f}", value, digits);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

std::string magnitude(std::uint64_t bytes) {
  // A figure where every other size shows one: "Zero KB" reads as a word among numbers.
  if (bytes == 0) return "0 KB";
  if (bytes == 1) return "1 byte";
  if (bytes < 1000) return fmt::format("{} bytes", bytes);
  double scaled = static_cast<double>(bytes);
  size_t unit = 0;
  // Move up a unit while the rounded figure would read 1000 or more ("1 MB", not "1000 KB").
  while (unit + 1 < units.size()) {
    const double factor = std::pow(10.0, units[unit].fractionDigits);
    if (unit > 0 && std::round(scaled * factor) / factor < 1000) break;
    scaled /= 1000;
    ++unit;
  }
  return fmt::format("{} {}", number(scaled, units[unit].fractionDigits), units[unit].name);
}

}  // namespace

std::string string(std::int64_t bytes) {
  if (bytes >= 0) return magnitude(static_cast<std::uint64_t>(bytes));
  // The magnitude of the smallest value does not fit a signed count; it fits an unsigned one.
  return "-" + magnitude(0 - static_cast<std::uint64_t>(bytes));
}

std::string stringUInt64(std::uint64_t bytes) {
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return string(static_cast<std::int64_t>(bytes > largest ? largest : bytes));
}

}  // namespace lh::ByteFormat
