#pragma once
// The About window: the app's icon, name, version and build, a button to check for app updates
// (disabled where the app cannot update itself), one to the licences and credits in Settings,
// and the credits line. The main window makes it once and shows the same window again later.
//
// Threads: GUI thread only.

#include <QString>
#include <QWidget>

namespace lh {

class AppModel;

class AboutWindow : public QWidget {
  Q_OBJECT

 public:
  explicit AboutWindow(AppModel& model, QWidget* parent = nullptr);

  // "Version 0.1.0 (1)": there is no separate build number on this platform, so it is 1.
  static QString versionLine();

 private:
  AppModel& model_;
};

}  // namespace lh
