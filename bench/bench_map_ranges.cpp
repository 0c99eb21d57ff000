// The map page's byte ranges: the 1,000 ranges that a random z3–6 tile sweep of the test
// planet asks for, served through the "lhtiles" handler to a real page (XMLHttpRequest, one
// at a time), beside the same ranges read with pread (the floor). Prints p50/p95 of the page's
// round trip, of the handler's own time in requestStarted (and of the part before it hands the
// answer to the engine's reply, which posts it to the engine's IO thread), and of pread.
//
// Usage: bench_map_ranges (offscreen; no WebGL needed)

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWebEnginePage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/maps/MapBridge.h"
#include "app/maps/MapSchemeHandlers.h"
#include "app/maps/MapWebView.h"
#include "app/reference/WebSchemes.h"
#include "core/maps/MapsService.h"
#include "core/storage/Resources.h"

namespace {

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

QVariant waitFor(QWebEnginePage& page, const QString& expression, int seconds) {
  QElapsedTimer timer;
  timer.start();
  QVariant result;
  while (timer.elapsed() < seconds * 1000) {
    bool answered = false;
    page.runJavaScript(expression, [&](const QVariant& v) {
      result = v;
      answered = true;
    });
    while (!answered) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (result.isValid() && !result.isNull()) return result;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return {};
}

// The sweep, in the page: a pmtiles reader whose source records and times every range.
const char* sweepScript = R"(
window.__sweep = null;
(async () => {
  const ranges = [];
  class Timed {
    getKey() { return 'planet.pmtiles'; }
    async getBytes(offset, length) {
      const started = performance.now();
      const data = await lhRequest(`lhtiles://map/planet.pmtiles?offset=${offset}&length=${length}`, 'arraybuffer');
      ranges.push([offset, data.byteLength, performance.now() - started]);
      return { data };
    }
  }
  // One reader, as the map keeps one: its header and directories are read once.
  let seed = 11;
  const next = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  const archive = new pmtiles.PMTiles(new Timed());
  while (ranges.length < 1000) {
    const z = 3 + Math.floor(next() * 4);
    const n = 2 ** z;
    await archive.getZxy(z, Math.floor(next() * n), Math.floor(next() * n));
  }
  window.__sweep = ranges.slice(0, 1000);
})().catch(e => { window.__sweep = String(e); });
)";

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (::geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  lh::registerWebSchemes();
  QApplication app(argc, argv);

  const auto root = std::filesystem::temp_directory_path() / ("lh-bench-maps-" + std::to_string(::getpid()));
  const lh::LibraryLayout layout(root);
  layout.createIfNeeded();
  std::filesystem::copy_file(std::filesystem::path(LH_TEST_MAPS_DIR) / "planet.pmtiles",
                             layout.mapsFolder() / "planet.pmtiles");
  auto service = std::make_shared<lh::MapsService>(layout);
  lh::MapBridge bridge;
  lh::MapWebView view(lh::Resources::folder() / "web", service, bridge);
  std::vector<double> handlerMicros;
  std::vector<double> ownMicros;
  view.tilesHandler().setTimingObserver([&](qint64 total, qint64 beforeReply) {
    handlerMicros.push_back(static_cast<double>(total) / 1000.0);
    ownMicros.push_back(static_cast<double>(beforeReply) / 1000.0);
  });
  view.resize(800, 600);
  view.show();
  view.update("bench", std::nullopt);
  if (!waitFor(*view.page(), "typeof window.lhRequest === 'function' && typeof pmtiles === 'object' ? true : null", 120).toBool()) {
    std::fprintf(stderr, "the map page did not load\n");
    return 1;
  }
  handlerMicros.clear();
  ownMicros.clear();
  view.page()->runJavaScript(QString::fromUtf8(sweepScript));
  const QVariant sweep = waitFor(*view.page(), "window.__sweep", 600);
  if (sweep.typeId() != QMetaType::QVariantList) {
    std::fprintf(stderr, "the sweep failed: %s\n", sweep.toString().toUtf8().constData());
    return 1;
  }
  std::vector<double> pageMillis;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (const QVariant& entry : sweep.toList()) {
    const auto fields = entry.toList();
    ranges.emplace_back(fields.at(0).toULongLong(), fields.at(1).toULongLong());
    pageMillis.push_back(fields.at(2).toDouble());
  }
  // The floor: the same ranges read with pread from the same file, opened per read as the
  // handler does.
  std::vector<double> preadMicros;
  std::vector<char> buffer;
  const auto file = layout.mapsFolder() / "planet.pmtiles";
  for (const auto& [offset, length] : ranges) {
    buffer.resize(length);
    const auto started = std::chrono::steady_clock::now();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    [[maybe_unused]] const auto got = ::pread(fd, buffer.data(), length, static_cast<off_t>(offset));
    ::close(fd);
    preadMicros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
  }
  std::uint64_t bytes = 0;
  for (const auto& r : ranges) bytes += r.second;
  std::printf("map ranges: %zu ranges of the test planet, %.0f B on average\n", ranges.size(),
              static_cast<double>(bytes) / static_cast<double>(std::max<std::size_t>(ranges.size(), 1)));
  std::printf("%-34s %10s %10s\n", "", "p50", "p95");
  std::printf("%-34s %8.1f us %7.1f us\n", "pread (the floor)", percentile(preadMicros, 0.5), percentile(preadMicros, 0.95));
  std::printf("%-34s %8.1f us %7.1f us\n", "lhtiles handler, requestStarted", percentile(handlerMicros, 0.5),
              percentile(handlerMicros, 0.95));
  std::printf("%-34s %8.1f us %7.1f us\n", "  of which before the engine's reply", percentile(ownMicros, 0.5),
              percentile(ownMicros, 0.95));
  std::printf("%-34s %8.1f us %7.1f us\n", "handler over pread",
              percentile(handlerMicros, 0.5) - percentile(preadMicros, 0.5),
              percentile(handlerMicros, 0.95) - percentile(preadMicros, 0.95));
  std::printf("%-34s %8.1f us %7.1f us\n", "  before the reply, over pread",
              percentile(ownMicros, 0.5) - percentile(preadMicros, 0.5),
              percentile(ownMicros, 0.95) - percentile(preadMicros, 0.95));
  std::printf("%-34s %8.2f ms %7.2f ms\n", "page round trip (XHR)", percentile(pageMillis, 0.5), percentile(pageMillis, 0.95));
  std::filesystem::remove_all(root);
  return 0;
}
