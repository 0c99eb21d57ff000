// The app's program as a user starts it: as the administrator with the web engine's sandbox on,
// it says why it will not run and waits for the user to read it, instead of vanishing the
// moment the reader opens an article.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "tests/support/TestSupport.h"

namespace lh {
namespace {

using namespace std::chrono_literals;

TEST(AppEntry, AsTheAdministratorWithTheSandboxOnTheAppSaysWhyItWillNotRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the administrator meets this";
  test::TempDir home;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("QTWEBENGINE_DISABLE_SANDBOX");
  environment.remove("QTWEBENGINE_CHROMIUM_FLAGS");
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  for (const char* folder : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    environment.insert(folder, QString::fromStdString((home / folder).string()));
  }
  QProcess app;
  app.setProcessEnvironment(environment);
  app.start(QString::fromStdString(
      (test::testBinaryDir().parent_path() / "app" / "larkspurhold").string()));
  ASSERT_TRUE(app.waitForStarted());

  QByteArray said;
  const bool explained = test::waitUntil(
      [&] {
        app.waitForReadyRead(100);
        said += app.readAllStandardError();
        return said.contains("Larkspurhold cannot run as the administrator");
      },
      60s);
  // The message box is up: the app is still there, waiting for the user.
  const bool stillThere = app.state() == QProcess::Running;
  app.kill();
  app.waitForFinished();
  EXPECT_TRUE(explained) << said.toStdString();
  EXPECT_TRUE(stillThere);
  EXPECT_TRUE(said.contains("start Larkspurhold as your usual user")) << said.toStdString();
}

}  // namespace
}  // namespace lh
