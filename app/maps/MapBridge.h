#pragma once
// The one way the map screen, its menu and the region sheet reach the map page: it moves the
// page to a point, fits a rectangle, shows this computer's position, reads the visible
// rectangle, and receives what the page reports (the marker the user placed, text to copy).
//
// The bridge holds the page weakly: the web view attaches a script runner for as long as it
// lives, and a bridge without a page does nothing (bounds then gives none). Scripts carry only
// numbers written by MapRules, never text, so nothing the app holds can be injected into the
// page; messages from the page are checked field by field, as any untrusted input.
//
// Threads: GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>

#include "core/maps/MapRules.h"
#include "core/maps/PMTilesHeader.h"

namespace lh {

class MapBridge : public QObject {
  Q_OBJECT

 public:
  // Runs a script in the page and calls back with its result (an invalid QVariant when the
  // script failed or the page is gone).
  using ScriptRunner =
      std::function<void(const QString& script, std::function<void(const QVariant&)> result)>;

  explicit MapBridge(QObject* parent = nullptr) : QObject(parent) {}

  // The page of `owner` (a web view) runs scripts through `runner` until `owner` is destroyed.
  void attach(QObject* owner, ScriptRunner runner);
  bool hasPage() const { return !owner_.isNull() && runner_; }

  // The marker as the page last reported it, (lat, lon).
  const std::optional<std::pair<double, double>>& pin() const { return pin_; }

  void goTo(double lat, double lon, std::optional<double> zoom = std::nullopt);
  void fit(const PMTilesHeader& header);
  void setLocation(double lat, double lon, double accuracy);
  // The visible rectangle, or none when the page cannot say; `done` runs exactly once.
  void bounds(std::function<void(std::optional<GeoBounds>)> done);

  // A message from the page: {"type":"pin","lat":n,"lon":n} sets the marker,
  // {"type":"copy","text":s} asks for a copy; anything else is ignored.
  void receive(const QVariant& message);

 signals:
  void pinChanged();
  // The page asks that `text` be put on the clipboard.
  void copyRequested(const QString& text);

 private:
  void run(const std::string& script);

  QPointer<QObject> owner_;
  ScriptRunner runner_;
  std::optional<std::pair<double, double>> pin_;
};

}  // namespace lh
