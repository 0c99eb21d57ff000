/*
 * Tests the two ways a map reaches the library through AppModel: queuing the full world download
 * and importing a file. For the download, the size reported by a loopback server is weighed
 * against the drive's largest file and its free space, and only then is the user asked and the
 * item queued. A private drive makes the free space predictable to the byte. Both operations
 * finish through a callback in the event loop, and refusals appear as banners.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "app/maps/MapsScreen.h"
#include "core/maps/MapsService.h"
#include "core/storage/ByteFormat.h"
#include "tests/app/maps/MapsTestSupport.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/MountNamespace.h"

namespace lh {
namespace {

using namespace std::chrono_literals;

// Records what the app queues: a double, the download queue arrives with its own subsystem.
class RecordingQueue : public DownloadQueue {
 public:
  struct Item {
    std::string url;
    std::filesystem::path destination;
    std::int64_t size;
    std::string title;
  };
  // Items are never removed, so what one case queues stays visible to later cases.
  std::vector<Item> queued;
  int activeItems() const override { return static_cast<int>(queued.size()); }
  void cancelAll() override {}
  void setOnItemFinished(std::function<void(const FinishedDownload&)>) override {}
  void enqueueFile(const std::string& url, const std::filesystem::path& destination, std::int64_t size,
                   const std::string& title) override {
    queued.push_back({url, destination, size, title});
  }
  // The id has the form file: plus the file name, such as file:world-full.pmtiles, and is compared
  // with the last queued item alone.
  bool isUnfinished(const std::string& id) const override {
    return !queued.empty() && id == "file:" + queued.back().destination.filename().string();
  }
};

TEST(WorldMapTest, TheSizeCheckKeepsTwoGigabytesFreeAndQueuesThroughTheQueue) {
  // The library lies on a drive of its own, a 3 GiB memory file system in a private mount
  // namespace, whose free space nothing else changes between the server's answer and the check.
  LH_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
  test::TempDir serverDir;
  test::TempDir drive;
  // The mount covers the temporary folder, so it must come before the library is created there;
  // otherwise the library would be hidden beneath it.
  if (::mount("larkspurhold-test", drive.path().c_str(), "tmpfs", 0, "size=3g") != 0) {
    GTEST_SKIP() << "no tmpfs here: " << std::strerror(errno);
  }
  const std::filesystem::path root = drive / "library";
  const auto layout = test::makeLibrary(root);
  test::TestSettings settings;
  // Shared with the model, so the test can still look at the items after handing the queue over.
  auto queue = std::make_shared<RecordingQueue>();
  AppModel model(*settings, test::freePorts(), AppServices{.downloads = queue});
  model.openLibrary(root);

  // The server says the map is as large as the free space less 2 GiB, that again on a drive
  // whose largest file is smaller (this process's limit stands in for FAT32's), which is told
  // before the room, then one byte less.
  test::writeFile(serverDir / "sizes", "");
  // The one accepted case comes last, because the refused ones expect an empty queue and no world
  // download under way.
  const struct {
    std::int64_t spare;
    bool overLargestFile;
  } cases[] = {{0, false}, {0, true}, {1, false}};
  for (const auto& [spare, overLargestFile] : cases) {
    const bool accepted = spare > 0 && !overLargestFile;
    // With nearly 3 GiB available and a margin of 2 GiB, the size is just under 1 GiB. A spare of
    // 0 would leave exactly the margin and is refused; a spare of 1 leaves one byte more and
    // passes. Free space is read afresh in each turn.
    const std::int64_t size = layout.volumeCapacity().available - LibraryLayout::freeSpaceMargin - spare;
    ASSERT_GT(size, 0) << "/dev/shm is smaller than 2 GiB";
    // A sparse file of exactly that size lies behind every dated address.
    {
      // The file must exist before it can be resized. It lies in the server's folder, not on the
      // small drive, so making it does not alter the free space just measured.
      std::ofstream(serverDir / "planet.pmtiles").close();
      std::filesystem::resize_file(serverDir / "planet.pmtiles", static_cast<std::uintmax_t>(size));
    }
    test::MapFileServer server(serverDir.path());
    ::setenv("LARKSPURHOLD_PLANET_URL", server.base().c_str(), 1);
    std::optional<test::FileSizeLimit> limit;
    // Set after the file was stretched to its full size, since a process limited to one byte less
    // could not have created it. The optional keeps the limit in force until the end of this turn.
    if (overLargestFile) limit.emplace(size - 1);
    int asked = 0;
    bool done = false;
    const std::string sizeText = ByteFormat::string(size);
    const std::string freeText = ByteFormat::string(layout.volumeCapacity().available);
    // Set in each turn so that the checks below can tell a switch to the downloads section from no
    // switch.
    model.setSection(Section::maps);
    model.downloadWorldMap(
        [&](const std::string& message, const std::string& detail) {
          // Counts the questions: an accepted download asks once, a refused one must not ask at
          // all. Returning true stands for the user's consent.
          ++asked;
          EXPECT_EQ(message, "Download the full-detail world map?");
          EXPECT_EQ(detail, sizeText +
                                " with street-level detail for the whole planet. It downloads in "
                                "the background, resumes after interruptions, and the map works "
                                "offline afterwards. Free: " +
                                freeText + ".");
          return true;
        },
        [&] { done = true; });
    // The completion callback must come after a refusal too, or this wait would run out in the
    // first two cases.
    ASSERT_TRUE(test::waitForEvents([&] { return done; }, 60s));
    if (accepted) {
      EXPECT_EQ(asked, 1);
      ASSERT_EQ(queue->queued.size(), 1u);
      EXPECT_EQ(queue->queued[0].destination, layout.mapsFolder() / "world-full.pmtiles");
      EXPECT_EQ(queue->queued[0].size, size);
      EXPECT_EQ(queue->queued[0].title, "World map — full street detail");
      EXPECT_EQ(queue->queued[0].url.rfind(server.base(), 0), 0u);
      EXPECT_TRUE(model.isDownloadingWorldMap());
      EXPECT_EQ(model.section(), Section::downloads);
    } else {
      EXPECT_EQ(asked, 0);
      EXPECT_TRUE(queue->queued.empty());
      ASSERT_FALSE(model.banners().empty());
      // The front banner has to be this turn's refusal, even in the second turn, when an earlier
      // turn has already raised another.
      const UserFacingError& refusal = model.banners().front();
      if (overLargestFile) {
        EXPECT_EQ(refusal.title(), "File too large for this drive");
        // In this case the free space is too small as well, so the title and message show which of
        // the two reasons is reported first.
        EXPECT_EQ(refusal.message(), "This drive cannot hold files over " +
                                         ByteFormat::string(size - 1) +
                                         ". Move the library to a drive that holds larger files.");
      } else {
        EXPECT_EQ(refusal.title(), "Not enough space for the full world map");
        EXPECT_EQ(refusal.message(), "It is " + sizeText + "; the library drive has " + freeText +
                                         " free. The library keeps 2 GB of its drive free after "
                                         "every download.");
        EXPECT_EQ(refusal.recovery(),
                  "Move the library to a larger external SSD (Settings › General), then try "
                  "again.");
      }
      EXPECT_FALSE(model.isDownloadingWorldMap());
      EXPECT_EQ(model.section(), Section::maps);
    }
  }
  ::unsetenv("LARKSPURHOLD_PLANET_URL");
  ::umount(drive.path().c_str());
}

TEST(WorldMapTest, ImportingAMapSelectsItAndReportsRefusals) {
  test::TempDir dir;
  test::TestSettings settings;
  AppModel model(*settings, test::freePorts());
  model.openLibrary(dir / "library");
  EXPECT_FALSE(model.hasDetailedWorldMap());
  bool done = false;
  model.importMapFile(test::TestMaps::region(), [&] { done = true; });
  // Checked before any events are processed: the import is marked as running when the call
  // returns, and the mark is cleared by the time the callback has been seen.
  EXPECT_TRUE(model.mapsScreen().importing());
  ASSERT_TRUE(test::waitForEvents([&] { return done; }, 60s));
  EXPECT_FALSE(model.mapsScreen().importing());
  ASSERT_TRUE(model.mapsScreen().selected());
  EXPECT_EQ(model.mapsScreen().selected()->displayName(), "Denver");
  EXPECT_EQ(model.section(), Section::maps);

  // The extension is right and the content is not, so the refusal must come from reading the file.
  test::writeFile(dir / "bad.pmtiles", "not a map");
  // Still true from the first import; without the reset the next wait would end at once and the
  // banner would be checked too early.
  done = false;
  model.importMapFile(dir / "bad.pmtiles", [&] { done = true; });
  ASSERT_TRUE(test::waitForEvents([&] { return done; }, 60s));
  ASSERT_FALSE(model.banners().empty());
  EXPECT_EQ(model.banners().front().title(), "Not a PMTiles file");
}

}  // namespace
}  // namespace lh
