#pragma once
// The state and the run of the "Download a map region" sheet: the fields as typed, whether the
// run goes on, and its log. A run cuts the rectangle at the chosen zoom out of yesterday's
// public planet build with the app's own `pmtiles` tool (its "extract" command, arguments
// only, never a shell) into the library's staging folder, then moves the result into the maps
// folder, selects it on the map screen and notifies.
//
// The tool is looked up only as "bin/pmtiles" of the app's resources folder. Cancelling stops
// the tool (SIGTERM, then SIGKILL after 2 s) and ends the run like a failed one; a partial file
// left in staging by a failed or cancelled run is removed. The log keeps its last 3,000
// characters once it passes 4,000.
//
// Threads: GUI thread only; the tool and the install run in background work.

#include <QObject>

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/maps/MapRules.h"

namespace lh {

class AppModel;

class RegionExtraction : public QObject {
  Q_OBJECT

 public:
  // `resources` is the app's resources folder (where "bin/pmtiles" lies).
  RegionExtraction(AppModel& model, std::filesystem::path resources, QObject* parent = nullptr);
  ~RegionExtraction() override;

  std::string name = "home";
  std::string west, south, east, north;
  int detail = 14;

  bool running() const { return running_; }
  const std::string& log() const { return log_; }
  bool isValid() const { return MapRules::isValidRegion(name, west, south, east, north); }

  // The preset's name, edges ("%.3f") and zoom.
  void fill(const RegionPreset& preset);
  // The four edges from a visible rectangle; name and detail stay.
  void fillBounds(const GeoBounds& bounds);
  // Starts a run (see the header comment); reports "Map tool missing" when the tool is not
  // there, and does nothing without a library.
  void run();
  // Stops a running tool.
  void cancel();

  std::filesystem::path toolPath() const { return resources_ / "bin" / "pmtiles"; }

 signals:
  void changed();
  // The region is installed: the sheet closes.
  void succeeded();

 private:
  void appendLine(const std::string& line);

  AppModel& model_;
  std::filesystem::path resources_;
  bool running_ = false;
  std::string log_;
  std::shared_ptr<std::stop_source> stop_;
};

}  // namespace lh
