// The map page in the real web engine: its two schemes, its fences and its bridge, over the
// test maps. Offscreen there is no WebGL, so the drawing itself is checked by MapRenderTest,
// which runs this program again under xvfb-run with the engine's GPU block list ignored.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QWebEnginePage>

#include <random>
#include <set>

#include "app/maps/LocationService.h"
#include "app/maps/MapBridge.h"
#include "app/maps/MapSchemeHandlers.h"
#include "app/maps/MapWebView.h"
#include "app/maps/MapsView.h"
#include "app/maps/RegionExtractSheet.h"
#include "app/maps/RegionExtraction.h"
#include "app/reference/WebSchemes.h"
#include "core/maps/MapsService.h"
#include "core/storage/Resources.h"
#include "tests/app/maps/MapsTestSupport.h"
#include "tests/support/PageScript.h"

namespace lh {
namespace {

using namespace std::chrono_literals;

// The app's schemes exist before the application object, as the web module's init makes them.
const bool schemesRegistered = [] {
  registerWebSchemes();
  return true;
}();

// Runs a script and waits for its outcome ({ok, value}).
QVariant evaluate(QWebEnginePage& page, const QString& script, std::chrono::milliseconds timeout = 60s) {
  const QVariant outcome = test::evaluateInPage(page, script, timeout);
  EXPECT_TRUE(outcome.isValid()) << script.toStdString();
  return outcome;
}

struct PageFixture {
  test::TempDir dir;
  LibraryLayout layout = test::makeLibrary(dir / "library", {{test::TestMaps::world(), "maps/world.pmtiles"},
                                                             {test::TestMaps::region(), "maps/region.pmtiles"}});
  std::shared_ptr<MapsService> service = std::make_shared<MapsService>(layout);
  MapBridge bridge;
  std::unique_ptr<MapWebView> view;
  std::string bigBytes;

