#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "core/maps/MapsService.h"
#include "core/storage/DriveRefusal.h"
#include "core/storage/FileError.h"
#include "tests/core/maps/CraftedMaps.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<OfflineMap>& maps) {
  std::vector<std::string> out;
  for (const auto& map : maps) out.push_back(map.name);
  return out;
}

TEST(MapsServiceTest, ListsPmtilesOfAnyCaseSortedByCodePointDisplayName) {
  test::TempDir dir;
  LibraryLayout layout(dir.path());
  MapsService service(layout);
  EXPECT_TRUE(service.maps().empty()) << "no maps folder at all";
  layout.createIfNeeded();
  EXPECT_TRUE(service.maps().empty());
  test::writeMap(layout.mapsFolder() / "z.pmtiles", test::namedMap("Zurich"));
  test::writeMap(layout.mapsFolder() / "a.pmtiles", test::namedMap("alps"));
  test::writeMap(layout.mapsFolder() / "b.PMTILES", test::namedMap("Bern"));
  test::writeFile(layout.mapsFolder() / "._alps.pmtiles", "junk from an exFAT drive");
  test::writeFile(layout.mapsFolder() / "notes.mbtiles", "not listed");
  fs::create_directory(layout.mapsFolder() / "folder.pmtiles");

  const auto maps = service.maps();
  // "._alps" and "folder" (file stems) sort before upper case letters; then Bern, Zurich, alps.
  EXPECT_EQ(names(maps), (std::vector<std::string>{"._alps.pmtiles", "b.PMTILES", "z.pmtiles",
                                                   "a.pmtiles", "folder.pmtiles"}));
  EXPECT_FALSE(maps[0].header);
  EXPECT_EQ(maps[0].displayName(), "._alps");
  EXPECT_EQ(maps[4].sizeBytes, 0) << "a folder has no size";
}

TEST(MapsServiceTest, InstallCopiesValidMapsAndRefusesOthersBeforeCopying) {
  test::TempDir dir;
  LibraryLayout layout(dir / "lib");
  MapsService service(layout);
  test::writeMap(dir / "Alps.PMTILES", test::namedMap("Alps"));
  const auto installed = service.install(dir / "Alps.PMTILES");
  EXPECT_EQ(installed.name, "Alps.PMTILES");
  EXPECT_EQ(installed.fileURL, layout.mapsFolder() / "Alps.PMTILES");
  EXPECT_TRUE(fs::exists(dir / "Alps.PMTILES")) << "the source stays";

  test::writeMap(dir / "valid.mbtiles", test::namedMap("x"));
  test::writeFile(dir / "bad.pmtiles", "not a map at all");
  for (const auto& source : {dir / "valid.mbtiles", dir / "bad.pmtiles"}) {
    try {
      service.install(source);
      ADD_FAILURE() << source;
    } catch (const UserFacingError& error) {
      EXPECT_EQ(error.title(), "Not a PMTiles file");
      EXPECT_EQ(error.message(), source.filename().string() + " is not a PMTiles v3 archive.");
      EXPECT_NE(error.recovery()->find("Maps › Map Data"), std::string::npos);
    }
  }
  EXPECT_EQ(names(service.maps()), std::vector<std::string>{"Alps.PMTILES"});
  // Already in place: nothing is copied, the entry comes back.
  EXPECT_EQ(service.install(layout.mapsFolder() / "Alps.PMTILES"), installed);
}

TEST(MapsServiceTest, ReplacingAMapNeverLosesTheOldOneWhenTheCopyFails) {
  test::TempDir dir;
  LibraryLayout layout(dir / "lib");
  MapsService service(layout);
  test::writeMap(dir / "src" / "home.pmtiles", test::namedMap("Old"));
  service.install(dir / "src" / "home.pmtiles");

  // An invalid file of that name is refused and leaves the map.
  test::writeFile(dir / "bad" / "home.pmtiles", "garbage");
  EXPECT_THROW(service.install(dir / "bad" / "home.pmtiles"), UserFacingError);
  EXPECT_EQ(service.maps().at(0).displayName(), "Old");

  // A valid source whose copy fails (the maps folder refuses new files): the old map stays.
  test::writeMap(dir / "new" / "home.pmtiles", test::namedMap("New"));
  if (::geteuid() != 0) {
    ::chmod(layout.mapsFolder().c_str(), 0555);
    EXPECT_THROW(service.install(dir / "new" / "home.pmtiles"), FileError);
    ::chmod(layout.mapsFolder().c_str(), 0755);
    ASSERT_EQ(service.maps().size(), 1u);
    EXPECT_EQ(service.maps().at(0).displayName(), "Old");
  }
  // A valid replacement takes the place, with no temporary file left behind.
  EXPECT_EQ(service.install(dir / "new" / "home.pmtiles").displayName(), "New");
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(layout.mapsFolder())) {
    entries.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(entries, std::vector<std::string>{"home.pmtiles"});
}

