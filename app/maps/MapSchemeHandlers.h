#pragma once
// The map page's two URL schemes:
// - "lhweb" serves the page and its scripts, styles and glyphs from the app's "web" folder;
// - "lhtiles" serves the installed maps' list ("lhtiles://list/") and byte ranges of a map file
//   ("lhtiles://map/NAME?offset=O&length=L").
//
// The web engine applies a request's Range header to a reply itself, wrongly in this Qt
// (too many bytes above 64 KiB, the wrong bytes for a suffix, a crash for a start at or past
// the end), so ranges travel in the address and any request carrying a Range header fails. A
// range is answered with exactly its bytes, cut at the file's end; a start at or past the end
// fails. A request without a range streams the whole file from a file device, never reading it
// into memory here (maps reach 130 GB).
//
// Only regular files below the web folder, and only regular files directly in the maps folder
// (MapsService::fileURL), are ever opened: names with empty, absolute or dot components, NUL
// and "..", links leading elsewhere, FIFOs and devices all fail.
//
// Ranges are read through a MapRangeReader that keeps the map files open while the page lives;
// the list request, which the page makes whenever it loads, closes them.
//
// Threads: the engine calls requestStarted on the GUI thread; the maps service is stateless,
// and the range reader is the handler's own.

#include <QElapsedTimer>
#include <QWebEngineUrlSchemeHandler>

#include <filesystem>
#include <functional>
#include <memory>

namespace lh {

class MapRangeReader;
class MapsService;

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AssetSchemeHandler(std::filesystem::path root, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;
  // The Content-Type of an asset by its extension.
  static QByteArray contentType(const std::filesystem::path& file);

 private:
  std::filesystem::path root_;
};

class TilesSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  // `service` is null while no library is open: every request then fails.
  TilesSchemeHandler(std::shared_ptr<const MapsService> service, QObject* parent = nullptr);
  ~TilesSchemeHandler() override;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
  // Called after each request with the nanoseconds it spent in requestStarted, and of those
  // the ones before the answer was handed to the engine (for the benchmark).
  void setTimingObserver(std::function<void(qint64 total, qint64 beforeReply)> observer) {
    timing_ = std::move(observer);
  }

 private:
  void answer(QWebEngineUrlRequestJob* job);
  void handOver() { handedOver_ = timer_.isValid() ? timer_.nsecsElapsed() : 0; }

  std::shared_ptr<const MapsService> service_;
  std::unique_ptr<MapRangeReader> ranges_;  // null without a service
  std::function<void(qint64, qint64)> timing_;
  QElapsedTimer timer_;
  qint64 handedOver_ = 0;
};

}  // namespace lh
