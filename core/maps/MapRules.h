#pragma once
// The decisions and texts of the map screen, its menu, the map page bridge and the region
// sheet that need no screen: the maps key, the status line, the "Download Detail Here" rule,
// the page address and script texts with their number format, the reading of the page's
// visible rectangle, and the region extraction's validation, file name, date stamp, command
// line, log cap and failure line.
//
// Every number that reaches a page, a command line or a label is written here, locale-free
// (the app runs with the user's LC_NUMERIC, which may write a decimal comma).
//
// Pure functions, safe from any thread (planetBaseURL reads the environment).

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/maps/PMTilesHeader.h"
#include "core/storage/Instant.h"
#include "core/storage/UserFacingError.h"

namespace lh {

// A rectangle in degrees.
struct GeoBounds {
  double west = 0;
  double south = 0;
  double east = 0;
  double north = 0;
  bool operator==(const GeoBounds&) const = default;
};

// The area handed from the map screen to the region sheet.
struct RegionPreset {
  std::string name{};
  double west = 0;
  double south = 0;
  double east = 0;
  double north = 0;
  int zoom = 14;
  bool operator==(const RegionPreset&) const = default;
};

namespace MapRules {

// --- The map screen ---------------------------------------------------------------------------
// "a.pmtiles:100|b.pmtiles:2048": changes whenever a map is added, removed or resized.
std::string mapsKey(const std::vector<OfflineMap>& maps);
bool hasWorldOverview(const std::vector<OfflineMap>& maps);
// The maps that are not world overviews, in list order.
std::vector<OfflineMap> regions(const std::vector<OfflineMap>& maps);
// The line under the title: the marker, else "Importing map…", else what is installed.
std::string statusText(const std::vector<OfflineMap>& maps, bool importing,
                       const std::optional<std::pair<double, double>>& pin);
// "39.74000, -104.99000": the marker as copied.
std::string markerCopyText(double lat, double lon);

// What "Download Detail Here" does with the page's visible rectangle: open the sheet empty
// (no rectangle), refuse a view over 25 square degrees ("Zoom in first"), or open the sheet
// with the area as its preset.
struct DetailDecision {
  std::optional<UserFacingError> refusal{};
  std::optional<RegionPreset> preset{};
};
DetailDecision downloadDetailHere(const std::optional<GeoBounds>& visible);

// The "Could not read those coordinates" error.
UserFacingError unreadableCoordinates();

// --- The map data menu -------------------------------------------------------------------------
// The display name, with " (world)" for a world overview.
std::string mapRowTitle(const OfflineMap& map);
// "52.4 MB · zoom 0–14", the zoom part only with a readable header.
std::string mapInfoLine(const OfflineMap& map);
std::string worldMapItemTitle(bool hasDetailedWorldMap);
// The trash confirmation's message and informative text.
std::string trashQuestion(const OfflineMap& map);
std::string trashDetail(const OfflineMap& map);

// --- The map page ------------------------------------------------------------------------------
// The shortest text that reads back as the same double, always with a fraction ("12.0"), in
// exponent form below 0.0001 ("1e-05") and from 1e16.
std::string numberText(double value);
// "lhweb://assets/map.html", with "?lat=…&lon=…&acc=…&z=9|11" when a position is known.
std::string pageAddress(const std::optional<std::array<double, 3>>& latLonAccuracy);
std::string goToScript(double lat, double lon, std::optional<double> zoom);
std::string fitScript(const PMTilesHeader& header);
std::string setLocationScript(double lat, double lon, double accuracy);
// The script whose result is the visible rectangle as JSON text.
inline constexpr std::string_view boundsScript =
    "JSON.stringify(window.lhMap ? lhMap.getBounds().toArray().flat() : null)";
// The rectangle from the bounds script's JSON: exactly four numbers, else none.
std::optional<GeoBounds> parseBounds(std::string_view json);

// The installed maps as the page's list request answers them: a compact JSON array of
// {"file","name","minZoom","maxZoom","version","bounds","center"}, with the world's defaults
// for a map without a readable header.
std::string mapListJSON(const std::vector<OfflineMap>& maps);

// --- Region extraction -------------------------------------------------------------------------
// Whether the whole text reads as a number (strtod in the C locale; no white space around it).
bool isNumberText(std::string_view text);
// The sheet's fields are valid: four numbers and a name that is not blank.
bool isValidRegion(std::string_view name, std::string_view west, std::string_view south,
                   std::string_view east, std::string_view north);
// `name` with every code point outside A–Z a–z 0–9 _ - replaced by "-", plus ".pmtiles".
std::string regionFileName(std::string_view name);
// Yesterday's date in UTC as "yyyyMMdd": the newest planet build surely published.
std::string planetDateStamp(Instant now);
// The base address of the public daily planet builds, ending in "/": the build setting,
// unless LARKSPURHOLD_PLANET_URL names another.
std::string planetBaseURL();
// The five arguments of "pmtiles extract".
std::vector<std::string> extractArguments(const std::string& source,
                                          const std::filesystem::path& output,
                                          std::string_view west, std::string_view south,
                                          std::string_view east, std::string_view north,
                                          int maxZoom);
// Appends `line` and a line feed; a log longer than 4,000 characters keeps its last 3,000.
void appendLogLine(std::string& log, std::string_view line);
// "\nFailed (exit N). " and the last non-empty line of standard error, else of standard
// output (the real tool reports its failures there).
std::string failureLine(int exitCode, std::string_view stderrText, std::string_view stdoutText);
// "%.3f" of a bound, as the sheet's fields show it.
std::string boundText(double value);

// --- Location texts ----------------------------------------------------------------------------
// "yesterday", "5 minutes ago": the age of `at` seen from `now`, in the user's language.
std::string relativeDate(Instant at, Instant now);

}  // namespace MapRules

}  // namespace lh
