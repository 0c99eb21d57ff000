// What showing a web view costs, for bench_app_start: a QMainWindow whose central widget is a
// QWebEngineView with a small page, shown. Reports the window's first paint as the app does
// (bench/FirstPaint.h) and "lh-timing page-loaded <ms>" when the page has loaded. It runs
// until it is ended.

#include <QApplication>
#include <QMainWindow>
#include <QWebEngineView>

#include "bench/FirstPaint.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  auto* view = new QWebEngineView;
  QObject::connect(view, &QWebEngineView::loadFinished, [](bool) {
    static bool reported = false;
    if (!reported) lh::bench::printTiming("page-loaded");
    reported = true;
  });
  view->setHtml("<html><body><h1>A minimal web view</h1><p>One paragraph.</p></body></html>");
  window.setCentralWidget(view);
  window.resize(1040, 680);
  lh::bench::FirstPaintReporter reporter(window);
  window.show();
  return app.exec();
}
