/*
 * Checks how typed text becomes a latitude and longitude in degrees, through the parser for a
 * whole position and the function that builds one value from its parts. Text that gives no
 * position yields an empty result.
 */
#include <gtest/gtest.h>

#include "core/maps/Coordinates.h"

namespace lh {
namespace {

TEST(CoordinatesTest, ReadsTheFormsPeopleType) {
  struct Case {
    const char* text;
    double lat, lon;
  };
  // Without marks, the numbers are shared out from the left: "48 51 2 21" is 48 + 51/60 + 2/3600
  // north and 21 east. A comma only separates, so "48,85 2,35" reads as 48 85 2 35, and 85 minutes
  // are carried over, giving 49.417.
  const Case cases[] = {
      {"39.74, -104.99", 39.74, -104.99},
      {"39°44′32″N 104°59′02″W", 39.742222222, -104.983888889},
      {"39°44'32\"N 104°59'02\"W", 39.742222222, -104.983888889},
      {"48.8566, 2.3522", 48.8566, 2.3522},
      {"48.8566N 2.3522E", 48.8566, 2.3522},
      {"N48.8566 E2.3522", 48.8566, 2.3522},
      {"48°51′30″N 2°21′5″E", 48.858333333, 2.351388889},
      {"48º51'30\"N 2º21'5\"E", 48.858333333, 2.351388889},
      {"S 33 52 0 E 151 12 30", -33.866666667, 151.208333333},
      {"33.87 S 151.21 E", -33.87, 151.21},
      {"-33.87 S 151.21 E", -33.87, 151.21},
      {"N -33.87 E 151.21", -33.87, 151.21},
      {"48 N 2 W", 48, -2},
      {"n 48 e 2", 48, 2},
      {"48 51 30 2 21 5", 48.858333333, 2.351388889},
      {"48 51 2 21", 48.850555556, 21},
      {"48,85 2,35", 49.417222222, 35},
      {"48 75 2", 49.25, 2},
      {"90 180", 90, 180},
      {"-90 -180", -90, -180},
      {"N 48 S 2", 48, 2},
      {"  12.5\t-7  ", 12.5, -7},
  };
  for (const auto& c : cases) {
    const auto result = parseCoordinates(c.text);
    ASSERT_TRUE(result) << c.text;
    EXPECT_NEAR(result->lat, c.lat, 1e-8) << c.text;
    EXPECT_NEAR(result->lon, c.lon, 1e-8) << c.text;
  }
}

TEST(CoordinatesTest, RefusesWhatIsNotAPosition) {
  for (const char* text :
       {"91 0", "0 181", "48.85N2.35E", "", "   ", "48.85", "1 2 3 4 5 6 7",
        "\u221233.87 151.21", "48\u00B051\u201930\u201DN 2\u00B021\u20195\u201DE", "abc def",
        "48.85 2.35 x", "1e5 2"}) {
    EXPECT_FALSE(parseCoordinates(text)) << text;
  }
}

// S or W makes the value negative and does not flip one that already is; N leaves -10 as it
// stands. Seconds that are no number count as zero: 10 + 30/60, west, is -10.5.
TEST(CoordinatesTest, HemisphereLetterWinsOverTheSign) {
  EXPECT_EQ(coordinateValue("-10", std::nullopt, std::nullopt, "S"), -10.0);
  EXPECT_EQ(coordinateValue("-10", std::nullopt, std::nullopt, "N"), -10.0);
  EXPECT_EQ(coordinateValue("10", "30", "abc", "w"), -10.5);
  EXPECT_FALSE(coordinateValue(" 10", std::nullopt, std::nullopt, std::nullopt));
  EXPECT_FALSE(coordinateValue(std::nullopt, "1", "1", "N"));
}

}  // namespace
}  // namespace lh
