#pragma once
// The way to put in the emulator that runs helper programs built for another processor
// (Debian's qemu-user-binfmt): where the app can ask for the administrator (pkexec), an install
// button that shows the installer's progress; elsewhere the command to run in a terminal with a
// Copy button. The Maintenance section and the setup wizard's row show it; it follows the app
// model's installingRosetta and rosettaInstallStatus.
#include <QWidget>

class QLabel;
class QPushButton;

namespace lh {

class AppModel;

class EmulatorFix : public QWidget {
  Q_OBJECT

 public:
  explicit EmulatorFix(AppModel& model, QWidget* parent = nullptr);

  // The install button, or null where the command is shown instead.
  QPushButton* installButton() const { return install_; }
  // The Copy button beside the command, or null where the app installs it itself.
  QPushButton* copyButton() const { return copy_; }

 private:
  void refresh();

  AppModel& model_;
  QPushButton* install_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* copy_ = nullptr;
};

}  // namespace lh
