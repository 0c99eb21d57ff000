/*
 * Turns map lists, positions and typed fields into labels, page scripts, file names and command
 * arguments, and reads the page's visible rectangle back from JSON. Doubles bound for the page
 * address or a script go through numberText, which keeps them free of the user's locale. On the
 * way back, parseBounds yields the GeoBounds that downloadDetailHere judges and turns into a
 * preset for the region sheet. For an extraction, isValidRegion checks the typed fields,
 * regionFileName and extractArguments shape the request, and appendLogLine and failureLine
 * condense the tool's output. Nothing is carried between calls except a locale and a pattern, each
 * built on first use and then only read.
 */
#include "core/maps/MapRules.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/storage/ByteFormat.h"
#include "core/text/Regex.h"
#include "core/text/Utf8.h"

#ifndef LH_PLANET_BASE_URL
// Applies when the build defines no address of its own; planetBaseURL still lets the environment
// override either one.
#define LH_PLANET_BASE_URL "https://build.protomaps.com/"
#endif

namespace lh::MapRules {

// The key follows list order, so the same maps in another order give another key. A file replaced
// by one of equal name and size leaves it unchanged.
std::string mapsKey(const std::vector<OfflineMap>& maps) {
  std::string key;
  for (const auto& map : maps) {
    if (!key.empty()) key += '|';
    key += map.name + ":" + std::to_string(map.sizeBytes);
  }
  return key;
}

bool hasWorldOverview(const std::vector<OfflineMap>& maps) {
  return std::any_of(maps.begin(), maps.end(), [](const auto& map) { return map.isWorldOverview(); });
}

std::vector<OfflineMap> regions(const std::vector<OfflineMap>& maps) {
  std::vector<OfflineMap> result;
  for (const auto& map : maps) {
    if (!map.isWorldOverview()) result.push_back(map);
  }
  return result;
}

// Street detail is appended after either of the first two texts, so regions without an overview
// read "No world overview yet · street detail: …". With an empty list there are no regions and the
// hint to download stands alone.
std::string statusText(const std::vector<OfflineMap>& maps, bool importing,
                       const std::optional<std::pair<double, double>>& pin) {
  if (pin) return fmt::format("Marker {:.5f}, {:.5f}", pin->first, pin->second);
  if (importing) return "Importing map…";
  std::string text = hasWorldOverview(maps) ? "World map, offline"
                     : !maps.empty()        ? "No world overview yet"
                                            : "No map data yet — Map Data › Download a Region";
  const auto detail = regions(maps);
  if (!detail.empty()) {
    text += " · street detail: ";
    for (std::size_t i = 0; i < detail.size(); ++i) {
      if (i > 0) text += ", ";
      text += detail[i].displayName();
    }
  }
  return text;
}

std::string markerCopyText(double lat, double lon) { return fmt::format("{:.5f}, {:.5f}", lat, lon); }

DetailDecision downloadDetailHere(const std::optional<GeoBounds>& visible) {
  if (!visible) return {};
  const auto& b = *visible;
  // Square degrees, not ground area: a view 10° wide and 4° high gives 40 and is refused, while 5°
  // by 5° gives exactly 25 and passes.
  const double area = (b.east - b.west) * (b.north - b.south);
  if (area > 25) {
    // A degree of longitude is taken as 111 km, its length near the equator, so the figure
    // overstates the width at higher latitudes. The 10° view reads "1110 km".
    const double across = std::trunc((b.east - b.west) * 111);
    return {UserFacingError(
                "Zoom in first",
                fmt::format("The current view is about {} km across; street-level detail for an "
                            "area that large would be many gigabytes.",
                            static_cast<long long>(across)),
                "Zoom in to a city or county, then choose Download Detail Here again."),
            std::nullopt};
  }
  std::string name =
      fmt::format("area-{:.2f}-{:.2f}", (b.south + b.north) / 2, (b.west + b.east) / 2);
  // Underscores survive regionFileName, which would turn the points into hyphens. A view centred
  // on 39.75, -105 becomes "area-39_75--105_00"; the second hyphen of the pair is the minus sign.
  std::replace(name.begin(), name.end(), '.', '_');
  return {std::nullopt, RegionPreset{name, b.west, b.south, b.east, b.north, 14}};
}

UserFacingError unreadableCoordinates() {
  return UserFacingError("Could not read those coordinates",
                         "Try “39.74, -104.99” or “39°44'32\"N 104°59'02\"W”.");
}

std::string mapRowTitle(const OfflineMap& map) {
  return map.displayName() + (map.isWorldOverview() ? " (world)" : "");
}

std::string mapInfoLine(const OfflineMap& map) {
  std::string line = ByteFormat::string(map.sizeBytes);
  if (map.header) line += fmt::format(" · zoom {}–{}", map.header->minZoom, map.header->maxZoom);
  return line;
}

std::string worldMapItemTitle(bool hasDetailedWorldMap) {
  return hasDetailedWorldMap ? "Full World Map Installed"
                             : "Download the Full-Detail World Map (≈130 GB)…";
}

std::string trashQuestion(const OfflineMap& map) {
  return "Move the “" + map.displayName() + "” map to the Trash?";
}

std::string trashDetail(const OfflineMap& map) {
  return ByteFormat::string(map.sizeBytes) +
         ". Regions from Library updates can be downloaded again.";
}

std::string numberText(double value) {
  // NaN fails each comparison below and would be written in fixed form with ".0" added, so it is
  // answered here.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const double magnitude = std::fabs(value);
  // Zero is kept out of the exponent form, although it is below 1e-4, and comes out as "0.0".
  // Limiting fixed form to this range also bounds its length, so the buffer has room to spare.
  const bool exponent = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e16);
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    exponent ? std::chars_format::scientific
                                             : std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  // to_chars writes 12 as "12"; the fraction is added in fixed form only, since "1e+16.0" would
  // not be a number.
  if (!exponent && text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string pageAddress(const std::optional<std::array<double, 3>>& fix) {
  std::string address = "lhweb://assets/map.html";
  if (fix) {
    const auto& [lat, lon, accuracy] = *fix;
    // An accuracy of exactly 2000 still gets the closer zoom, 11; anything larger starts at 9.
    address += "?lat=" + numberText(lat) + "&lon=" + numberText(lon) +
               "&acc=" + numberText(accuracy) + "&z=" + (accuracy > 2000 ? "9" : "11");
  }
  return address;
}

std::string goToScript(double lat, double lon, std::optional<double> zoom) {
  // The guard makes the script do nothing on a page that has not defined the function yet, instead
  // of raising an error. Without a zoom the third argument is left out altogether.
  std::string script = "window.lhGoTo && lhGoTo(" + numberText(lat) + ", " + numberText(lon);
  if (zoom) script += ", " + numberText(*zoom);
  return script + ")";
}

std::string fitScript(const PMTilesHeader& h) {
  // Longitude comes before latitude here, the reverse of goToScript and setLocationScript.
  return "window.lhFit && lhFit(" + numberText(h.minLon) + ", " + numberText(h.minLat) + ", " +
         numberText(h.maxLon) + ", " + numberText(h.maxLat) + ")";
}

std::string setLocationScript(double lat, double lon, double accuracy) {
  return "window.lhSetLocation && lhSetLocation(" + numberText(lat) + ", " + numberText(lon) +
         ", " + numberText(accuracy) + ", true)";
}

std::optional<GeoBounds> parseBounds(std::string_view text) {
  // Parsing without exceptions marks malformed text as discarded. The bounds script's "null", sent
  // while the page has no map, parses well but is turned away by the array test.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_array() || json.size() != 4) return std::nullopt;
  for (const auto& element : json) {
    if (!element.is_number()) return std::nullopt;
  }
  // The order must match the field order of GeoBounds: west, south, east, north. The loop above
  // has ruled out non-numbers, on which get would throw.
  return GeoBounds{json[0].get<double>(), json[1].get<double>(), json[2].get<double>(),
                   json[3].get<double>()};
}

std::string mapListJSON(const std::vector<OfflineMap>& maps) {
  auto list = nlohmann::json::array();
  for (const auto& map : maps) {
    nlohmann::json entry{{"file", map.name}, {"name", map.displayName()}};
    if (map.header) {
      const auto& h = *map.header;
      entry["minZoom"] = h.minZoom;
      entry["maxZoom"] = h.maxZoom;
      entry["version"] = h.version.value_or("");
      entry["bounds"] = {h.minLon, h.minLat, h.maxLon, h.maxLat};
      entry["center"] = {h.centerLon, h.centerLat};
    } else {
      // The page gets the same keys for a map without a header, so it need not test for missing
      // ones.
      entry["minZoom"] = 0;
      entry["maxZoom"] = 15;
      entry["version"] = "";
      entry["bounds"] = {-180, -85, 180, 85};
      entry["center"] = {0, 0};
    }
    list.push_back(std::move(entry));
  }
  // Names that are not valid UTF-8 are written with replacement characters, never refused.
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool isNumberText(std::string_view text) {
  // strtod skips leading white space by itself, so it has to be refused beforehand; trailing space
  // is caught by the end test below.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return false;
  if (text.find('\0') != std::string_view::npos) return false;
  // Created once and kept for the life of the process. It fixes the decimal point whatever the
  // user's locale: "39,7" stops at the comma and is refused, while "39.7" and "1e3" pass.
  static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  const std::string copy(text);
  char* end = nullptr;
  (void)strtod_l(copy.c_str(), &end, cLocale);
  return end == copy.c_str() + copy.size() && end != copy.c_str();
}

namespace {

// Tabs and Unicode space separators, such as the no-break space, count as blank. Line feeds and
// carriage returns are control characters and do not.
bool isSpaceNotBreak(char32_t c) {
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

}  // namespace

bool isValidRegion(std::string_view name, std::string_view west, std::string_view south,
                   std::string_view east, std::string_view north) {
  if (!isNumberText(west) || !isNumberText(south) || !isNumberText(east) || !isNumberText(north)) {
    return false;
  }
  const std::u16string utf16 = toUtf16(name);
  // This constructor borrows the buffer instead of copying it, so utf16 must outlive text.
  const icu::UnicodeString text(false, reinterpret_cast<const UChar*>(utf16.data()),
                                static_cast<int32_t>(utf16.size()));
  // Steps by whole code points, so a surrogate pair is judged as one character. An empty name
  // never enters the loop and is invalid.
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    if (!isSpaceNotBreak(static_cast<char32_t>(text.char32At(i)))) return true;
  }
  return false;
}

// "Denver, CO" becomes "Denver--CO.pmtiles". Different names can meet in one file name: "a b" and
// "a.b" both give "a-b.pmtiles".
std::string regionFileName(std::string_view name) {
  static const Regex unsafe("[^A-Za-z0-9_-]");
  return unsafe.replacingMatches(name, "-") + ".pmtiles";
}

std::string planetDateStamp(Instant now) {
  // Goes back a full day before rounding down to midnight UTC, so at 00:10 on the first of a month
  // the stamp is the last day of the month before.
  const auto day = std::chrono::floor<std::chrono::days>(now - std::chrono::seconds(86'400));
  const std::chrono::year_month_day date{day};
  return fmt::format("{:04}{:02}{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string planetBaseURL() {
  const char* override = std::getenv("LARKSPURHOLD_PLANET_URL");
  // A variable that is set but empty counts as not set.
  std::string base = override != nullptr && *override != '\0' ? override : LH_PLANET_BASE_URL;
  if (base.empty() || base.back() != '/') base += '/';
  return base;
}

std::vector<std::string> extractArguments(const std::string& source,
                                          const std::filesystem::path& output,
                                          std::string_view west, std::string_view south,
                                          std::string_view east, std::string_view north,
                                          int maxZoom) {
  // Each element is one argument, so spaces in the output path need no quoting. The bounds are
  // passed on as typed, without a round trip through double that could alter their digits.
  return {"extract", source, output.string(),
          fmt::format("--bbox={},{},{},{}", west, south, east, north),
          "--maxzoom=" + std::to_string(maxZoom)};
}

namespace {

// The byte offset where the last `count` code points of `text` begin.
std::size_t startOfLastCodePoints(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  std::size_t i = text.size();
  while (i > 0 && seen < count) {
    --i;
    // UTF-8 continuation bytes have the form 10xxxxxx, so any other byte starts a code point.
    // Stopping on such a byte keeps the cut from splitting a character: for "aé" and a count of 1
    // the walk passes the second byte of "é" and stops at offset 1. A text shorter than the count
    // gives 0.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++seen;
  }
  return i;
}

// Must count by the same rule as startOfLastCodePoints, or the log would be cut to the wrong
// length.
std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Walks back line by line, passing over lines that are empty or hold only carriage returns, and
// drops one trailing carriage return: "error: x\r\n\r\n" gives "error: x". The result is a view
// into `text` and must not outlive it.
std::string_view lastNonEmptyLine(std::string_view text) {
  while (!text.empty()) {
    const auto cut = text.find_last_of('\n');
    const std::string_view line = cut == std::string_view::npos ? text : text.substr(cut + 1);
    if (!line.empty() && line.find_first_not_of("\r") != std::string_view::npos) {
      return line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
    }
    if (cut == std::string_view::npos) break;
    text = text.substr(0, cut);
  }
  return {};
}

}  // namespace

void appendLogLine(std::string& log, std::string_view line) {
  log.append(line);
  log.push_back('\n');
  // Cutting to 3,000 rather than 4,000 leaves room for about a thousand characters before the next
  // cut, so a long run does not shift the log on each line. The cut ignores line ends, so the
  // first line kept may be a fragment.
  if (codePointCount(log) > 4000) log.erase(0, startOfLastCodePoints(log, 3000));
}

std::string failureLine(int exitCode, std::string_view stderrText, std::string_view stdoutText) {
  std::string_view reason = lastNonEmptyLine(stderrText);
  // If neither stream has a usable line, the message ends after the exit code.
  if (reason.empty()) reason = lastNonEmptyLine(stdoutText);
  return fmt::format("\nFailed (exit {}). {}", exitCode, reason);
}

std::string boundText(double value) { return fmt::format("{:.3f}", value); }

std::string relativeDate(Instant at, Instant now) {
  using namespace std::chrono;
  // Negative when `at` lies in the past; the sign is carried through to the formatter, which picks
  // "ago" or "in" by it.
  const double seconds = duration<double>(at - now).count();
  const double magnitude = std::fabs(seconds);
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  double amount = seconds;
  // The largest unit that fits wins, with months of 30 days and years of 365: 364 days is still 12
  // months.
  if (magnitude >= 365 * 86400.0) {
    unit = UDAT_REL_UNIT_YEAR;
    amount = seconds / (365 * 86400.0);
  } else if (magnitude >= 30 * 86400.0) {
    unit = UDAT_REL_UNIT_MONTH;
    amount = seconds / (30 * 86400.0);
  } else if (magnitude >= 7 * 86400.0) {
    unit = UDAT_REL_UNIT_WEEK;
    amount = seconds / (7 * 86400.0);
  } else if (magnitude >= 86400.0) {
    unit = UDAT_REL_UNIT_DAY;
    amount = seconds / 86400.0;
  } else if (magnitude >= 3600.0) {
    unit = UDAT_REL_UNIT_HOUR;
    amount = seconds / 3600.0;
  } else if (magnitude >= 60.0) {
    unit = UDAT_REL_UNIT_MINUTE;
    amount = seconds / 60.0;
  }
  // Rounds toward zero, so an age is never overstated: 90 seconds ago is -1.5 minutes, becomes -1
  // and reads as one minute ago.
  amount = std::trunc(amount);
  UErrorCode status = U_ZERO_ERROR;
  icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr, UDAT_STYLE_LONG,
                                           UDISPCTX_CAPITALIZATION_NONE, status);
  // If ICU cannot build the formatter or format the value, the ISO 8601 time stands in, so the
  // caller still gets a usable text.
  if (U_FAILURE(status)) return formatISO8601(at);
  icu::UnicodeString out;
  // Unlike formatNumeric, format prefers words where the language has them: -1 day gives
  // "yesterday" in English.
  formatter.format(amount, unit, out, status);
  if (U_FAILURE(status)) return formatISO8601(at);
  std::string text;
  out.toUTF8String(text);
  return text;
}

}  // namespace lh::MapRules
