// The app's program as a user starts it: as the administrator with the web engine's sandbox on,
// it says why it will not run and waits for the user to read it, instead of vanishing the
// moment the reader opens an article; a quit signal ends that wait as it ends the app.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "tests/support/TestSupport.h"

namespace lh {
namespace {

using namespace std::chrono_literals;

constexpr const char* refusal = "Larkspurhold cannot run as the administrator";

// Starts the app with the sandbox on and private folders below `home`; returns what it said on
// its standard error once it has explained why it will not run (or the wait ran out).
QByteArray startRefusedApp(QProcess& app, const test::TempDir& home) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("QTWEBENGINE_DISABLE_SANDBOX");
  environment.remove("QTWEBENGINE_CHROMIUM_FLAGS");
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  for (const char* folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    environment.insert(folder, QString::fromStdString((home / folder).string()));
  }
  app.setProcessEnvironment(environment);
  app.start(QString::fromStdString(
      (test::testBinaryDir().parent_path() / "app" / "larkspurhold").string()));
  if (!app.waitForStarted()) return {};
  QByteArray said;
  test::waitUntil(
      [&] {
        app.waitForReadyRead(100);
        said += app.readAllStandardError();
        return said.contains(refusal);
      },
      60s);
  return said;
}

TEST(AppEntry, AsTheAdministratorWithTheSandboxOnTheAppSaysWhyItWillNotRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the administrator meets this";
  test::TempDir home;
  QProcess app;
  const QByteArray said = startRefusedApp(app, home);
  // The message box is up: the app is still there, waiting for the user.
  const bool stillThere = app.state() == QProcess::Running;
  app.kill();
  app.waitForFinished();
  EXPECT_TRUE(said.contains(refusal)) << said.toStdString();
  EXPECT_TRUE(stillThere);
  EXPECT_TRUE(said.contains("start Larkspurhold as your usual user")) << said.toStdString();
}

TEST(AppEntry, AQuitSignalEndsTheRefusalAsItEndsTheApp) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the administrator meets this";
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    test::TempDir home;
    QProcess app;
    const QByteArray said = startRefusedApp(app, home);
    ASSERT_TRUE(said.contains(refusal)) << said.toStdString();
    ASSERT_EQ(app.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(app.processId()), signal);
    const bool ended = test::waitUntil([&] { return app.waitForFinished(100); }, 30s);
    if (!ended) {
      app.kill();
      app.waitForFinished();
    }
    EXPECT_TRUE(ended);
    // It ended by itself, saying it refused; the signal did not kill it.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 1);
  }
}

}  // namespace
}  // namespace lh
