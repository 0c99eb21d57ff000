#pragma once
// The readiness, maintenance and backup screens. Their logic lives in CareScreens.h; these
// widgets lay it out and pass the buttons on.
#include <QWidget>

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
  QWidget* content_;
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
  QWidget* content_;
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
  QWidget* content_;
};

}  // namespace lh
