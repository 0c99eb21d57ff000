#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "core/maps/MapRangeReader.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using Refusal = MapsService::RangeRefusal;

// What a read gave: the bytes, or the refusal.
std::variant<std::string, Refusal> readFrom(MapRangeReader& reader, std::string_view name,
                                            std::uint64_t offset, std::uint64_t length) {
  std::string buffer;
  const auto read = reader.read(name, offset, length, [&](std::size_t count) {
    buffer.resize(count);
    return buffer.data();
  });
  if (const auto* refusal = std::get_if<Refusal>(&read)) return *refusal;
  buffer.resize(std::get<std::size_t>(read));
  return buffer;
}

// The descriptors this process holds on files in `folder`, and how many of them lead to a
// removed file.
std::pair<int, int> openFilesIn(const fs::path& folder) {
  int open = 0, removed = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (error || !target.starts_with(folder.string() + "/")) continue;
    ++open;
    if (target.ends_with(" (deleted)")) ++removed;
  }
  return {open, removed};
}

// The reader answers exactly as the service's one-open read does, for every name and range.
TEST(MapRangeReaderTest, AnswersAsTheServiceForEveryNameAndRange) {
  test::TempDir dir;
  LibraryLayout layout(dir / "lib");
  layout.createIfNeeded();
  const MapsService service(layout);
  MapRangeReader reader(layout.mapsFolder());
  std::string contents(1000, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i % 251);
  test::writeFile(layout.mapsFolder() / "alps.pmtiles", contents);
  test::writeFile(layout.mapsFolder() / "sub" / "alps.pmtiles", "x");
  test::writeFile(dir / "secret", "outside");
  fs::create_symlink(dir / "secret", layout.mapsFolder() / "link.pmtiles");
  ASSERT_EQ(::mkfifo((layout.mapsFolder() / "fifo.pmtiles").c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::uint64_t offset, length;
  };
  const std::vector<Case> cases{
      {"alps.pmtiles", 0, 127}, {"alps.pmtiles", 990, 2000}, {"alps.pmtiles", 999, 1},
      {"alps.pmtiles", 1000, 1}, {"alps.pmtiles", 5000, 10}, {"alps.pmtiles", 0, MapsService::maxRangeBytes},
      {"alps.pmtiles", 0, MapsService::maxRangeBytes + 1}, {"", 0, 1}, {".", 0, 1}, {"..", 0, 1},
      {"sub/alps.pmtiles", 0, 1}, {"../lib/maps/alps.pmtiles", 0, 1}, {"/etc/passwd", 0, 1},
      {std::string("alps.pmtiles\0x", 14), 0, 1}, {"missing.pmtiles", 0, 1}, {"sub", 0, 1},
      {"link.pmtiles", 0, 1}, {"fifo.pmtiles", 0, 1}};
  for (int round = 0; round < 2; ++round) {  // the second round reads through kept files
    for (const auto& c : cases) {
      const auto expected = service.readMapRange(c.name, c.offset, c.length);
      const auto got = readFrom(reader, c.name, c.offset, c.length);
      if (const auto* refusal = std::get_if<Refusal>(&expected)) {
        ASSERT_TRUE(std::holds_alternative<Refusal>(got)) << c.name << " " << c.offset;
        EXPECT_EQ(std::get<Refusal>(got), *refusal) << c.name << " " << c.offset;
      } else {
        ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.name << " " << c.offset;
        EXPECT_EQ(bytesOf(std::get<std::string>(got)), std::get<Bytes>(expected)) << c.name << " " << c.offset;
      }
    }
  }
}

// A map changes under a reader that keeps it open: replaced by a rename (as installs and
// updates do), cut short in place by another program, swapped for a link, removed. Each read
// sees the name as it stands; none serves the old file or fails the process.
TEST(MapRangeReaderTest, AKeptFileFollowsItsName) {
  test::TempDir dir;
  const fs::path folder = dir / "maps";
  fs::create_directories(folder);
  const fs::path map = folder / "world.pmtiles";
  test::writeFile(map, "old map bytes");
  MapRangeReader reader(folder);
  ASSERT_EQ(std::get<std::string>(readFrom(reader, "world.pmtiles", 0, 3)), "old");

  test::writeFile(folder / "world.pmtiles.partial", "new map, longer");
  fs::rename(folder / "world.pmtiles.partial", map);
  EXPECT_EQ(std::get<std::string>(readFrom(reader, "world.pmtiles", 4, 100)), "map, longer");

  fs::resize_file(map, 5);
  EXPECT_EQ(std::get<std::string>(readFrom(reader, "world.pmtiles", 0, 100)), "new m");
  EXPECT_EQ(std::get<Refusal>(readFrom(reader, "world.pmtiles", 8, 3)), Refusal::pastTheEnd);

  test::writeFile(dir / "elsewhere", "not a map");
  fs::remove(map);
  fs::create_symlink(dir / "elsewhere", map);
  EXPECT_EQ(std::get<Refusal>(readFrom(reader, "world.pmtiles", 0, 3)), Refusal::noSuchMap);
  fs::remove(map);
  EXPECT_EQ(std::get<Refusal>(readFrom(reader, "world.pmtiles", 0, 3)), Refusal::noSuchMap);
  EXPECT_EQ(openFilesIn(folder), std::make_pair(0, 0));
}

// Kept files are few, and closing them frees a removed map's space at once.
TEST(MapRangeReaderTest, KeepsAFewFilesAndClosesThemOnRequest) {
  test::TempDir dir;
  const fs::path folder = dir / "maps";
  fs::create_directories(folder);
  for (int i = 0; i < 10; ++i) test::writeFile(folder / ("m" + std::to_string(i) + ".pmtiles"), "map " + std::to_string(i));
  MapRangeReader reader(folder);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 10; ++i) {
      const std::string name = "m" + std::to_string(i) + ".pmtiles";
      EXPECT_EQ(std::get<std::string>(readFrom(reader, name, 4, 10)), std::to_string(i)) << name;
    }
  }
  EXPECT_LE(openFilesIn(folder).first, 4);
  EXPECT_GE(openFilesIn(folder).first, 1);
  fs::remove(folder / "m9.pmtiles");
  EXPECT_EQ(openFilesIn(folder).second, 1);
  reader.closeFiles();
  EXPECT_EQ(openFilesIn(folder), std::make_pair(0, 0));
  EXPECT_EQ(std::get<std::string>(readFrom(reader, "m0.pmtiles", 0, 100)), "map 0");
}

}  // namespace
}  // namespace lh
