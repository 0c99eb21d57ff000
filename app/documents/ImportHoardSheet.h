#pragma once
// The sheet "Import a folder of files": choose a folder, choose whether videos are copied or
// linked, start the folder import and watch it (a progress bar, the counts, the file just
// handled, the items per subject and the problems); "Stop" ends the run between two files.
// The main window shows it while AppModel::showImportSheet is set. Its logic is
// ImportHoardState.
//
// Threads: GUI thread only.

#include <QDialog>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QWidget;

namespace lh {

class AppModel;
class FlowLayoutSimple;
class ImportHoardState;

class ImportHoardSheet : public QDialog {
  Q_OBJECT

 public:
  explicit ImportHoardSheet(AppModel& model, QWidget* parent = nullptr);

  ImportHoardState& state() const { return *state_; }
  void chooseFolder();

 protected:
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();

  ImportHoardState* state_;
  QLabel* folder_;
  QPushButton* choose_;
  QCheckBox* copyVideos_;
  QLabel* copyLabel_;
  QWidget* progressBlock_;
  QProgressBar* bar_;
  QLabel* status_;
  QLabel* current_;
  FlowLayoutSimple* chips_;
  QToolButton* problemsToggle_;
  QLabel* problems_;
  QPushButton* closeOrStop_;
  QPushButton* import_;
};

}  // namespace lh
