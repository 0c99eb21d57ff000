// Larkspurhold's entry point: ties the helper programs to the app's life (orphans of an earlier
// run are ended, quit signals end the event loop, every helper is stopped once at the end), then
// shows the main window and starts the app model once the window is up.

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "app/care/CareServices.h"
#include "app/reference/WebSandbox.h"
#include "app/shell/AppIdentity.h"
#include "app/shell/AppModel.h"
#include "app/shell/DesktopNotifications.h"
#include "app/shell/Icons.h"
#include "app/shell/MainWindow.h"
#include "app/shell/SanitizerDefaults.h"
#include "app/shell/ScreenshotTour.h"
#include "app/shell/UnityLauncherBadge.h"
#include "app/shell/WebEngineModule.h"
#include "app/updates/PackageKitUpdater.h"
#include "core/processes/ProcessSupervisor.h"
#include "core/storage/AppSettings.h"
#include "core/storage/UserFacingError.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long this process ran before main: its start time in /proc/self/stat (clock ticks after
// boot) against the boot clock now. Loading and relocating the libraries happens there, so a
// figure that left it out would flatter the app against programs timed from their start.
std::chrono::milliseconds timeBeforeMain() {
  std::ifstream statFile("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(statFile)),
                         std::istreambuf_iterator<char>());
  const auto nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos || nameEnd + 2 > stat.size()) return {};
  // The command name may hold spaces; field 22 (starttime) is the 20th after it.
  std::istringstream fields(stat.substr(nameEnd + 2));
  std::string field;
  for (int index = 3; index < 22; ++index) fields >> field;
  unsigned long long startTicks = 0;
  if (!(fields >> startTicks)) return {};
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const long long nowMilliseconds =
      static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
  const long long startMilliseconds =
      static_cast<long long>(startTicks) * 1000 / ::sysconf(_SC_CLK_TCK);
  return std::chrono::milliseconds(std::max(0LL, nowMilliseconds - startMilliseconds));
}

// When this process started, on the steady clock; read only when timing is asked for.
Clock::time_point processStart() {
  const auto now = Clock::now();
  return std::getenv("LARKSPURHOLD_TIMING") != nullptr ? now - timeBeforeMain() : now;
}

// With LARKSPURHOLD_TIMING set, one line per milestone on standard error, in milliseconds since
// the process started (the start-up benchmark reads them beside the minimal programs', which
// count the same way).
class TimingReport {
 public:
  // `processStart`: processStart() at the top of main.
  explicit TimingReport(Clock::time_point processStart)
      : enabled_(std::getenv("LARKSPURHOLD_TIMING") != nullptr), start_(processStart) {}
  void mark(const char* milestone) const {
    if (!enabled_) return;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
    std::fprintf(stderr, "lh-timing %s %lld\n", milestone, static_cast<long long>(elapsed.count()));
    std::fflush(stderr);
  }

 private:
  bool enabled_;
  Clock::time_point start_;
};

// Run as the administrator, the web engine would end the whole app without a word the moment
// the reader opens an article, leaving its helpers behind. Pages from downloaded books have no
// business running as the administrator without the engine's sandbox, so the app says why it
// stops and stops before it starts anything; a person who turned the sandbox off on purpose
// (the development scripts do, and say so) is not stopped.
bool refuseToRunAsAdministrator() {
  if (lh::WebSandbox::canShowWebViewsAs(::geteuid())) return false;
  const QString title = QObject::tr("Larkspurhold cannot run as the administrator");
  const QString message = QObject::tr(
      "Larkspurhold was started as root. Its reader shows pages from the books you download, "
      "and the web engine that shows them will not run as root with its protective sandbox on. "
      "Quit and start Larkspurhold as your usual user instead: your library works the same.");
  std::fprintf(stderr, "%s\n%s\n", qPrintable(title), qPrintable(message));
  std::fflush(stderr);
  QMessageBox box(QMessageBox::Critical, title, title, QMessageBox::Close);
  box.setInformativeText(message);
  // The app's own event loop runs the dialog, so that a quit signal ends it as it ends the app
  // (a loop of the dialog's own would not hear the app's quit).
  QObject::connect(&box, &QDialog::finished, QCoreApplication::instance(), &QCoreApplication::quit);
  box.show();
  QApplication::exec();
  return true;
}

