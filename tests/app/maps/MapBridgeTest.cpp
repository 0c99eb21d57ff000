/*
 * Checks both directions of MapBridge without a web engine. Calls such as goTo and fit become
 * script text handed to the attached page, and bounds passes the page's answer back through a
 * callback after checking its form. Messages from the page enter through receive, which either
 * updates the pin, emits copyRequested or changes nothing. The attachment lasts as long as the
 * owner object given to attach.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QVariantMap>

#include "app/maps/MapBridge.h"

namespace lh {
namespace {

// Stands in for the page: records the scripts and answers them with a scripted value. A
// double, because the real page's answers to malformed states cannot be produced on demand.
struct RecordingPage {
  // Its destruction is what tells the bridge that the page is gone, so it must die with the
  // record.
  QObject owner;
  std::vector<QString> scripts;
  QVariant answer;
  void attachTo(MapBridge& bridge) {
    // The answer is given before the runner returns, so tests can read the outcome right after
    // calling the bridge. The lambda keeps a pointer to this record, which therefore must not move
    // once attached.
    bridge.attach(&owner, [this](const QString& script, std::function<void(const QVariant&)> result) {
      scripts.push_back(script);
      result(answer);
    });
  }
};

TEST(MapBridgeTest, ScriptsCarryOnlyFormattedNumbers) {
  MapBridge bridge;
  RecordingPage page;
  page.attachTo(bridge);
  bridge.goTo(39.74, -104.99, 12.0);
  // Without a zoom the script leaves the third argument out. Whole numbers still carry a decimal:
  // 1 is written as 1.0.
  bridge.goTo(1, 2);
  PMTilesHeader world;
  world.minLon = -180;
  world.minLat = -85;
  world.maxLon = 180;
  world.maxLat = 85;
  bridge.fit(world);
  bridge.setLocation(39.74, -104.99, 65);
  EXPECT_EQ(page.scripts, (std::vector<QString>{
                              "window.lhGoTo && lhGoTo(39.74, -104.99, 12.0)",
                              "window.lhGoTo && lhGoTo(1.0, 2.0)",
                              "window.lhFit && lhFit(-180.0, -85.0, 180.0, 85.0)",
                              "window.lhSetLocation && lhSetLocation(39.74, -104.99, 65.0, true)"}));
}

TEST(MapBridgeTest, BoundsNeedFourNumbersFromALivePage) {
  MapBridge bridge;
  // The outer optional tells whether the callback ran, the inner one whether it brought bounds. A
  // callback with no bounds thus differs from no callback at all.
  std::optional<std::optional<GeoBounds>> got;
  bridge.bounds([&](std::optional<GeoBounds> b) { got = b; });
  ASSERT_TRUE(got) << "answered at once without a page";
  EXPECT_FALSE(*got);

  struct Case {
    QVariant answer;
    std::optional<GeoBounds> bounds;
  };
  // Bounds arrive as a JSON array in a string, in the order west, south, east, north. JSON null,
  // an array of three, a bare number and an invalid variant must each give none.
  const Case cases[] = {{QStringLiteral("[-105.9,38.5,-103.5,40.9]"), GeoBounds{-105.9, 38.5, -103.5, 40.9}},
                        {QStringLiteral("null"), std::nullopt},
                        {QStringLiteral("[1,2,3]"), std::nullopt},
                        {QVariant(42), std::nullopt},
                        {QVariant(), std::nullopt}};
  for (const auto& c : cases) {
    RecordingPage page;
    page.answer = c.answer;
    // The same bridge is attached again in each turn, so a new page must take over after the
    // previous owner has been destroyed.
    page.attachTo(bridge);
    got.reset();
    bridge.bounds([&](std::optional<GeoBounds> b) { got = b; });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.bounds) << c.answer.toString().toStdString();
  }
  // The page is gone with its owner: nothing runs, bounds give none.
  auto page = std::make_unique<RecordingPage>();
  page->attachTo(bridge);
  page.reset();
  bridge.goTo(1, 2);
  got.reset();
  bridge.bounds([&](std::optional<GeoBounds> b) { got = b; });
  EXPECT_TRUE(got && !*got);
}

TEST(MapBridgeTest, PageMessagesAreCheckedFieldByField) {
  MapBridge bridge;
  QSignalSpy copies(&bridge, &MapBridge::copyRequested);
  auto map = [](std::initializer_list<std::pair<QString, QVariant>> items) {
    QVariantMap m;
    for (const auto& [k, v] : items) m.insert(k, v);
    return QVariant(m);
  };
  bridge.receive(map({{"type", "pin"}, {"lat", 1}}));
  EXPECT_FALSE(bridge.pin());
  // A string that looks like a number is no number: "1" as latitude is refused, though the
  // longitude is good.
  bridge.receive(map({{"type", "pin"}, {"lat", "1"}, {"lon", 2}}));
  EXPECT_FALSE(bridge.pin());
  bridge.receive(QVariant(QStringLiteral("pin")));
  // The coordinates are complete here, so it is the unknown type alone that keeps the pin unset.
  bridge.receive(map({{"type", "zoom"}, {"lat", 1}, {"lon", 2}}));
  EXPECT_FALSE(bridge.pin());
  bridge.receive(map({{"type", "pin"}, {"lat", 1}, {"lon", 2}}));
  // Integers from the page count as numbers and come out as doubles.
  EXPECT_EQ(bridge.pin(), (std::pair{1.0, 2.0}));
  bridge.receive(map({{"type", "pin"}, {"lat", 39.5}, {"lon", -104.25}}));
  EXPECT_EQ(bridge.pin(), (std::pair{39.5, -104.25}));

  bridge.receive(map({{"type", "copy"}}));
  bridge.receive(map({{"type", "copy"}, {"text", 5}}));
  EXPECT_EQ(copies.count(), 0);
  // Empty text is still text and is passed on, whereas the missing text and the number 5 above
  // were dropped. That makes two signals from four messages.
  bridge.receive(map({{"type", "copy"}, {"text", ""}}));
  bridge.receive(map({{"type", "copy"}, {"text", "39.50000, -104.25000"}}));
  ASSERT_EQ(copies.count(), 2);
  EXPECT_EQ(copies.at(0).at(0).toString(), "");
  EXPECT_EQ(copies.at(1).at(0).toString(), "39.50000, -104.25000");
}

}  // namespace
}  // namespace lh
