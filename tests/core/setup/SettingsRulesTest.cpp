/*
 * Checks the texts and states that the settings screens show, mostly through tables of inputs and
 * exact expected strings. The rules receive maps, books, a catalogue, memory sizes and a manifest
 * diff as arguments, so each test builds these by hand. Temporary folders are used only where a
 * catalogue file or neighbouring model files matter. Limits are tested on both sides, as with one
 * byte less than the memory a model needs.
 */
#include <gtest/gtest.h>

#include "core/setup/SettingsRules.h"
#include "core/storage/ByteFormat.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

constexpr std::uint64_t GiB = 1ULL << 30;

// Sets only zoom and longitude; the latitudes keep the header's defaults.
OfflineMap mapWith(int minZoom, int maxZoom, double west, double east) {
  PMTilesHeader header;
  header.minZoom = minZoom;
  header.maxZoom = maxZoom;
  header.minLon = west;
  header.maxLon = east;
  return OfflineMap{.fileURL = "/m.pmtiles", .name = "m.pmtiles", .sizeBytes = 1, .header = header};
}

TEST(SettingsRulesTest, WorldMapStatus) {
  // Spans the full 360 degrees of longitude but stops at zoom 6, while the region below reaches
  // zoom 15 over 0.6 degrees.
  const auto world = mapWith(0, 6, -180, 180);
  // A region cut from the planet keeps its minimum zoom 0; it is not a world overview.
  const auto region = mapWith(0, 15, -105.2, -104.6);
  // Has no header, so nothing is known about its zoom or extent. It stands before the world map in
  // one row, which shows that the search goes on past it.
  const OfflineMap unreadable{.fileURL = "/u.pmtiles", .name = "u.pmtiles"};
  struct Case {
    bool detailed;
    bool open;
    std::vector<OfflineMap> maps;
    const char* expected;
  };
  // A detailed map decides the text even with no maps listed. In the fourth row the world map is
  // present but `open` is false, and the answer is "None".
  const Case cases[] = {
      {true, false, {}, "Full street-level detail for the whole world"},
      {false, true, {unreadable, world}, "World overview (countries, cities, main roads)"},
      {false, true, {region}, "None"},
      {false, false, {world}, "None"},
      {false, true, {}, "None"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SettingsRules::worldMapStatus(c.detailed, c.open, c.maps), c.expected);
  }
}

TEST(SettingsRulesTest, InstalledArtefactNames) {
  test::TempDir dir;
  // The two raw strings are joined by the compiler into one JSON text with two entries.
  test::writeFile(dir / "catalogue.json",
                  R"({"catalogueVersion": "1", "entries": [{"artefactId": "zim-x", "title": "From catalogue"},)"
                  R"( {"artefactId": "map-w", "title": "World map"}]})");
  const auto catalogue = Catalogue::load(dir / "catalogue.json");
  ASSERT_TRUE(catalogue);
  const std::vector<ZimBook> books = {
      ZimBook{.name = "a", .artefactId = "zim-x", .fileName = "x.zim", .title = "Book title"},
      ZimBook{.name = "b", .artefactId = "zim-y", .fileName = "y.zim"}};
  struct Case {
    InstalledArtefact artefact;
    bool withCatalogue;
    const char* expected;
  };
  // The name is looked for in the book, then the catalogue, then the file name, and last the id.
  // zim-x has a title in both of the first two, so that row settles their order. Of a file name
  // with several lines, the first non-empty one is used.
  const Case cases[] = {
      {{.id = "zim-x", .fileName = "x.zim"}, true, "Book title"},  // the book wins
      {{.id = "zim-y", .fileName = "y.zim"}, true, "y.zim"},      // untitled book: its file
      {{.id = "map-w", .fileName = "w.pmtiles"}, true, "World map"},
      {{.id = "map-w", .fileName = "w.pmtiles"}, false, "w.pmtiles"},
      {{.id = "odd", .fileName = "\n\nsecond\nthird"}, true, "second"},
      {{.id = "odd", .fileName = ""}, true, "odd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SettingsRules::displayName(c.artefact, books,
                                         c.withCatalogue ? catalogue : std::nullopt),
              c.expected);
  }
}

