#pragma once
// The readiness, maintenance and backup screens. Their logic lives in CareScreens.h; these
// widgets lay it out and pass the buttons on.
#include <QWidget>

class QScrollArea;

namespace lh {

class AppModel;
class BackupScreen;
class MaintenanceScreen;

class ReadinessView : public QWidget {
  Q_OBJECT
 public:
  explicit ReadinessView(AppModel& model, QWidget* parent = nullptr);
  void refresh();

 private:
  void saveReport();
  AppModel& model_;
  QScrollArea* scroll_;
  QWidget* content_ = nullptr;
};

class MaintenanceView : public QWidget {
  Q_OBJECT
 public:
  explicit MaintenanceView(AppModel& model, QWidget* parent = nullptr);
  MaintenanceScreen& screen() const { return *screen_; }
  void refresh();

 private:
  void exportDiagnostics();
  AppModel& model_;
  MaintenanceScreen* screen_;
  QScrollArea* scroll_;
  QWidget* content_ = nullptr;
};

class BackupView : public QWidget {
  Q_OBJECT
 public:
  explicit BackupView(AppModel& model, QWidget* parent = nullptr);
  BackupScreen& screen() const { return *screen_; }
  void refresh();

 private:
  AppModel& model_;
  BackupScreen* screen_;
  QScrollArea* scroll_;
  QWidget* content_ = nullptr;
};

}  // namespace lh