  explicit PageFixture(bool withBigFile = true) {
    // A 400 KB file of random bytes, for ranges up to 300 KB and the last byte.
    if (withBigFile) {
      std::mt19937 random(20);
      bigBytes.resize(400'000);
      for (char& c : bigBytes) c = static_cast<char>(random());
      test::writeFile(layout.mapsFolder() / "big-bytes.pmtiles", bigBytes);
    }
    view = std::make_unique<MapWebView>(Resources::folder() / "web", service, bridge);
    view->resize(1024, 700);
    view->show();
    view->update(MapRules::mapsKey(service->maps()), std::nullopt);
    EXPECT_TRUE(test::waitForEvents(
        [&] {
          // Asked again while the page is still loading and drops the answer.
          return test::evaluateInPage(*view->page(), "typeof window.lhRequest === 'function'", 10s)
              .toMap()
              .value("value")
              .toBool();
        },
        120s));
  }
  QVariantMap run(const QString& script) { return evaluate(*view->page(), script).toMap(); }
};

const char* rangeScript =
    "lhRequest('lhtiles://map/big-bytes.pmtiles?offset=%1&length=%2', 'arraybuffer')"
    ".then(b => { const a = new Uint8Array(b); let h = 0; for (const x of a) h = (h * 31 + x) >>> 0;"
    " return [a.length, h]; })";

std::uint32_t hashOf(std::string_view bytes) {
  std::uint32_t h = 0;
  for (unsigned char c : bytes) h = h * 31 + c;
  return h;
}

TEST(MapPageTest, TilesSchemeAnswersExactRangesAndRefusesTheRest) {
  PageFixture f;
  struct Case {
    std::uint64_t offset, length;
  };
  for (const auto& c : {Case{0, 1}, Case{0, 127}, Case{1000, 1000}, Case{65535, 65537}, Case{12345, 106297},
                        Case{0, 300'000}, Case{399'999, 1}, Case{399'000, 5000}}) {
    const auto result = f.run(QString::fromLatin1(rangeScript).arg(c.offset).arg(c.length));
    ASSERT_TRUE(result.value("ok").toBool()) << c.offset << " " << result.value("value").toString().toStdString();
    const auto expected = std::string_view(f.bigBytes).substr(c.offset, c.length);
    const auto pair = result.value("value").toList();
    EXPECT_EQ(pair.at(0).toULongLong(), expected.size()) << c.offset << "+" << c.length;
    EXPECT_EQ(pair.at(1).toUInt(), hashOf(expected)) << c.offset << "+" << c.length;
  }
  // Failed requests, and the page (and the app) live on.
  for (const char* script :
       {"lhRequest('lhtiles://map/big-bytes.pmtiles?offset=400000&length=1', 'arraybuffer')",
        "lhRequest('lhtiles://map/big-bytes.pmtiles?offset=99999999&length=10', 'arraybuffer')",
        "lhRequest('lhtiles://map/big-bytes.pmtiles?offset=0&length=0', 'arraybuffer')",
        // A length far over any tile or directory, on a real map: refused, not read.
        "lhRequest('lhtiles://map/big-bytes.pmtiles?offset=0&length=1099511627776', 'arraybuffer')",
        // Numbers that are no plain digits or overflow 64 bits, and a range without its length.
        "lhRequest('lhtiles://map/big-bytes.pmtiles?offset=18446744073709551616&length=1', 'arraybuffer')",
        "lhRequest('lhtiles://map/big-bytes.pmtiles?offset=-1&length=1', 'arraybuffer')",
        "lhRequest('lhtiles://map/big-bytes.pmtiles?offset=1%26length=2', 'arraybuffer')",
        "lhRequest('lhtiles://map/big-bytes.pmtiles?offset=0', 'arraybuffer')",
        "lhRequest('lhtiles://map/missing.pmtiles?offset=0&length=10', 'arraybuffer')",
        "lhRequest('lhtiles://map/..%2Flibrary.sqlite?offset=0&length=10', 'arraybuffer')",
        "new Promise((ok, no) => { const x = new XMLHttpRequest();"
        " x.open('GET', 'lhtiles://map/big-bytes.pmtiles'); x.setRequestHeader('Range', 'bytes=400000-');"
        " x.onload = () => ok(x.status); x.onerror = () => no(new Error('failed')); x.send(); })"}) {
    EXPECT_FALSE(f.run(QString::fromLatin1(script)).value("ok").toBool()) << script;
  }
  // Leading zeros count for nothing, and the first of repeated items holds.
  const auto padded = f.run("lhRequest('lhtiles://map/big-bytes.pmtiles?offset=0000000000000000000001000&length=10"
                            "&offset=5', 'arraybuffer').then(b => new Uint8Array(b)[0])");
  ASSERT_TRUE(padded.value("ok").toBool());
  EXPECT_EQ(padded.value("value").toUInt(), static_cast<unsigned char>(f.bigBytes[1000]));
  const auto list = f.run("lhRequest('lhtiles://list/', 'text').then(t => JSON.parse(t))");
  ASSERT_TRUE(list.value("ok").toBool());
  const auto maps = list.value("value").toList();
  ASSERT_EQ(maps.size(), 3);
  EXPECT_EQ(maps.at(0).toMap().value("name").toString(), "Denver");
  EXPECT_EQ(maps.at(1).toMap().value("name").toString(), "World");
  EXPECT_EQ(maps.at(2).toMap().value("maxZoom").toInt(), 15) << "no header: the world's defaults";
  // A whole file streams as it is.
  const auto whole = f.run("lhRequest('lhtiles://map/big-bytes.pmtiles', 'arraybuffer').then(b => b.byteLength)");
  EXPECT_EQ(whole.value("value").toInt(), 400'000);
}

TEST(MapPageTest, AssetsStayInTheWebFolderAndTheNetworkStaysShut) {
  PageFixture f;
  EXPECT_TRUE(f.run("lhRequest('lhweb://assets/map.html?lat=1&lon=2', 'text').then(t => t.includes('map.js'))")
                  .value("value")
                  .toBool());
  // Dot segments the engine resolves itself stay inside the folder.
  EXPECT_TRUE(f.run("lhRequest('lhweb://assets/x/%2E%2E/map.html', 'text').then(t => t.includes('map.js'))")
                  .value("value")
                  .toBool());
  for (const char* address : {"lhweb://assets/..%2F..%2F..%2Fetc/passwd", "lhweb://assets//etc/passwd",
                              "lhweb://assets/%2F..%2Fmap.html", "lhweb://assets/a..b.js",
                              "lhweb://assets/missing.js", "lhweb://assets/glyphs"}) {
    const auto result = f.run(QStringLiteral("lhRequest('%1', 'text')").arg(address));
    EXPECT_FALSE(result.value("ok").toBool()) << address << " " << result.value("value").toString().left(80).toStdString();
  }
  test::MapFileServer server(f.dir.path());
  for (const char* script :
       {"lhRequest('%1x', 'text')",
        "new Promise((ok, no) => { const i = new Image(); i.onload = ok; i.onerror = () => no(new Error('x'));"
        " i.src = '%1image.png'; })",
        "fetch('%1fetched')"}) {
    EXPECT_FALSE(f.run(QString::fromLatin1(script).arg(QString::fromStdString(server.base()))).value("ok").toBool())
        << script;
  }
  EXPECT_EQ(server.requestCount(), 0);
  // (A scheme in capitals never gets here: addresses carry their scheme in lower case.)
  for (const char* url : {"https://example.org/", "file:///etc/passwd", "lhtile://x/", "ftp://x/", ""}) {
    EXPECT_FALSE(MapWebView::allowsNavigation(QUrl(QString::fromLatin1(url)))) << url;
  }
  for (const char* url : {"lhweb://assets/map.html", "about:blank", "data:text/plain,x", "blob:lhweb://assets/1"}) {
    EXPECT_TRUE(MapWebView::allowsNavigation(QUrl(QString::fromLatin1(url)))) << url;
  }
}

TEST(MapPageTest, PinAndCopyArriveOverTheChannel) {
  PageFixture f;
  ASSERT_TRUE(test::waitForEvents(
      [&] { return f.run("typeof window.lhPost === 'function'").value("value").toBool(); }, 60s));
  QSignalSpy copies(&f.bridge, &MapBridge::copyRequested);
  f.run("lhPost({type: 'pin', lat: 1, lon: 2})");
  f.run("lhPost({type: 'copy', text: '1.00000, 2.00000'})");
  f.run("lhPost('not an object')");
  ASSERT_TRUE(test::waitForEvents([&] { return f.bridge.pin().has_value() && copies.count() == 1; }, 30s));
  EXPECT_EQ(f.bridge.pin(), (std::pair{1.0, 2.0}));
  EXPECT_EQ(copies.at(0).at(0).toString(), "1.00000, 2.00000");
  // Offscreen there is no map object: the page says so, and bounds give none.
  std::optional<std::optional<GeoBounds>> bounds;
  f.bridge.bounds([&](auto b) { bounds = b; });
  ASSERT_TRUE(test::waitForEvents([&] { return bounds.has_value(); }, 30s));
  EXPECT_FALSE(*bounds);
}

TEST(MapPageTest, ScreenStatusControlsAndRegionSheet) {
  test::TempDir dir;
  test::TestSettings settings;
  AppModel model(*settings, test::freePorts());
  MapsView empty(model);
  EXPECT_EQ(empty.statusText(), "No map data yet — Map Data › Download a Region");
  test::makeLibrary(dir / "library", {{test::TestMaps::world(), "maps/world.pmtiles"},
                                      {test::TestMaps::region(), "maps/region.pmtiles"}});
  model.openLibrary(dir / "library");
  MapsView view(model);
  view.resize(1100, 700);
  view.show();
  EXPECT_EQ(view.statusText(), "World map, offline · street detail: Denver");
  auto* go = view.findChild<QAction*>("actionGo");
  auto* field = view.findChild<QLineEdit*>("mapsGoTo");
  ASSERT_TRUE(go && field);
  EXPECT_FALSE(go->isEnabled());
  field->setText("  ");
  EXPECT_TRUE(go->isEnabled());
  view.goToTyped();
  ASSERT_FALSE(model.banners().empty());
  EXPECT_EQ(model.banners().front().title(), "Could not read those coordinates");
  EXPECT_FALSE(view.findChild<QAction*>("actionCopyMarker")->isEnabled());
  EXPECT_FALSE(view.findChild<QAction*>("actionGoHome")->isEnabled());

  // Without a map object the sheet opens without a preset.
  view.downloadDetailHere();
  ASSERT_TRUE(test::waitForEvents([&] { return view.regionSheet() != nullptr; }, 60s));
  auto& extraction = view.regionSheet()->extraction();
  EXPECT_EQ(extraction.name, "home");
  EXPECT_EQ(extraction.detail, 14);
  auto* download = view.regionSheet()->findChild<QPushButton*>("regionDownload");
  EXPECT_FALSE(download->isEnabled());
  for (const auto& [name, text] : std::vector<std::pair<const char*, const char*>>{
           {"regionWest", "-105.9"}, {"regionSouth", "38.5"}, {"regionEast", "-103.5"}, {"regionNorth", "40.9"}}) {
    view.regionSheet()->findChild<QLineEdit*>(name)->setText(text);
  }
  EXPECT_TRUE(download->isEnabled());
  view.regionSheet()->findChild<QLineEdit*>("regionNorth")->setText("40.9 ");
  EXPECT_FALSE(download->isEnabled());

  // The menu lists the maps with the world overview marked.
  view.mapDataMenu()->aboutToShow();
  QStringList titles;
  for (auto* action : view.mapDataMenu()->actions()) titles << action->text();
  EXPECT_TRUE(titles.contains("Denver"));
  EXPECT_TRUE(titles.contains("World (world)"));
  EXPECT_FALSE(titles.contains("Get the World Overview (Library Updates)"));
  EXPECT_TRUE(titles.contains("Download the Full-Detail World Map (≈130 GB)…"));
}

// Without a world overview the menu offers to get one from the library updates: a check the
// user asked for, which here reaches no catalogue and says so.
TEST(MapPageTest, GettingTheWorldOverviewChecksTheLibraryCatalogue) {
  test::TempDir dir;
  test::TestSettings settings;
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::unusedPort()) + "/";
  ::setenv("LARKSPURHOLD_UPDATES_URL", nowhere.c_str(), 1);
  AppModel model(*settings, test::freePorts());
  test::makeLibrary(dir / "library", {{test::TestMaps::region(), "maps/region.pmtiles"}});
  model.openLibrary(dir / "library");
  MapsView view(model);
  view.mapDataMenu()->aboutToShow();
  auto* overview = view.findChild<QAction*>("actionGetTheWorldOverviewLibraryUpdates");
  ASSERT_NE(overview, nullptr);
  std::vector<bool> checking;
  QObject::connect(&model, &AppModel::isCheckingUpdatesChanged,
                   [&](bool now) { checking.push_back(now); });
  overview->trigger();
  ASSERT_TRUE(test::waitForEvents([&] { return checking == std::vector<bool>{true, false}; }, 60s));
  ::unsetenv("LARKSPURHOLD_UPDATES_URL");
  ASSERT_FALSE(model.banners().empty());
  EXPECT_FALSE(model.showUpdateSheet());
}

TEST(MapPageTest, ThePageFollowsTheOpenLibrary) {
  test::TempDir dir;
  test::TestSettings settings;
  AppModel model(*settings, test::freePorts());
  test::makeLibrary(dir / "a", {{test::TestMaps::world(), "maps/world.pmtiles"}});
  test::makeLibrary(dir / "b", {{test::TestMaps::region(), "maps/region.pmtiles"}});
  model.openLibrary(dir / "a");
  MapsView view(model);
  view.show();
  // The page may still be loading, or load again for the new library, and drop an answer: ask
  // again then rather than wait out a long timeout.
  auto names = [&] {
    return test::evaluateInPage(
               *view.webView()->page(),
               "lhRequest('lhtiles://list/', 'text').then(t => JSON.parse(t).map(m => m.name).join())",
               10s)
        .toMap()
        .value("value")
        .toString();
  };
  ASSERT_TRUE(test::waitForEvents([&] { return names() == "World"; }, 120s));
  model.openLibrary(dir / "b");
  EXPECT_TRUE(test::waitForEvents([&] { return names() == "Denver"; }, 120s));
  EXPECT_EQ(view.statusText(), "No world overview yet · street detail: Denver");
}

// The drawing, under xvfb with the engine's software WebGL 2.
TEST(MapRenderTest, FixtureMapsDrawWithLabelsAndTheBridgeMovesThem) {
  if (qEnvironmentVariable("LH_MAP_WEBGL") != "1") {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LH_MAP_WEBGL"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--ignore-gpu-blocklist"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x1024x24"),
                       QCoreApplication::applicationFilePath(),
                       QStringLiteral("--gtest_filter=MapRenderTest.*")});
    ASSERT_TRUE(child.waitForFinished(600'000));
    EXPECT_EQ(child.exitCode(), 0);
    return;
  }
  PageFixture f(false);
  ASSERT_TRUE(test::waitForEvents(
      [&] {
        const auto state = f.run("[document.body.dataset.state, document.body.dataset.idle !== undefined]");
        const auto list = state.value("value").toList();
        return list.size() == 2 && list.at(0).toString() == "loaded" && list.at(1).toBool();
      },
      180s))
      << f.run("JSON.stringify(window.lhStats)").value("value").toString().toStdString();
  // The loading spinner of the first paint is gone once the style has loaded.
  EXPECT_EQ(f.run("getComputedStyle(document.getElementById('loading')).display")
                .value("value")
                .toString(),
            QStringLiteral("none"));
  // Start over the first region; labels are placed on the map.
  const auto rendered = f.run("lhMap.queryRenderedFeatures().filter(x => x.layer.type === 'symbol').length");
  EXPECT_GT(rendered.value("value").toInt(), 0);
  EXPECT_GT(f.run("lhStats.tileRequests").value("value").toInt(), 0);

  // lhFit and lhMap: the world map's rectangle.
  PMTilesHeader denver = *f.service->maps().at(0).header;
  f.bridge.fit(denver);
  std::optional<std::optional<GeoBounds>> bounds;
  f.bridge.bounds([&](auto b) { bounds = b; });
  ASSERT_TRUE(test::waitForEvents([&] { return bounds.has_value(); }, 30s));
  ASSERT_TRUE(*bounds);
  EXPECT_LE((*bounds)->west, denver.minLon);
  EXPECT_GE((*bounds)->east, denver.maxLon);
  // lhGoTo moves the centre.
  f.bridge.goTo(10, 20, 5.0);
  const auto center = f.run("[lhMap.getCenter().lat, lhMap.getCenter().lng, lhMap.getZoom()]").value("value").toList();
  ASSERT_EQ(center.size(), 3);
  EXPECT_NEAR(center.at(0).toDouble(), 10, 1e-6);
  EXPECT_NEAR(center.at(1).toDouble(), 20, 1e-6);
  EXPECT_NEAR(center.at(2).toDouble(), 5, 1e-6);
  // lhSetLocation draws the accuracy circle.
  f.bridge.setLocation(10.5, 20.5, 5000);
  EXPECT_TRUE(test::waitForEvents(
      [&] { return f.run("!!lhMap.getSource('lh-accuracy')").value("value").toBool(); }, 30s));
  // A click places the marker, which reaches the app.
  f.run("lhMap.fire('click', {lngLat: lhMap.getCenter()})");
  EXPECT_TRUE(test::waitForEvents([&] { return f.bridge.pin().has_value(); }, 30s));
  // Something was drawn: the picture is not one colour.
  const QImage image = f.view->grab().toImage();
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 7) {
    for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 10u);
}

}  // namespace
}  // namespace lh