TEST(SettingsRulesTest, ThresholdsReadAsChosen) {
  // Round binary counts read as whole units: 524,288,000 is 500 * 1024 * 1024. The last value is
  // no such multiple and is read in decimal units, 1.5 GB, where binary ones would give about 1.4.
  const std::pair<std::int64_t, std::string> cases[] = {
      {524'288'000, "500 MB"},
      {1'073'741'824, "1 GB"},
      {2'147'483'648, "2 GB"},
      {5'368'709'120, "5 GB"},
      {21'474'836'480, "20 GB"},
      // A count stored by other means keeps its plain size.
      {1'500'000'000, "1.5 GB"},
  };
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(SettingsRules::batchConfirmText(bytes), text) << bytes;
  // Runs over the choices themselves, so a newly added one that would read with a fraction fails
  // here.
  for (const auto choice : SettingsRules::batchConfirmChoices) {
    EXPECT_EQ(SettingsRules::batchConfirmText(choice).find('.'), std::string::npos) << choice;
  }
}

TEST(SettingsRulesTest, ProfileLineFollowsFamilyMemoryAndDrafter) {
  test::TempDir dir;
  // Empty files are enough, since only names matter. The drafter beside the model is what turns
  // speculative decoding on, and its upper-case extension must still be recognized. The qwen3 and
  // tiny files are never created.
  test::writeFile(dir / "Muse-Glimmer-30B.gguf", "");
  test::writeFile(dir / "dflash-glimmer.GGUF", "");
  struct Case {
    const char* file;
    std::uint64_t memory;
    const char* expected;
  };
  // The two families have different memory steps: 16 GiB already gives the generic profiles 16384
  // tokens, while Muse Glimmer gets 16384 at 48 GiB and 32768 at 64 GiB.
  const Case cases[] = {
      {"qwen3-4b.gguf", 16 * GiB, "Qwen3 profile · temperature 0.3 · context 16384 tokens"},
      {"qwen3-4b.gguf", 8 * GiB, "Qwen3 profile · temperature 0.3 · context 8192 tokens"},
      {"tiny.gguf", 16 * GiB, "GGUF model profile · temperature 0.3 · context 16384 tokens"},
      {"Muse-Glimmer-30B.gguf", 64 * GiB,
       "Muse Glimmer profile · temperature 0.7 · context 32768 tokens · speculative decoding on"},
      {"Muse-Glimmer-30B.gguf", 48 * GiB,
       "Muse Glimmer profile · temperature 0.7 · context 16384 tokens · speculative decoding on"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SettingsRules::profileLine(dir / c.file, c.memory), c.expected) << c.file;
  }
}

TEST(SettingsRulesTest, LargerModelStatus) {
  using Kind = SettingsRules::LargerModelStatus::Kind;
  const auto& rows = SettingsRules::largerModels();
  ASSERT_EQ(rows.size(), 2u);
  const auto& small = rows[0];
  const auto& big = rows[1];
  const auto changeOf = [](std::string id, std::int64_t size) {
    ManifestDiff::Change c;
    c.artefact.id = std::move(id);
    c.artefact.sizeBytes = size;
    return c;
  };
  ManifestDiff both;
  // The drafter is listed before the model, so the model-first order checked below cannot come
  // from the order of the diff.
  both.changes = {changeOf("model-muse-glimmer-dflash", 1000), changeOf(std::string(big.artefactId), 5000),
                  changeOf(std::string(small.artefactId), 300)};
  ManifestDiff drafterOnly;
  drafterOnly.changes = {changeOf("model-muse-glimmer-dflash", 1000)};
  const std::vector<InstalledArtefact> has8B = {{.id = std::string(small.artefactId)}};

  // The model is installed and also on offer, yet one byte too little memory decides the answer,
  // so memory is checked first.
  EXPECT_EQ(SettingsRules::largerModelStatus(small, 16 * GiB - 1, has8B, both).text,
            "Needs " + ByteFormat::string(16LL * static_cast<std::int64_t>(GiB)));
  // Exactly 16 GiB is enough, and being installed wins over the change that the diff still offers.
  EXPECT_EQ(SettingsRules::largerModelStatus(small, 16 * GiB, has8B, both).kind, Kind::installed);
  EXPECT_EQ(SettingsRules::largerModelStatus(small, 16 * GiB, {}, std::nullopt).text,
            "Appears in Library updates when published");

  const auto download = SettingsRules::largerModelStatus(big, 32 * GiB, {}, both);
  ASSERT_EQ(download.kind, Kind::download);
  // The model's 5000 bytes and the drafter's 1000 are added; the small model's 300 are left out.
  EXPECT_EQ(download.text, "Download " + ByteFormat::string(6000));
  ASSERT_EQ(download.changes.size(), 2u);
  EXPECT_EQ(download.changes[0].id(), big.artefactId);  // the model before its drafter
  // A drafter alone is of no use without its model, so it does not count as published.
  EXPECT_EQ(SettingsRules::largerModelStatus(big, 32 * GiB, {}, drafterOnly).kind,
            Kind::notPublished);
  EXPECT_EQ(SettingsRules::largerModelStatus(big, 32 * GiB - 1, {}, both).kind, Kind::needsMemory);
}

}  // namespace
}  // namespace lh
