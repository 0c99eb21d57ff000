/*
 * Reads a typed position by turning the degree, minute and second marks and commas into blanks,
 * then matching the whole text against one pattern. The pattern's groups go to coordinateValue,
 * once for each axis, which joins them into signed degrees. The range is checked last, on the
 * joined values, so "90 30 N" fails as 90.5.
 */
#include "core/maps/Coordinates.h"

#include <charconv>
#include <cmath>

#include "core/text/Regex.h"
#include "core/text/Utf8.h"

namespace lh {
namespace {

std::optional<double> plainNumber(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  double value = 0;
  const char* first = text->data();
  const char* last = first + text->size();
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> coordinateValue(const std::optional<std::string>& degrees,
                                      const std::optional<std::string>& minutes,
                                      const std::optional<std::string>& seconds,
                                      const std::optional<std::string>& hemisphere) {
  const auto d = plainNumber(degrees);
  if (!d) return std::nullopt;
  const double m = plainNumber(minutes).value_or(0);
  const double s = plainNumber(seconds).value_or(0);
  // Minutes and seconds are added to the degrees without their sign, which is put back afterwards.
  // "-33", "51", "30" gives 33 + 0.85 + 0.0083, so -33.8583; added to -33 directly they would pull
  // the value towards zero. Missing minutes or seconds count as 0.
  const double magnitude = (std::fabs(*d) + m / 60) + s / 3600;
  double value = *d < 0 ? -magnitude : magnitude;
  if (hemisphere && (*hemisphere == "S" || *hemisphere == "s" || *hemisphere == "W" ||
                     *hemisphere == "w")) {
    value = -magnitude;
  }
  return value;
}

std::optional<Coordinates> parseCoordinates(std::string_view text) {
  // In UTF-16 each of these marks is one unit, so it can be replaced in place.
  std::u16string marked = toUtf16(text);
  for (char16_t& c : marked) {
    switch (c) {
      case u'\u00B0':
      case u'\u00BA':
      case u'\'':
      case u'\u2032':
      case u'"':
      case u'\u2033':
      case u',':
        c = u' ';
        break;
      default:
        break;
    }
  }
  static const Regex pattern(
      R"(^\s*([NnSs])?\s*(-?\d+(?:\.\d+)?)(?:\s+(\d+(?:\.\d+)?))?(?:\s+(\d+(?:\.\d+)?))?\s*([NnSs])?\s+([EeWw])?\s*(-?\d+(?:\.\d+)?)(?:\s+(\d+(?:\.\d+)?))?(?:\s+(\d+(?:\.\d+)?))?\s*([EeWw])?\s*$)");
  // "48 51 N 2 21 E" fills groups 2, 3 and 5, then 7, 8 and 10, and gives 48.85 and 2.35.
  const auto match = pattern.firstMatch(marked);
  if (!match) return std::nullopt;
  auto group = [&](std::size_t number) -> std::optional<std::string> {
    // The list starts with group 1, hence the - 1. An optional group that took no part has no
    // range.
    const auto& range = match->groups.at(number - 1);
    if (!range) return std::nullopt;
    return fromUtf16(slice(marked, *range));
  };
  auto firstOf = [](std::optional<std::string> a, std::optional<std::string> b) {
    return a && !a->empty() ? a : b;
  };
  // A letter before the numbers wins over one after them.
  const auto lat = coordinateValue(group(2), group(3), group(4), firstOf(group(1), group(5)));
  if (!lat) return std::nullopt;
  const auto lon = coordinateValue(group(7), group(8), group(9), firstOf(group(6), group(10)));
  if (!lon) return std::nullopt;
  if (std::fabs(*lat) <= 90 && std::fabs(*lon) <= 180) return Coordinates{*lat, *lon};
  return std::nullopt;
}

}  // namespace lh
