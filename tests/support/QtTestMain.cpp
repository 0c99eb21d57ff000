// The main of the app's test programs: private XDG folders as for every test, and the Qt
// application object the app's classes need. Widget tests (LH_TEST_QT_WIDGETS) get a
// QApplication on the offscreen platform unless another one is chosen; the app model's and
// the screen states' tests get a QCoreApplication and so run with no display at all.
// The web engine refuses to start as root with its own sandbox, and the README's test command
// runs as root on a fresh machine as CI does: a test process run as root turns that sandbox
// off for itself, before any test makes a web view. The app itself never does.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "tests/support/TestSupport.h"

#ifdef LH_TEST_QT_WIDGETS
#include <QApplication>

#include "app/shell/SanitizerDefaults.h"
#else
#include <QCoreApplication>
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const lh::test::PrivateFolders folders;
  if (::geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
#ifdef LH_TEST_QT_WIDGETS
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);
#endif
  return RUN_ALL_TESTS();
}
