#pragma once
// What the Maps screen keeps while the user is elsewhere: the map selected (the one just
// imported or extracted) and whether a map file is being copied in. A region extraction's
// progress stays in its own sheet (RegionExtraction), which is open for as long as the run.
//
// Threads: GUI thread only.

#include <QObject>

#include <optional>

#include "core/maps/PMTilesHeader.h"

namespace lh {

class MapsScreen : public QObject {
  Q_OBJECT

 public:
  explicit MapsScreen(QObject* parent = nullptr) : QObject(parent) {}

  const std::optional<OfflineMap>& selected() const { return selected_; }
  void setSelected(std::optional<OfflineMap> map) {
    selected_ = std::move(map);
    emit selectedChanged();
  }
  bool importing() const { return importing_; }
  void setImporting(bool importing) {
    importing_ = importing;
    emit importingChanged();
  }

 signals:
  void selectedChanged();
  void importingChanged();

 private:
  std::optional<OfflineMap> selected_;
  bool importing_ = false;
};

}  // namespace lh