// The map each stored file holds (its display name), hidden files included.
std::map<std::string, std::string> storedMaps(const LibraryLayout& layout) {
  std::map<std::string, std::string> stored;
  for (const auto& entry : fs::directory_iterator(layout.mapsFolder())) {
    const std::string name = entry.path().filename().string();
    const auto header = PMTilesHeader::read(entry.path());
    stored[name] = header ? OfflineMap{.name = name, .header = header}.displayName() : "";
  }
  return stored;
}

// Names that safe naming makes one, or that differ only in case, are different maps: the later
// install takes a free name and the earlier map stays. Only a map installed again under the same
// name as given is replaced, also when its stored name is not that name. Each install brings a
// map of its own (the display name), as a file from the user's disk or one out of staging.
TEST(MapsServiceTest, OnlyTheSameMapIsReplacedAndADifferentOneGetsAFreeName) {
  struct Install {
    std::string given;
    std::string map;
    bool fromStaging = false;
  };
  const struct {
    std::string why;
    std::vector<Install> installs;
    std::map<std::string, std::string> stored;  // file name: the map it holds
  } cases[] = {
      {"a name made safe, then the safe name itself",
       {{"Region?.pmtiles", "A"}, {"Region_.pmtiles", "B"}},
       {{"Region_.pmtiles", "A"},
        {".Region_.pmtiles.given-name", ""},
        {"Region_-2.pmtiles", "B"},
        {".Region_-2.pmtiles.given-name", ""}}},
      {"the safe name, then a name made safe to it",
       {{"Region_.pmtiles", "A"}, {"Region?.pmtiles", "B"}},
       {{"Region_.pmtiles", "A"},
        {"Region_-2.pmtiles", "B"},
        {".Region_-2.pmtiles.given-name", ""}}},
      {"names that differ only in case",
       {{"region.pmtiles", "A"}, {"Region.pmtiles", "B"}},
       {{"region.pmtiles", "A"}, {"Region-2.pmtiles", "B"}, {".Region-2.pmtiles.given-name", ""}}},
      {"the same name made safe, twice",
       {{"Region?.pmtiles", "A"}, {"Region?.pmtiles", "B"}},
       {{"Region_.pmtiles", "B"}, {".Region_.pmtiles.given-name", ""}}},
      {"a map stored under a free name, installed again",
       {{"Region_.pmtiles", "A"}, {"Region?.pmtiles", "B"}, {"Region?.pmtiles", "C"}},
       {{"Region_.pmtiles", "A"},
        {"Region_-2.pmtiles", "C"},
        {".Region_-2.pmtiles.given-name", ""}}},
      {"the same name out of staging",
       {{"Alps.pmtiles", "A"}, {"Alps.pmtiles", "B", true}},
       {{"Alps.pmtiles", "B"}}},
      {"another map out of staging under a name made safe to a map's",
       {{"Region?.pmtiles", "A"}, {"Region_.pmtiles", "B", true}},
       {{"Region_.pmtiles", "A"},
        {".Region_.pmtiles.given-name", ""},
        {"Region_-2.pmtiles", "B"},
        {".Region_-2.pmtiles.given-name", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    test::TempDir dir;
    LibraryLayout layout(dir / "lib");
    layout.createIfNeeded();
    MapsService service(layout);
    for (const auto& install : c.installs) {
      const fs::path source =
          (install.fromStaging ? layout.stagingFolder() : dir / "user" / install.map) /
          install.given;
      test::writeMap(source, test::namedMap(install.map));
      const auto installed = service.install(source, install.fromStaging);
      EXPECT_EQ(installed.displayName(), install.map);
      EXPECT_EQ(fs::exists(source), !install.fromStaging);
    }
    EXPECT_EQ(storedMaps(layout), c.stored);
    // A deleted map takes its record along.
    for (const auto& map : service.maps()) service.deleteMap(map);
    EXPECT_TRUE(fs::is_empty(layout.mapsFolder()));
  }
}

TEST(MapsServiceTest, InstallMovesAFileOutOfStaging) {
  test::TempDir dir;
  LibraryLayout layout(dir.path());
  layout.createIfNeeded();
  MapsService service(layout);
  test::writeMap(layout.stagingFolder() / "home.pmtiles", test::namedMap("home"));
  service.install(layout.stagingFolder() / "home.pmtiles", true);
  EXPECT_FALSE(fs::exists(layout.stagingFolder() / "home.pmtiles"));
  EXPECT_TRUE(fs::exists(layout.mapsFolder() / "home.pmtiles"));
}

// Bytes this process has handed to write(2) so far.
std::int64_t bytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

// A map file over the library drive's largest file is refused before a byte of it is copied,
// with the drive's rule, not an error that blames the map file; one of exactly that size is
// copied. This process's own limit on file size, which the drive probe reads as the drive's,
// stands in for FAT32's 4 GiB less one byte; the maps are sparse.
TEST(MapsServiceTest, AMapOverTheDrivesLargestFileIsRefusedBeforeItIsCopied) {
  constexpr std::int64_t MiB = 1 << 20;
  const struct {
    const char* why;
    std::int64_t largest;
    std::int64_t size;
    bool refused;
  } cases[] = {
      {"FAT32's limit and a map of 4 GiB", fat32LargestFile, fat32LargestFile + 1, true},
      {"one byte over a smaller limit", MiB, MiB + 1, true},
      {"exactly the limit", MiB, MiB, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    test::TempDir dir;
    LibraryLayout layout(dir / "lib");
    layout.createIfNeeded();
    MapsService service(layout);
    const auto source = dir / "world.pmtiles";
    test::writeMap(source, test::namedMap("World"));
    fs::resize_file(source, static_cast<std::uintmax_t>(c.size));
    const test::FileSizeLimit limit(c.largest);
    const auto before = bytesWritten();
    try {
      EXPECT_EQ(service.install(source).sizeBytes, c.size);
      EXPECT_FALSE(c.refused);
    } catch (const DriveRefusal& refusal) {
      EXPECT_TRUE(c.refused);
      EXPECT_LT(bytesWritten() - before, 4096);
      test::expectToldTooLarge(refusal, c.largest);
    }
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(layout.mapsFolder()))
      entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries,
              c.refused ? std::vector<std::string>{} : std::vector<std::string>{"world.pmtiles"});
  }
}

TEST(MapsServiceTest, FileURLServesOnlyRegularFilesDirectlyInTheFolder) {
  test::TempDir dir;
  LibraryLayout layout(dir / "lib");
  layout.createIfNeeded();
  MapsService service(layout);
  test::writeFile(layout.mapsFolder() / "alps.pmtiles", "x");
  test::writeFile(layout.mapsFolder() / "sub" / "alps.pmtiles", "x");
  test::writeFile(dir / "secret", "outside");
  fs::create_symlink(dir / "secret", layout.mapsFolder() / "link.pmtiles");
  ASSERT_EQ(::mkfifo((layout.mapsFolder() / "fifo.pmtiles").c_str(), 0600), 0);
  EXPECT_EQ(service.fileURL("alps.pmtiles"), layout.mapsFolder() / "alps.pmtiles");
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b.pmtiles", "sub/alps.pmtiles", "..alps.pmtiles", "/etc/passwd",
        "//etc/passwd", std::string("alps.pmtiles\0x", 14), "missing.pmtiles", "sub",
        "link.pmtiles", "fifo.pmtiles"}) {
    EXPECT_FALSE(service.fileURL(name)) << name;
    const auto read = service.readMapRange(name, 0, 1);
    ASSERT_TRUE(std::holds_alternative<MapsService::RangeRefusal>(read)) << name;
    EXPECT_EQ(std::get<MapsService::RangeRefusal>(read), MapsService::RangeRefusal::noSuchMap) << name;
  }
  EXPECT_EQ(std::get<Bytes>(service.readMapRange("alps.pmtiles", 0, 100)), bytesOf("x"));
  EXPECT_EQ(std::get<MapsService::RangeRefusal>(service.readMapRange("alps.pmtiles", 1, 1)),
            MapsService::RangeRefusal::pastTheEnd);
}

