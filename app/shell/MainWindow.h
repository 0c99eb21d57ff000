#pragma once
// The app's one main window: the waiting screen, the setup wizard or the working layout (the
// sidebar of sections, and the banners above the selected section's screen).

#include <QMainWindow>

namespace lh {

class AppModel;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(AppModel& model, QWidget* parent = nullptr);

 private:
  AppModel& model_;
};

}  // namespace lh
