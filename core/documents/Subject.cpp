/*
 * Names the subjects and guesses one for a text by counting keywords. The names come from a table
 * indexed by the enum's value. classify lower-cases the text, takes its first non-empty line, and
 * scores the subjects of the keyword table one after the other, keeping the best so far. A weak
 * best score, or none, falls back to `general`, which has no keywords of its own.
 */
#include "core/documents/Subject.h"

#include <algorithm>

#include "core/text/Unicode.h"

namespace lh {
namespace {

struct SubjectInfo {
  std::string_view raw;
  std::string_view title;
  std::string_view symbol;
};

// The rows must stand in the order of the enum, since a subject's number is its row. A row out of
// place would give a subject another one's raw value, title and symbol. Changing a raw value also
// changes what parseSubject accepts, so values already stored would no longer read.
constexpr std::array<SubjectInfo, 16> infos{{
    {"medical", "Medical & first aid", "cross.case"},
    {"water", "Water", "drop"},
    {"food", "Food & preservation", "fork.knife"},
    {"shelter", "Shelter & heat", "house"},
    {"power", "Power & solar", "bolt"},
    {"communications", "Radio & comms", "antenna.radiowaves.left.and.right"},
    {"navigation", "Maps & navigation", "map"},
    {"repair", "Repair & tools", "wrench.and.screwdriver"},
    {"security", "Security & defence", "shield"},
    {"gardening", "Gardening & livestock", "leaf"},
    {"sanitation", "Hygiene & sanitation", "hands.sparkles"},
    {"weather", "Weather & hazards", "cloud.bolt.rain"},
    {"skills", "Field skills", "figure.hiking"},
    {"reference", "Reference", "books.vertical"},
    {"entertainment", "Entertainment & morale", "music.note"},
    {"general", "General", "doc"},
}};

// There is no bounds check: `subject` must be one of the enum's own values.
const SubjectInfo& info(Subject subject) { return infos[static_cast<std::size_t>(subject)]; }

// Non-overlapping occurrences, left to right.
int occurrences(std::string_view text, std::string_view keyword) {
  int count = 0;
  // Searching on from behind the whole keyword keeps the matches from overlapping. An empty
  // keyword would match at the same place for ever, so the table must hold none.
  for (std::size_t at = text.find(keyword); at != std::string_view::npos;
       at = text.find(keyword, at + keyword.size())) {
    ++count;
  }
  return count;
}

std::string_view firstLine(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    // A line is skipped when it has no bytes at all: "\n\nWater" gives "Water", but a line of
    // blanks counts as the first. The result points into `text` and must not outlive it; a text of
    // line feeds alone gives an empty view.
    if (stop > start) return text.substr(start, stop - start);
    start = stop + 1;
  }
  return {};
}

}  // namespace

std::string_view rawValue(Subject subject) { return info(subject).raw; }
std::string_view title(Subject subject) { return info(subject).title; }
std::string_view symbol(Subject subject) { return info(subject).symbol; }
std::optional<Subject> parseSubject(std::string_view text) {
  return caseWithRawValue<Subject>(text);
}

