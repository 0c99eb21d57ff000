// The toolkit's floor for bench_app_start: a QMainWindow holding one QTextEdit, shown, with
// its first paint reported as the app reports its own (bench/FirstPaint.h). It runs until it
// is ended.

#include <QApplication>
#include <QMainWindow>
#include <QTextEdit>

#include "bench/FirstPaint.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.setCentralWidget(new QTextEdit("A minimal Qt Widgets window."));
  window.resize(1040, 680);
  lh::bench::FirstPaintReporter reporter(window);
  window.show();
  return app.exec();
}
