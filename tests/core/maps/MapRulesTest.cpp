/*
 * Checks the rules behind the map screen, which turn installed maps, typed fields and tool output
 * into texts, addresses, scripts and download arguments. Most of the tests pass plain values in
 * and compare exact strings, so a change of wording or number format shows up here. Two of them
 * change state of the whole process, the numeric locale and an environment variable, and put it
 * back before they end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/maps/MapRules.h"

#include <nlohmann/json.hpp>

namespace lh {
namespace {

using namespace MapRules;

// An empty `header` stands for a map file whose header gave nothing; the rules then fall back on
// the file name.
OfflineMap mapOf(std::string name, std::int64_t size, std::optional<PMTilesHeader> header) {
  return OfflineMap{.fileURL = "/maps/" + name, .name = name, .sizeBytes = size, .header = header};
}

// The latitudes are fixed, so only the width from `west` to `east` decides whether the map counts
// as a world map.
PMTilesHeader headerOf(std::string name, int minZoom, int maxZoom, double west, double east) {
  PMTilesHeader h;
  h.name = std::move(name);
  h.minZoom = minZoom;
  h.maxZoom = maxZoom;
  h.minLon = west;
  h.maxLon = east;
  h.minLat = -85;
  h.maxLat = 85;
  return h;
}

TEST(MapRulesTest, MapsKeyAndStatusFollowTheInstalledMaps) {
  const auto world = mapOf("world.pmtiles", 5000, headerOf("World", 0, 5, -180, 180));
  // 150 + 150 is 300 degrees, which is still not wide enough for a world overview.
  const auto exactly300 = mapOf("wide.pmtiles", 10, headerOf("Wide", 0, 5, -150, 150));
  const auto denver = mapOf("denver.pmtiles", 100, headerOf("Denver", 0, 14, -105.2, -104.6));
  const auto broken = mapOf("home.pmtiles", 2048, std::nullopt);
  struct Case {
    std::vector<OfflineMap> maps;
    bool importing;
    std::optional<std::pair<double, double>> pin;
    std::string status;
  };
  // A marker goes before an import, and an import before the list of maps. A map without a header
  // is listed by its file name less the extension, here "home".
  const Case cases[] = {
      {{}, false, std::nullopt, "No map data yet — Map Data › Download a Region"},
      {{world}, false, std::nullopt, "World map, offline"},
      {{world, denver, broken}, false, std::nullopt,
       "World map, offline · street detail: Denver, home"},
      {{exactly300}, false, std::nullopt, "No world overview yet · street detail: Wide"},
      {{broken}, true, std::nullopt, "Importing map…"},
      {{world}, true, std::pair{39.74, -104.99}, "Marker 39.74000, -104.99000"},
  };
  for (const auto& c : cases) EXPECT_EQ(statusText(c.maps, c.importing, c.pin), c.status);
  EXPECT_EQ(mapsKey({}), "");
  // The key is built from file name and size, not from the title in the header, so a map replaced
  // by one of another size gives a new key.
  EXPECT_EQ(mapsKey({denver, broken}), "denver.pmtiles:100|home.pmtiles:2048");
  EXPECT_EQ(markerCopyText(39.74, -104.99), "39.74000, -104.99000");
}

TEST(MapRulesTest, DownloadDetailHereRefusesLargeViewsAndNamesThePreset) {
  EXPECT_FALSE(downloadDetailHere(std::nullopt).refusal);
  EXPECT_FALSE(downloadDetailHere(std::nullopt).preset);

  // The bounds run west, south, east, north. 5 by 5 degrees is 25 square degrees, the largest view
  // here that still gets a preset; 5.001 by 5 below gets none.
  const auto exactly25 = downloadDetailHere(GeoBounds{0, 0, 5, 5});
  ASSERT_TRUE(exactly25.preset);
  EXPECT_FALSE(exactly25.refusal);

  // 10.5 degrees near the equator, at about 111 km each, make the 1165 km of the message.
  const auto wide = downloadDetailHere(GeoBounds{0, 0, 10.5, 3});
  ASSERT_TRUE(wide.refusal);
  EXPECT_EQ(wide.refusal->title(), "Zoom in first");
  EXPECT_EQ(wide.refusal->message(),
            "The current view is about 1165 km across; street-level detail for an area that "
            "large would be many gigabytes.");
  EXPECT_FALSE(downloadDetailHere(GeoBounds{0, 0, 5.001, 5}).preset);

  const auto denver = downloadDetailHere(GeoBounds{-105.2, 39.5, -104.6, 40.0});
  ASSERT_TRUE(denver.preset);
  // The name is the middle of the view, latitude first, to two decimals with "_" for the point:
  // (39.5 + 40.0) / 2 is 39_75 and (-105.2 - 104.6) / 2 is -104_90. The minus sign stays, hence
  // the double hyphen.
  EXPECT_EQ(*denver.preset, (RegionPreset{"area-39_75--104_90", -105.2, 39.5, -104.6, 40.0, 14}));
  EXPECT_EQ(downloadDetailHere(GeoBounds{151.0, -34.0, 151.42, -33.74}).preset->name,
            "area--33_87-151_21");
}

// These texts go into scripts and addresses, where a decimal comma would split one argument into
// two. The locale holds for the whole process, so it is set back at the end.
TEST(MapRulesTest, NumbersAreShortestWithAFractionAndNeverLocalised) {
  ::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a decimal comma, where the system has it
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers keep ".0", and the last case needs 17 digits to read back as the same double.
  for (const auto& c : {Case{12, "12.0"}, Case{65, "65.0"}, Case{-104.99, "-104.99"},
                        Case{0.00001, "1e-05"}, Case{0.0001, "0.0001"}, Case{0, "0.0"},
                        Case{39.74, "39.74"}, Case{0.1 + 0.2, "0.30000000000000004"}}) {
    EXPECT_EQ(numberText(c.value), c.text);
  }
  EXPECT_EQ(boundText(-105.9), "-105.900");
  EXPECT_EQ(markerCopyText(1.5, 2), "1.50000, 2.00000");
  ::setlocale(LC_NUMERIC, "C");
}

TEST(MapRulesTest, PageAddressAndScripts) {
  EXPECT_EQ(pageAddress(std::nullopt), "lhweb://assets/map.html");
  EXPECT_EQ(pageAddress(std::array{39.74, -104.99, 65.0}),
            "lhweb://assets/map.html?lat=39.74&lon=-104.99&acc=65.0&z=11");
  // An accuracy of up to 2000 opens at zoom 11; anything above it, as in the next line, opens at
  // 9.
  EXPECT_EQ(pageAddress(std::array{1.0, 2.0, 2000.0}), "lhweb://assets/map.html?lat=1.0&lon=2.0&acc=2000.0&z=11");
  EXPECT_EQ(pageAddress(std::array{1.0, 2.0, 2000.5}), "lhweb://assets/map.html?lat=1.0&lon=2.0&acc=2000.5&z=9");
  // The test before "&&" makes the script do nothing while the page has not yet defined the
  // function.
  EXPECT_EQ(goToScript(39.74, -104.99, 12.0), "window.lhGoTo && lhGoTo(39.74, -104.99, 12.0)");
  EXPECT_EQ(goToScript(1, 2, std::nullopt), "window.lhGoTo && lhGoTo(1.0, 2.0)");
  PMTilesHeader world;
  world.minLon = -180;
  world.minLat = -85;
  world.maxLon = 180;
  world.maxLat = 85;
  EXPECT_EQ(fitScript(world), "window.lhFit && lhFit(-180.0, -85.0, 180.0, 85.0)");
  EXPECT_EQ(setLocationScript(1, 2, 0), "window.lhSetLocation && lhSetLocation(1.0, 2.0, 0.0, true)");
}

TEST(MapRulesTest, BoundsNeedExactlyFourNumbers) {
  EXPECT_EQ(parseBounds("[-105.9,38.5,-103.5,40.9]"), (GeoBounds{-105.9, 38.5, -103.5, 40.9}));
  // Broken JSON must give an empty result as well; an exception would fail the test.
  for (const char* text : {"null", "[1,2,3]", "[1,2,3,4,5]", "[1,2,\"3\",4]", "", "{}", "[1,2,3,"}) {
    EXPECT_FALSE(parseBounds(text)) << text;
  }
}

TEST(MapRulesTest, RegionFieldsValidateLikeStrtodInTheCLocale) {
  for (const char* good : {"-105.9", "1e1", "inf", "nan", "0x1p3", "+4", ".5"}) {
    EXPECT_TRUE(isNumberText(good)) << good;
  }
  // strtod alone would skip leading blanks and stop at the first character it can't use, so both
  // cases have to be refused separately.
  for (const char* bad : {"", " 1", "1 ", "1,5", "abc", "1.5x", "\t2"}) {
    EXPECT_FALSE(isNumberText(bad)) << bad;
  }
  EXPECT_TRUE(isValidRegion("home", "-105.9", "38.5", "-103.5", "40.9"));
  EXPECT_TRUE(isValidRegion("home", "10", "95", "-10", "-95")) << "no range or order check";
  EXPECT_FALSE(isValidRegion("   \t", "1", "2", "3", "4"));
  EXPECT_FALSE(isValidRegion("\u00A0", "1", "2", "3", "4"));
  EXPECT_TRUE(isValidRegion("\n", "1", "2", "3", "4")) << "line breaks are not trimmed";
  EXPECT_FALSE(isValidRegion("home", "1", "2", "3", ""));
}

TEST(MapRulesTest, RegionFileNameStampAndArguments) {
  // Each character that is not kept becomes one hyphen, counted in characters and not bytes: "東京"
  // is six bytes but gives two hyphens.
  EXPECT_EQ(regionFileName("Front Range/North"), "Front-Range-North.pmtiles");
  EXPECT_EQ(regionFileName("abç"), "ab-.pmtiles");
  EXPECT_EQ(regionFileName(" home "), "-home-.pmtiles");
  EXPECT_EQ(regionFileName("東京"), "--.pmtiles");
  // 00:30 UTC on 2 March 2024 (a leap year): yesterday is 1 March.
  const Instant march2 = instantFromSeconds(1709339400);
  EXPECT_EQ(planetDateStamp(march2), "20240301");
  // Midnight UTC on 1 January 2024, so the day before falls in the old year.
  EXPECT_EQ(planetDateStamp(instantFromSeconds(1704067200)), "20231231");
  // The bounds are passed on as typed: "1e1" is not rewritten as 10.
  EXPECT_EQ(extractArguments("https://x/20240301.pmtiles", "/lib/staging/home.pmtiles", "1e1",
                             "38.5", "-103.5", "40.9", 12),
            (std::vector<std::string>{"extract", "https://x/20240301.pmtiles",
                                      "/lib/staging/home.pmtiles", "--bbox=1e1,38.5,-103.5,40.9",
                                      "--maxzoom=12"}));
  ::setenv("LARKSPURHOLD_PLANET_URL", "http://127.0.0.1:9/planet", 1);
  // The slash is added when the variable lacks one, so a file name can follow directly.
  EXPECT_EQ(planetBaseURL(), "http://127.0.0.1:9/planet/");
  ::unsetenv("LARKSPURHOLD_PLANET_URL");
  EXPECT_EQ(planetBaseURL().rfind("https://", 0), 0u);
}

TEST(MapRulesTest, LogKeepsItsLast3000CharactersOnceOver4000) {
  std::string log;
  appendLogLine(log, std::string(3990, 'a'));
  EXPECT_EQ(log.size(), 3991u);
  // 3,991 characters and these 11, newline included, make 4,002, the first length over 4,000, so
  // the cut happens now.
  appendLogLine(log, "0123456789");
  ASSERT_EQ(log.size(), 3000u);
  EXPECT_EQ(log.substr(log.size() - 11), "0123456789\n");
  // Characters, not bytes: a cut never splits one.
  std::string wide;
  // Each line is four characters: 1,000 lines make exactly 4,000 and stay whole, and the 1,001st
  // brings on the cut.
  for (int i = 0; i < 1001; ++i) appendLogLine(wide, "ééé");
  // The last 3,000 characters are 750 lines of "ééé\n", seven bytes each.
  EXPECT_EQ(wide.size(), 5250u);
  EXPECT_EQ(wide.substr(0, 7), "ééé\n");
}

TEST(MapRulesTest, FailureLineTakesTheLastNonEmptyLineOfStderrElseStdout) {
  EXPECT_EQ(failureLine(1, "first\nboom\n\n", "x\n"), "\nFailed (exit 1). boom");
  EXPECT_EQ(failureLine(1, "", "fetching\nFailed to extract, 404\n"),
            "\nFailed (exit 1). Failed to extract, 404");
  EXPECT_EQ(failureLine(0, "", ""), "\nFailed (exit 0). ");
  // A stderr of nothing but line breaks counts as empty, so stdout is used, and the carriage
  // return is dropped from its line.
  EXPECT_EQ(failureLine(15, "\r\n\n", "last\r\n"), "\nFailed (exit 15). last");
}

TEST(MapRulesTest, MenuTexts) {
  // Sizes are shown in decimal units: 52,400,000 bytes are 52.4 MB.
  const auto world = mapOf("w.pmtiles", 52'400'000, headerOf("World", 0, 14, -180, 180));
  const auto plain = mapOf("alps.pmtiles", 2048, std::nullopt);
  EXPECT_EQ(mapRowTitle(world), "World (world)");
  EXPECT_EQ(mapRowTitle(plain), "alps");
  EXPECT_EQ(mapInfoLine(world), "52.4 MB · zoom 0–14");
  EXPECT_EQ(mapInfoLine(plain).find("zoom"), std::string::npos);
  EXPECT_EQ(trashQuestion(world), "Move the “World” map to the Trash?");
  EXPECT_EQ(trashDetail(world), "52.4 MB. Regions from Library updates can be downloaded again.");
  EXPECT_EQ(worldMapItemTitle(true), "Full World Map Installed");
  EXPECT_TRUE(world.isDetailedWorldMap());
}

// `now` is passed in, so the result does not hang on the clock.
TEST(MapRulesTest, RelativeDatesNameTheAge) {
  const Instant now = instantFromSeconds(1'700'000'000);
  EXPECT_EQ(relativeDate(now - std::chrono::minutes(5), now), "5 minutes ago");
  EXPECT_EQ(relativeDate(now - std::chrono::hours(30), now), "yesterday");
}

}  // namespace
}  // namespace lh

namespace lh {
namespace {

TEST(MapRulesListTest, MapListGivesWorldDefaultsWithoutAHeader) {
  EXPECT_EQ(MapRules::mapListJSON({}), "[]");
  PMTilesHeader h;
  h.name = "Denver";
  h.minZoom = 0;
  h.maxZoom = 14;
  h.minLon = -105.5;
  h.maxLon = -104.5;
  const auto json = nlohmann::json::parse(MapRules::mapListJSON(
      {OfflineMap{.name = "d.pmtiles", .sizeBytes = 5, .header = h},
       OfflineMap{.name = "home.pmtiles", .sizeBytes = 1}}));
  EXPECT_EQ(json[0]["name"], "Denver");
  EXPECT_EQ(json[0]["version"], "");
  EXPECT_EQ(json[0]["bounds"][0], -105.5);
  // Comparing parsed JSON leaves key order and spacing free. Without a header the page still gets
  // every field, with bounds that cover the world.
  EXPECT_EQ(json[1], nlohmann::json::parse(R"({"file":"home.pmtiles","name":"home","minZoom":0,
      "maxZoom":15,"version":"","bounds":[-180,-85,180,85],"center":[0,0]})"));
}

}  // namespace
}  // namespace lh