namespace SubjectClassifier {

const std::vector<std::pair<Subject, std::vector<std::string_view>>>& keywords() {
  // Built on the first call and kept until the program ends, so the reference and the views of the
  // literals stay valid. Keywords are compared with lower-cased text, so one with a capital would
  // not match. A phrase and a word inside it both score: "ham radio" once counts for "ham radio"
  // and for "radio", 2 in all. The order of the rows settles ties in classify.
  static const std::vector<std::pair<Subject, std::vector<std::string_view>>> table{
      {Subject::medical,
       {"first aid", "medic",      "wound",    "bleeding", "fracture", "cpr",       "trauma",
        "triage",    "antibiotic", "dosage",   "symptom",  "diagnos",  "nursing",   "dental",
        "pharmac",   "injur",      "burn",     "shock",    "airway",   "splint",    "tourniquet",
        "infection", "disease",    "hospital", "doctor",   "midwi",    "obstetric", "pediatric"}},
      {Subject::water,
       {"water purif", "water treatment", "potable", "disinfect", "chlorin", "bleach", "filtration",
        "rainwater", "well water", "boil water", "drinking water", "cistern", "water storage"}},
      {Subject::food,
       {"canning", "preserv", "pressure canner", "dehydrat", "food storage", "recipe", "cookbook",
        "butcher", "smoking meat", "fermentation", "pantry", "ration", "nutrition", "forag",
        "edible plant", "mushroom", "cooking"}},
      {Subject::shelter,
       {"shelter", "insulation", "wood stove", "heating", "tarp", "tent", "cabin", "roofing",
        "chimney", "hypothermia", "firewood", "bivouac"}},
      {Subject::power,
       {"solar", "photovoltaic", "inverter", "battery", "generator", "charge controller",
        "off-grid power", "wiring", "voltage", "lifepo4", "wind turbine", "electrical"}},
      {Subject::communications,
       {"ham radio", "amateur radio", "radio", "repeater", "frequenc", "antenna", "meshtastic",
        "lora", "shortwave", "gmrs", "frs ", "sdr", "morse", "fcc", "transceiver", "mhz", "baofeng",
        "walkie"}},
      {Subject::navigation,
       {"map", "compass", "navigation", "topograph", "gps", "orienteering", "bearing", "latitude",
        "trail", "route"}},
      {Subject::repair,
       {"repair", "manual", "service manual", "troubleshoot", "maintenance", "engine", "carburet",
        "chainsaw", "welding", "plumbing", "ifixit", "schematic", "parts list", "tractor",
        "small engine"}},
      {Subject::security,
       {"self-defense", "self defence", "firearm", "rifle", "ammunition", "perimeter", "opsec",
        "security", "patrol", "marksman", "ballistic"}},
      {Subject::gardening,
       {"garden", "seed", "compost", "soil", "permaculture", "livestock", "chicken", "goat",
        "beekeep", "orchard", "crop", "harvest", "irrigation", "greenhouse", "poultry"}},
      {Subject::sanitation,
       {"sanitation", "latrine", "hygiene", "sewage", "composting toilet", "waste disposal",
        "handwashing", "field hygiene", "vector control", "pest"}},
      {Subject::weather,
       {"weather", "hurricane", "tornado", "flood", "wildfire", "earthquake", "storm", "lightning",
        "blizzard", "heat wave", "tsunami", "volcan", "nuclear", "fallout", "radiation",
        "emergency preparedness", "disaster", "evacuat"}},
      {Subject::skills,
       {"survival", "bushcraft", "knot", "fire starting", "tracking", "fishing", "hunting",
        "trapping", "snare", "signal", "evasion", "field craft", "camp"}},
      {Subject::reference,
       {"encyclopedia", "encyclopaedia", "dictionary", "handbook", "almanac", "formulas", "tables",
        "chemistry", "physics", "mathematics", "engineering"}},
      {Subject::entertainment,
       {"novel", "fiction", "poetry", "music", "songbook", "games", "puzzle", "stories", "children",
        "comic"}},
  };
  return table;
}

Subject classify(std::string_view text) {
  // Kept in a variable because `first` below is a view into it.
  const std::string lowered = Unicode::lowercased(text);
  const std::string_view first = firstLine(lowered);
  std::optional<Subject> best;
  int bestTotal = 0;
  for (const auto& [subject, words] : keywords()) {
    int total = 0;
    for (const std::string_view keyword : words) {
      const int count = occurrences(lowered, keyword);
      if (count == 0) continue;
      // The cap keeps one word repeated through a long text from deciding alone: 40 occurrences
      // add 6, as 6 do. With the bonus below, a keyword gives at most 14.
      total += std::min(count, 6);
      // Added once per keyword, however often the line holds it. The first line is part of the
      // text counted above, so a keyword with no occurrence can be skipped without missing this
      // bonus.
      if (first.find(keyword) != std::string_view::npos) total += 8;
    }
    // Strictly greater: the first subject in case order keeps a tie.
    if (total >= 1 && total > bestTotal) {
      best = subject;
      bestTotal = total;
    }
  }
  // "Water storage" over a line "Keep the cistern clean" gives water 1 + 8 for "water storage" and
  // 1 for "cistern", 10 in all. Two keywords found once each below the first line give 2, which is
  // too little, so the text is `general`. One keyword in the first line gives 9 and is enough.
  if (!best || bestTotal < 3) return Subject::general;
  return *best;
}

}  // namespace SubjectClassifier
}  // namespace lh
