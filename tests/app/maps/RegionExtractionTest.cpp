/*
 * Runs RegionExtraction against a scripted map tool and a loopback file server, from the typed
 * fields to a map installed in the library. A run starts the tool, gathers its output in the log,
 * lets it write to the staging folder and, on success, installs and selects the map and posts a
 * notification. The tool's behaviour is chosen through environment variables, which must be set
 * before the run starts. Whatever the outcome, a finished run must leave staging empty, and a
 * failed one must install nothing.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "app/maps/MapsScreen.h"
#include "app/maps/RegionExtraction.h"
#include "core/maps/MapsService.h"
#include "tests/app/maps/MapsTestSupport.h"

namespace lh {
namespace {

using namespace std::chrono_literals;

// Records what the app would show as desktop notifications: a double, the desktop's
// notification service is no part of the run.
class RecordingNotifier : public UserNotifier {
 public:
  std::vector<std::pair<std::string, std::string>> posted;
  void post(const std::string& title, const std::string& body, const std::string&) override {
    posted.emplace_back(title, body);
  }
};

class RegionExtractionTest : public ::testing::Test {
 protected:
  // The environment is set before any run, so that the tool and the planet address point at this
  // test's own folder and server. Clearing the mode keeps a setting inherited from outside from
  // changing the tool's behaviour.
  RegionExtractionTest() : server(test::TestMaps::folder()) {
    ::setenv("LARKSPURHOLD_PLANET_URL", server.base().c_str(), 1);
    ::setenv("PMTILES_DOUBLE_ARGV_OUT", (dir / "argv.json").c_str(), 1);
    ::unsetenv("PMTILES_DOUBLE_MODE");
    model = std::make_unique<AppModel>(*settings, test::freePorts(), AppServices{.notifier = notifier});
    model->openLibrary(dir / "library");
    extraction = std::make_unique<RegionExtraction>(*model, test::resourcesWithMapTool(dir / "resources"));
    extraction->west = "-105.2";
    extraction->south = "39.5";
    extraction->east = "-104.6";
    extraction->north = "40.0";
    // The space and the slash are deliberate: neither may reach the file name, which has to become
    // Front-Range-North.
    extraction->name = "Front Range/North";
  }
  ~RegionExtractionTest() override {
    ::unsetenv("LARKSPURHOLD_PLANET_URL");
    ::unsetenv("PMTILES_DOUBLE_ARGV_OUT");
    ::unsetenv("PMTILES_DOUBLE_MODE");
  }
  // A failed ASSERT here leaves this helper but not the calling test, whose later checks still
  // run. The first one also requires that running turns true before run returns.
  void runToEnd() {
    extraction->run();
    ASSERT_TRUE(extraction->running());
    ASSERT_TRUE(test::waitForEvents([&] { return !extraction->running(); }, 120s));
  }
  // Lists whatever is left in staging, so that a half-written output shows up as a name.
  std::vector<std::string> staging() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(model->layout()->stagingFolder())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Members are destroyed in reverse order, and that matters: the extraction goes before the model
  // it refers to, and the model and server before the folder that holds their files.
  test::TempDir dir;
  test::MapFileServer server;
  test::TestSettings settings;
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::unique_ptr<AppModel> model;
  std::unique_ptr<RegionExtraction> extraction;
};

TEST_F(RegionExtractionTest, ARegionIsCutInstalledSelectedAndAnnounced) {
  bool succeeded = false;
  // Connected before the run starts, so the signal cannot be missed.
  QObject::connect(extraction.get(), &RegionExtraction::succeeded, [&] { succeeded = true; });
  const auto generation = model->libraryGeneration();
  runToEnd();
  EXPECT_TRUE(succeeded) << extraction->log();
  const auto maps = model->mapsService()->maps();
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].name, "Front-Range-North.pmtiles");
  ASSERT_TRUE(maps[0].header);
  EXPECT_NEAR(maps[0].header->minLon, -105.2, 1e-6);
  // The run asks for zoom 14, as the last argument below shows, but the result is capped by what
  // the source holds.
  EXPECT_EQ(maps[0].header->maxZoom, 6) << "the source's own top zoom";
  EXPECT_EQ(model->mapsScreen().selected(), maps[0]);
  EXPECT_GT(model->libraryGeneration(), generation);
  EXPECT_EQ(notifier->posted,
            (std::vector<std::pair<std::string, std::string>>{{"Map region ready", "Front-Range-North"}}));
  EXPECT_TRUE(staging().empty());
  EXPECT_EQ(extraction->log().rfind("Starting…\n", 0), 0u);

  // The double writes the arguments it received to this file, so the checks see what really
  // crossed the process boundary.
  const auto argv = nlohmann::json::parse(test::readFile(dir / "argv.json"));
  ASSERT_EQ(argv.size(), 5u);
  EXPECT_EQ(argv[0], "extract");
  EXPECT_EQ(argv[1], server.base() + MapRules::planetDateStamp(std::chrono::system_clock::now()) + ".pmtiles");
  EXPECT_EQ(argv[2], (model->layout()->stagingFolder() / "Front-Range-North.pmtiles").string());
  // The order is west, south, east, north, and the numbers keep the typed form: 40.0 is not
  // shortened to 40.
  EXPECT_EQ(argv[3], "--bbox=-105.2,39.5,-104.6,40.0");
  EXPECT_EQ(argv[4], "--maxzoom=14");
}

TEST_F(RegionExtractionTest, FailuresEndWithTheToolsReasonAndInstallNothing) {
  struct Case {
    const char* mode;
    const char* ending;
  };
  // An exit code of 0 is not enough for success: in the garbage case the tool ends normally but
  // its output is no usable map, so nothing is installed. The stdout-only case shows that the
  // reason is found even when it is not on the error stream. All four runs use one extraction
  // object, so a failed run must not block the next.
  for (const auto& c : {Case{"fail", "\nFailed (exit 1). boom"},
                        Case{"stdout-only-fail", "\nFailed (exit 1). Failed to extract, source returned 404"},
                        Case{"garbage", "\nFailed (exit 0). "},
                        Case{"partial", "\nFailed (exit 1). Failed to extract, connection reset"}}) {
    ::setenv("PMTILES_DOUBLE_MODE", c.mode, 1);
    runToEnd();
    const std::string& log = extraction->log();
    // Guards the subtraction below, which would wrap around for a log shorter than the ending.
    ASSERT_GE(log.size(), std::string(c.ending).size()) << c.mode;
    EXPECT_EQ(log.substr(log.size() - std::string(c.ending).size()), c.ending) << c.mode << ": " << log;
    EXPECT_TRUE(model->mapsService()->maps().empty()) << c.mode;
    EXPECT_TRUE(staging().empty()) << c.mode;
    EXPECT_TRUE(notifier->posted.empty());
  }
}

TEST_F(RegionExtractionTest, AFloodOfProgressKeepsTheLogBounded) {
  ::setenv("PMTILES_DOUBLE_MODE", "flood", 1);
  // The length is sampled at every change signal, because the final log alone would not show a
  // peak in the middle of the run.
  std::size_t longest = 0;
  QObject::connect(extraction.get(), &RegionExtraction::changed,
                   [&] { longest = std::max(longest, extraction->log().size()); });
  runToEnd();
  EXPECT_EQ(model->mapsService()->maps().size(), 1u);
  EXPECT_LE(longest, 4001u);
}

TEST_F(RegionExtractionTest, CancelStopsTheToolWithTermThenKill) {
  struct Case {
    const char* mode;
    int exitCode;
  };
  // The expected codes are signal numbers: 15 is SIGTERM, which ends the slow tool, and 9 is
  // SIGKILL, needed for the one that ignores SIGTERM.
  for (const auto& c : {Case{"slow", 15}, Case{"ignore-term", 9}}) {
    ::setenv("PMTILES_DOUBLE_MODE", c.mode, 1);
    extraction->run();
    // Wait until the tool has printed its first line, so that it surely runs.
    ASSERT_TRUE(test::waitForEvents([&] { return extraction->log().find("fetching") != std::string::npos; }, 60s));
    extraction->cancel();
    ASSERT_TRUE(test::waitForEvents([&] { return !extraction->running(); }, 60s)) << c.mode;
    EXPECT_NE(extraction->log().find("Failed (exit " + std::to_string(c.exitCode) + ")"), std::string::npos)
        << c.mode << ": " << extraction->log();
    EXPECT_TRUE(model->mapsService()->maps().empty());
    EXPECT_TRUE(staging().empty());
  }
}

TEST_F(RegionExtractionTest, AMissingToolOrBadInputStartsNothing) {
  // Replaces the fixture's extraction with one whose folder has no tool. The failure is reported
  // as a banner and not in the log, since no process was started.
  extraction = std::make_unique<RegionExtraction>(*model, dir / "no-resources");
  extraction->run();
  EXPECT_FALSE(extraction->running());
  ASSERT_FALSE(model->banners().empty());
  EXPECT_EQ(model->banners().front().title(), "Map tool missing");

  // The double refuses a box that is no box; nothing is installed and the log says why.
  extraction = std::make_unique<RegionExtraction>(*model, test::resourcesWithMapTool(dir / "resources"));
  // This text gets as far as the tool, so the refusal is the tool's own, with exit code 2.
  extraction->west = "nan";
  extraction->south = "1";
  extraction->east = "2";
  extraction->north = "3";
  runToEnd();
  EXPECT_NE(extraction->log().find("Failed (exit 2). usage: bad bbox"), std::string::npos) << extraction->log();
  EXPECT_TRUE(model->mapsService()->maps().empty());
}

TEST_F(RegionExtractionTest, PresetsFillTheFieldsAsTheSheetShowsThem) {
  // Edges are written with three decimals, so -105.9 becomes -105.900, while the preset's name and
  // detail are taken over as they are.
  extraction->fill(RegionPreset{"area-39_75--104_90", -105.9, 38.5, -103.5, 40.9, 12});
  EXPECT_EQ(extraction->name, "area-39_75--104_90");
  EXPECT_EQ(extraction->west, "-105.900");
  EXPECT_EQ(extraction->north, "40.900");
  EXPECT_EQ(extraction->detail, 12);
  EXPECT_TRUE(extraction->isValid());
  // The number itself is good; the leading space alone makes the field invalid.
  extraction->west = " -105.9";
  EXPECT_FALSE(extraction->isValid());
}

}  // namespace
}  // namespace lh