// The page's length is refused before anything is read: a request for 2^40 bytes of a 2 GiB map
// (sparse, so it costs no disk) must not read 2 GiB into memory. A range of exactly the cap is
// still read, from the file's start and up to its end.
TEST(MapsServiceTest, ARangeOverTheCapIsRefusedWhateverTheFileHolds) {
  test::TempDir dir;
  LibraryLayout layout(dir.path());
  layout.createIfNeeded();
  MapsService service(layout);
  const std::uint64_t size = std::uint64_t{2} << 30;
  const fs::path map = layout.mapsFolder() / "big.pmtiles";
  test::writeFile(map, "PMTiles");
  fs::resize_file(map, size);
  struct Case {
    std::uint64_t offset, length;
    std::optional<MapsService::RangeRefusal> refusal;
    std::size_t read;
  };
  constexpr auto cap = MapsService::maxRangeBytes;
  for (const auto& c :
       {Case{0, std::uint64_t{1} << 40, MapsService::RangeRefusal::tooLong, 0},
        Case{size - 10, cap + 1, MapsService::RangeRefusal::tooLong, 0},
        Case{0, cap, std::nullopt, cap}, Case{size - 10, cap, std::nullopt, 10},
        Case{size, cap, MapsService::RangeRefusal::pastTheEnd, 0}}) {
    const auto read = service.readMapRange("big.pmtiles", c.offset, c.length);
    if (c.refusal) {
      ASSERT_TRUE(std::holds_alternative<MapsService::RangeRefusal>(read)) << c.length;
      EXPECT_EQ(std::get<MapsService::RangeRefusal>(read), *c.refusal) << c.length;
    } else {
      ASSERT_TRUE(std::holds_alternative<Bytes>(read)) << c.length;
      EXPECT_EQ(std::get<Bytes>(read).size(), c.read) << c.length;
    }
  }
  EXPECT_EQ(std::get<Bytes>(service.readMapRange("big.pmtiles", 0, 7)), bytesOf("PMTiles"));
}

