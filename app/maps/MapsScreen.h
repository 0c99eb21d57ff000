#pragma once
// What the Maps screen keeps while the user is elsewhere: the map selected (the one just
// imported or extracted), whether a map file is being copied in, and the progress of a region
// extraction.
//
// Threads: GUI thread only.

#include <QObject>

#include <optional>
#include <string>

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
  bool extracting() const { return extracting_; }
  void setExtracting(bool extracting) {
    extracting_ = extracting;
    emit extractionChanged();
  }
  const std::optional<std::string>& extractStatus() const { return extractStatus_; }
  void setExtractStatus(std::optional<std::string> status) {
    extractStatus_ = std::move(status);
    emit extractionChanged();
  }

 signals:
  void selectedChanged();
  void importingChanged();
  // extracting or extractStatus changed.
  void extractionChanged();

 private:
  std::optional<OfflineMap> selected_;
  bool importing_ = false;
  bool extracting_ = false;
  std::optional<std::string> extractStatus_;
};

}  // namespace lh