// The application object the signal thread may post to; cleared before it is destroyed.
std::atomic<QCoreApplication*> runningApp{nullptr};

}  // namespace

int main(int argc, char** argv) {
  const Clock::time_point start = processStart();
  // First, before any thread exists, so that only the supervisor's signal thread sees them.
  lh::ProcessSupervisor::blockQuitSignals();
  // The web engine reads its flags from the environment when its module is loaded, after the
  // first paint (app/shell/WebEngineModule.h); its URL schemes are registered then.
  lh::WebSandbox::addChromiumFlags();
  auto& supervisor = lh::ProcessSupervisor::shared();
  supervisor.reapOrphans();

  // Debian's Qt Multimedia plays, seeks and changes rate with its ffmpeg backend; the default
  // GStreamer one crashes without plugins. The user's own choice stands.
  ::setenv("QT_MEDIA_BACKEND", "ffmpeg", 0);
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Larkspurhold"));
  QApplication::setApplicationName(QStringLiteral("Larkspurhold"));
  QApplication::setApplicationDisplayName(QStringLiteral("Larkspurhold"));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(lh::appId));
  QApplication::setWindowIcon(lh::appIcon());
  QApplication::setQuitOnLastWindowClosed(true);
  runningApp = &app;
  // Signals arriving before this point stay pending and are read now. Installed before the
  // refusal below, whose dialog they end as they end the app.
  supervisor.installSignalHandlers([](int) {
    if (QCoreApplication* target = runningApp.load()) {
      QMetaObject::invokeMethod(target, &QCoreApplication::quit, Qt::QueuedConnection);
    }
  });
  if (refuseToRunAsAdministrator()) {
    runningApp = nullptr;
    return 1;
  }

  const TimingReport timing(start);
  lh::AppServices services;
  services.notifier = std::make_shared<lh::DesktopNotifications>();
  services.isAppActive = [] {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
  };
  services.badge = std::make_shared<lh::UnityLauncherBadge>();
  services.systemUpdater = std::make_shared<lh::PackageKitUpdater>();
  services.memoryPressure = std::make_shared<lh::SystemMemoryPressure>();
  services.checks = std::make_shared<lh::SystemLibraryChecks>();
  auto model = std::make_unique<lh::AppModel>(lh::AppSettings::shared(),
                                              lh::AppModel::Ports{8765, 8766}, std::move(services));
  QObject::connect(model.get(), &lh::AppModel::kiwixStateChanged, model.get(),
                   [&timing, &model, reported = false]() mutable {
                     if (reported || !model->kiwixState().isRunning()) return;
                     reported = true;
                     timing.mark("books-served");
                   });

  auto window = std::make_unique<lh::MainWindow>(*model);
  // The web engine's module loads once the window has painted, from the event loop, so the
  // paint reaches the screen first; a failure is reported as a banner (the Reference screen
  // shows it too).
  auto& webEngine = lh::WebEngineModule::shared();
  QObject::connect(
      &webEngine, &lh::WebEngineModule::failed, model.get(), [&model](const QString& reason) {
        model->report(lh::UserFacingError("The reader cannot start", reason.toStdString()));
      });
  QObject::connect(window.get(), &lh::MainWindow::firstPainted, window.get(),
                   [&timing, &webEngine] {
                     timing.mark("first-paint");
                     webEngine.enable();
                     QTimer::singleShot(0, &webEngine, [&webEngine] { webEngine.load(); });
                   });
  window->show();
  lh::startScreenshotTourIfAsked(*model, *window);
  // Once, after the window is up: the helpers start only after the first paint is on its way.
  QTimer::singleShot(0, model.get(), [&model] { model->start(); });

  const int result = app.exec();
  runningApp = nullptr;
  window.reset();
  // The model's helper queues end first (their running start or stop finishes), then every
  // helper the supervisor knows stops here, once, before the model that started them goes.
  model->shutdown();
  supervisor.shutdownAll();
  model.reset();
  return result;
}