TEST(MapsServiceTest, ReadRangeClampsAtTheEnd) {
  test::TempDir dir;
  std::string contents(1000, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i % 251);
  test::writeFile(dir / "m.pmtiles", contents);
  struct Case {
    std::uint64_t lower, upper;
    std::size_t size;
  };
  for (const auto& c : {Case{0, 0, 0}, Case{0, 127, 127}, Case{990, 2000, 10}, Case{999, 1000, 1},
                        Case{1000, 1100, 0}, Case{5000, 6000, 0}}) {
    const auto bytes = MapsService::readRange(dir / "m.pmtiles", c.lower, c.upper);
    ASSERT_EQ(bytes.size(), c.size) << c.lower;
    if (c.size > 0) {
      EXPECT_EQ(bytes[0], static_cast<std::uint8_t>(c.lower % 251));
    }
  }
  EXPECT_THROW(MapsService::readRange(dir / "missing", 0, 1), FileError);
}

TEST(MapsServiceTest, DeleteTrashesThenRemovesAndNeverThrows) {
  test::TempDir dir;
  LibraryLayout layout(dir.path());
  test::writeMap(layout.mapsFolder() / "a.pmtiles", test::namedMap("a"));
  std::vector<fs::path> trashed;
  MapsService trashing(layout, [&](const fs::path& file) {
    trashed.push_back(file);
    fs::rename(file, dir / "trashed");
  });
  trashing.deleteMap(trashing.maps().at(0));
  EXPECT_EQ(trashed, std::vector<fs::path>{layout.mapsFolder() / "a.pmtiles"});
  EXPECT_TRUE(fs::exists(dir / "trashed"));

  test::writeMap(layout.mapsFolder() / "b.pmtiles", test::namedMap("b"));
  MapsService refusing(layout, [](const fs::path&) { throw std::runtime_error("no trash"); });
  refusing.deleteMap(refusing.maps().at(0));
  EXPECT_TRUE(refusing.maps().empty()) << "removed when the trash refuses";
  EXPECT_NO_THROW(refusing.deleteMap(OfflineMap{.fileURL = dir / "gone.pmtiles"}));
}

}  // namespace
}  // namespace lh

namespace lh {
namespace {

TEST(MapsServiceTrashTest, ADeletedMapGoesToTheDesktopTrash) {
  test::TempDir dir;
  LibraryLayout layout(dir.path());
  test::writeMap(layout.mapsFolder() / "alps.pmtiles", test::namedMap("Alps"));
  MapsService service(layout);
  service.deleteMap(service.maps().at(0));
  EXPECT_TRUE(service.maps().empty());
  // The test's private XDG_DATA_HOME holds the home trash when the temporary folder shares its
  // drive; a trash of the drive's own otherwise. Either way the file is kept, not removed.
  bool found = false;
  for (const auto& root : {std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Trash" / "files",
                           dir.path()}) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->path().filename().string().rfind("alps", 0) == 0) found = true;
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace lh
