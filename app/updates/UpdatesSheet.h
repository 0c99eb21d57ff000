#pragma once
// The "Library updates" sheet: the result of the last catalogue check, with the catalogue's
// trust badge, the changes in one section per content tier to tick for download, the size of
// the selection against the free space, and "Download selected", which hands the ticked changes
// to the app model. It starts no check of its own.
//
// Threads: GUI thread only.

#include <QDialog>

#include "app/updates/UpdatesSheetState.h"

#include <map>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace lh {

class AppModel;

class UpdatesSheet : public QDialog {
  Q_OBJECT

 public:
  // Shows the model's current check, with the preselection applied.
  UpdatesSheet(AppModel& model, QWidget* parent = nullptr);

  UpdatesSheetState& state() { return state_; }
  QPushButton* downloadButton() const { return download_; }
  QLabel* freeLabel() const { return free_; }
  // Redraws from the state and the model (after a click, a new check or new storage figures).
  void refresh();

 private:
  void rebuildList();
  void refreshSizes();

  AppModel& model_;
  UpdatesSheetState state_;
  QVBoxLayout* content_;
  QWidget* page_ = nullptr;
  QLabel* selection_ = nullptr;
  QLabel* free_ = nullptr;
  QPushButton* download_ = nullptr;
  std::map<std::string, QCheckBox*> boxes_;
  std::map<ContentTier, QPushButton*> toggles_;
};

}  // namespace lh
