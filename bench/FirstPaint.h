#pragma once
// The first-paint report of the minimal Qt programs that bench_app_start runs beside the app:
// when LARKSPURHOLD_TIMING is set, one line "lh-timing first-paint <ms>" on stderr when a
// widget of the window is first painted, in milliseconds since the process started (its start
// time in /proc/self/stat, so loading the libraries counts, as it does for the app).

#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace lh::bench {

// Milliseconds from the process's start to now; clock-tick resolution (10 ms).
inline double millisecondsSinceProcessStart() {
  std::ifstream statFile("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it start at the last ')'.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int index = 3; index < 22; ++index) fields >> field;  // fields 3 to 21
  unsigned long long startTicks = 0;
  fields >> startTicks;  // field 22: starttime, in clock ticks after boot
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double nowMilliseconds = static_cast<double>(now.tv_sec) * 1000.0 +
                                 static_cast<double>(now.tv_nsec) / 1e6;
  return nowMilliseconds -
         static_cast<double>(startTicks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline void printTiming(const char* event) {
  if (std::getenv("LARKSPURHOLD_TIMING") == nullptr) return;
  std::fprintf(stderr, "lh-timing %s %.0f\n", event, millisecondsSinceProcessStart());
  std::fflush(stderr);
}

// Prints "first-paint" at the first paint event of `window` or any widget inside it, then
// stops listening. Make it before showing the window.
class FirstPaintReporter : public QObject {
 public:
  explicit FirstPaintReporter(QWidget& window) : window_(window) {
    qApp->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == &window_) {
      printTiming("first-paint");
      qApp->removeEventFilter(this);
    }
    return false;
  }

 private:
  QWidget& window_;
};

}  // namespace lh::bench
