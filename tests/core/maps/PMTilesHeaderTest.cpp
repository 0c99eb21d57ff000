/*
 * Feeds crafted archives to the header reader, to gunzip and to the display name, and pins down
 * what each gives back. The header tests patch single bytes of one minimal block, the metadata
 * tests build a map with chosen JSON and compression, and the gunzip tests work in memory. Two
 * failures are kept apart: bytes that are no version 3 header give no value, while unreadable
 * metadata still gives a header, only without its texts.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/maps/PMTilesHeader.h"
#include "tests/core/maps/CraftedMaps.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

using test::CraftedMap;

// Builds the smallest input the reader accepts: 127 bytes with the seven magic letters, version 3
// in byte 7 and zeros elsewhere. Later tests change a few bytes of it, so a refusal or a value can
// be put down to that change.
std::vector<std::uint8_t> magicOnly() {
  std::vector<std::uint8_t> bytes(127, 0);
  std::memcpy(bytes.data(), "PMTiles", 7);
  bytes[7] = 3;
  return bytes;
}

TEST(PMTilesHeaderTest, MagicOnlyFileGivesZeroHeaderWithoutMetadata) {
  test::TempDir dir;
  test::writeBytes(dir / "zero.pmtiles", magicOnly());
  const auto header = PMTilesHeader::read(dir / "zero.pmtiles");
  ASSERT_TRUE(header);
  EXPECT_EQ(*header, PMTilesHeader{});
}

// The first three inputs are each one step from a valid block: a wrong version, 126 bytes instead
// of 127, one letter in the wrong case. A missing file and a folder must also give an empty
// result, not an exception.
TEST(PMTilesHeaderTest, RefusesWhatIsNotAVersion3Archive) {
  test::TempDir dir;
  auto version2 = magicOnly();
  version2[7] = 2;
  auto shortFile = magicOnly();
  shortFile.pop_back();
  auto lowerCase = magicOnly();
  lowerCase[0] = 'p';
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::vector<std::uint8_t>>>{
           {"v2", version2}, {"126 bytes", shortFile}, {"magic case", lowerCase}, {"empty", {}}}) {
    test::writeBytes(dir / "x.pmtiles", bytes);
    EXPECT_FALSE(PMTilesHeader::read(dir / "x.pmtiles")) << name;
  }
  EXPECT_FALSE(PMTilesHeader::read(dir / "missing.pmtiles"));
  EXPECT_FALSE(PMTilesHeader::read(dir.path())) << "a folder";
}

TEST(PMTilesHeaderTest, ReadsFieldsAsSignedDegreesAndNamedTileTypes) {
  test::TempDir dir;
  auto bytes = magicOnly();
  // FF FF FF FF is -1e-7 degrees; 00 E1 F5 05 is 10 degrees.
  for (int i = 0; i < 4; ++i) bytes[102 + i] = 0xFF;
  // Coordinates are little-endian 32-bit integers in units of 1e-7 degrees: these bytes are
  // 0x05F5E100, or 100000000, which gives 10.
  const std::uint8_t ten[] = {0x00, 0xE1, 0xF5, 0x05};
  std::memcpy(&bytes[106], ten, 4);
  bytes[100] = 3;
  // A zoom above 127 shows that the byte is read as unsigned and not clamped.
  bytes[101] = 200;
  struct Case {
    std::uint8_t byte;
    const char* type;
  };
  // Type 5 still has a name and 6 has none; a number without a name gives the text unknown and
  // does not fail the read.
  for (const auto& c : {Case{1, "mvt"}, Case{2, "png"}, Case{5, "avif"}, Case{6, "unknown"},
                        Case{255, "unknown"}}) {
    bytes[99] = c.byte;
    test::writeBytes(dir / "x.pmtiles", bytes);
    const auto header = PMTilesHeader::read(dir / "x.pmtiles");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->tileType, c.type);
    EXPECT_DOUBLE_EQ(header->minLon, -0.0000001);
    EXPECT_DOUBLE_EQ(header->minLat, 10.0);
    EXPECT_EQ(header->minZoom, 3);
    EXPECT_EQ(header->maxZoom, 200);
  }
}

TEST(PMTilesHeaderTest, MetadataTextsComeOnlyFromReadableJSONStrings) {
  test::TempDir dir;
  struct Case {
    std::string what;
    CraftedMap map;
    std::optional<std::string> name;
    std::optional<std::string> version;
  };
  // Compression 1 stores the JSON as it is and 2 stores it as gzip; with 3 and 4 the metadata is
  // expected to stay unread. gzipName puts a file name into the gzip header, which has to be
  // stepped over to reach the data.
  auto with = [](std::string json, int compression = 1, bool gzipName = false) {
    CraftedMap map;
    map.metadata = std::move(json);
    map.internalCompression = compression;
    map.gzipName = gzipName;
    return map;
  };
  std::vector<Case> cases{
      {"plain", with(R"({"name":"Denver","version":"2024"})"), "Denver", "2024"},
      {"number is not a string", with(R"({"name":"Denver","version":3})"), "Denver", std::nullopt},
      {"gzip with a file name", with(R"({"name":"Zürich"})", 2, true), "Zürich", std::nullopt},
      {"gzip", with(R"({"name":"x","attribution":"a"})", 2), "x", std::nullopt},
      {"compression 3", with(R"({"name":"x"})", 3), std::nullopt, std::nullopt},
      {"compression 4", with(R"({"name":"x"})", 4), std::nullopt, std::nullopt},
      {"not an object", with(R"(["name"])"), std::nullopt, std::nullopt},
      {"broken JSON", with(R"({"name":)"), std::nullopt, std::nullopt},
      // The JSON parser stops at a NUL byte; what follows it makes the text no JSON.
      {"valid JSON then NUL bytes", with(std::string(R"({"name":"x"})") + std::string(4, '\0')),
       std::nullopt, std::nullopt},
      {"valid JSON, a NUL, then junk", with(std::string(R"({"name":"x"})") + '\0' + "junk"),
       std::nullopt, std::nullopt},
      {"gzip of valid JSON then a NUL", with(std::string(R"({"name":"x"})") + '\0', 2),
       std::nullopt, std::nullopt},
  };
  CraftedMap past = with(R"({"name":"far"})");
  past.metadataOffset = 1'000'000;
  cases.push_back({"offset past the end", past, std::nullopt, std::nullopt});
  CraftedMap cut = with(R"({"name":"cut"})");
  cut.metadataLength = 1000;  // more than stored: the shorter read is used
  cases.push_back({"length past the end", cut, "cut", std::nullopt});
  for (const auto& c : cases) {
    test::writeMap(dir / "m.pmtiles", c.map);
    const auto header = PMTilesHeader::read(dir / "m.pmtiles");
    ASSERT_TRUE(header) << c.what;
    EXPECT_EQ(header->name, c.name) << c.what;
    EXPECT_EQ(header->version, c.version) << c.what;
  }
}

TEST(PMTilesHeaderTest, MetadataLengthLimitIsInclusiveAt49999999) {
  test::TempDir dir;
  const std::string json = R"({"name":"big"})";
  // A sparse file holding the JSON at its start and padding (which JSON reads as trailing
  // spaces would not: pad with blanks so that the whole length parses).
  for (const auto& [length, expected] :
       std::vector<std::pair<std::uint64_t, bool>>{{49'999'999, true}, {50'000'000, false}}) {
    CraftedMap map;
    // Set by hand because the crafted map is not given the JSON: the body is appended behind its
    // bytes below, padded to exactly this length.
    map.metadataLength = length;
    auto bytes = test::craftedBytes(map);
    std::string body = json;
    body.resize(static_cast<std::size_t>(length), ' ');
    bytes.insert(bytes.end(), body.begin(), body.end());
    test::writeBytes(dir / "big.pmtiles", bytes);
    const auto header = PMTilesHeader::read(dir / "big.pmtiles");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->name.has_value(), expected) << length;
  }
}

TEST(PMTilesHeaderTest, GunzipRefusesShortOrForeignMembers) {
  const auto member = test::gzipBytes("{\"a\":1}", false);
  ASSERT_TRUE(gunzip(member));
  EXPECT_EQ(stringOf(*gunzip(member)), "{\"a\":1}");
  // A gzip member has a 10-byte header and an 8-byte trailer, so 18 bytes leave no room for
  // compressed data.
  EXPECT_FALSE(gunzip(std::span(member).first(18)));
  auto foreign = member;
  foreign[1] = 0x8C;
  EXPECT_FALSE(gunzip(foreign));
  // A member whose data is no valid DEFLATE stream.
  std::vector<std::uint8_t> junk(30, 0xFF);
  junk[0] = 0x1F;
  junk[1] = 0x8B;
  junk[3] = 0;
  EXPECT_FALSE(gunzip(junk));
}

TEST(PMTilesHeaderTest, GunzipCapsUnpackedBytes) {
  const std::string huge(maxUnpackedMetadataBytes + 100, 'a');
  // Output past the cap is cut off, not refused: 100 bytes too many still give a result of exactly
  // the cap.
  const auto unpacked = gunzip(test::gzipBytes(huge, false));
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(unpacked->size(), maxUnpackedMetadataBytes);
}

// The unpacked buffer grows as the data comes out: every size comes out whole, on either side
// of each step, and data cut off anywhere still fails.
TEST(PMTilesHeaderTest, GunzipUnpacksEverySizeWholeUpToTheCap) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
                                 std::size_t{262145}, std::size_t{1048577}, maxUnpackedMetadataBytes - 1,
                                 maxUnpackedMetadataBytes}) {
    std::string text(size, '\0');
    // The letters shift by one after every 1000 bytes, so copying one 65536-byte block over the
    // next would show although the size stays right.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
    const auto member = test::gzipBytes(text, false);
    const auto unpacked = gunzip(member);
    ASSERT_TRUE(unpacked) << size;
    EXPECT_TRUE(*unpacked == bytesOf(text)) << size;
    // The DEFLATE data cut in half, with a trailer after it.
    auto cut = std::vector<std::uint8_t>(member.begin(), member.begin() + static_cast<std::ptrdiff_t>(member.size() / 2));
    // The last 8 bytes are the gzip checksum and length, so the member still has an ending and the
    // missing half of the data must give it away.
    cut.insert(cut.end(), member.end() - 8, member.end());
    if (size > 1000) {
      EXPECT_FALSE(gunzip(cut)) << size;
    }
  }
}

// The file stem serves only when the header is absent or has no name. An empty name counts as a
// name and wins over the stem. The extension is dropped in upper case too.
TEST(PMTilesHeaderTest, DisplayNamePrefersTheHeaderNameEvenWhenEmpty) {
  OfflineMap map{.fileURL = "/m/alps.pmtiles", .name = "alps.pmtiles"};
  EXPECT_EQ(map.displayName(), "alps");
  map.header = PMTilesHeader{};
  EXPECT_EQ(map.displayName(), "alps");
  map.header->name = "";
  EXPECT_EQ(map.displayName(), "");
  EXPECT_EQ((OfflineMap{.name = "Alps.PMTILES"}).displayName(), "Alps");
}

}  // namespace
}  // namespace lh
