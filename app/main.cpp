// Larkspurhold's entry point.

#include <QApplication>

#include "app/shell/AppModel.h"
#include "app/shell/MainWindow.h"
#include "core/processes/ProcessSupervisor.h"
#include "core/storage/AppSettings.h"

int main(int argc, char** argv) {
  lh::ProcessSupervisor::blockQuitSignals();
  QApplication app(argc, argv);
  lh::AppModel model(lh::AppSettings::shared(), {});
  lh::MainWindow window(model);
  window.show();
  const int result = app.exec();
  return result;
}
