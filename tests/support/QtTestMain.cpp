// The main of the app's test programs: private XDG folders as for every test, and the Qt
// application object the app's classes need. Widget tests (LH_TEST_QT_WIDGETS) get a
// QApplication on the offscreen platform unless another one is chosen; the app model's and
// the screen states' tests get a QCoreApplication and so run with no display at all.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/support/TestSupport.h"

#ifdef LH_TEST_QT_WIDGETS
#include <QApplication>
#else
#include <QCoreApplication>
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const lh::test::PrivateFolders folders;
#ifdef LH_TEST_QT_WIDGETS
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
#else
  QCoreApplication app(argc, argv);
#endif
  return RUN_ALL_TESTS();
}
