#pragma once
// The "Download a map region" sheet over a RegionExtraction: the name, the four edges, the
// detail level, the log while a run goes on, and Close/Cancel and Download. It closes itself
// when a region has been installed.
//
// Threads: GUI thread only.

#include <QDialog>
#include <QPointer>

#include <optional>

#include "core/maps/MapRules.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace lh {

class AppModel;
class MapBridge;
class RegionExtraction;

class RegionExtractSheet : public QDialog {
  Q_OBJECT

 public:
  RegionExtractSheet(AppModel& model, const std::optional<RegionPreset>& preset, MapBridge* bridge,
                     QWidget* parent = nullptr);
  RegionExtraction& extraction() const { return *extraction_; }

 private:
  void refresh();
  void takeFields();

  RegionExtraction* extraction_;
  QLineEdit* name_;
  QLineEdit* west_;
  QLineEdit* south_;
  QLineEdit* east_;
  QLineEdit* north_;
  QComboBox* detail_;
  QPlainTextEdit* log_;
  QPushButton* close_;
  QPushButton* download_;
};

}  // namespace lh
