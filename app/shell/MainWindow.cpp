#include "app/shell/MainWindow.h"

#include <QLabel>

#include "app/shell/AppModel.h"

namespace lh {

MainWindow::MainWindow(AppModel& model, QWidget* parent) : QMainWindow(parent), model_(model) {
  setWindowTitle("Larkspurhold");
  setMinimumSize(1040, 680);
  setCentralWidget(new QLabel("Larkspurhold"));
}

}  // namespace lh
