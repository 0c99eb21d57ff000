#pragma once
// Typed positions read as a latitude and a longitude: decimal degrees ("48.8566, 2.3522"),
// degrees with minutes and seconds with or without their marks (° ′ ″ ' " º), hemisphere letters
// before or after the numbers, or signed numbers. Numbers are read with a full stop as decimal
// mark whatever the user's locale; a comma always separates.
//
// Pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace lh {

struct Coordinates {
  double lat = 0;
  double lon = 0;
  bool operator==(const Coordinates&) const = default;
};

// (latitude, longitude) in degrees, north and east positive, or none when the text does not
// read as a position or lies beyond ±90 / ±180.
std::optional<Coordinates> parseCoordinates(std::string_view text);

// One coordinate from its degrees, minutes and seconds texts and a hemisphere letter; S, s, W
// and w make it negative whatever the sign of the degrees. None when the degrees do not read.
std::optional<double> coordinateValue(const std::optional<std::string>& degrees,
                                      const std::optional<std::string>& minutes,
                                      const std::optional<std::string>& seconds,
                                      const std::optional<std::string>& hemisphere);

}  // namespace lh
