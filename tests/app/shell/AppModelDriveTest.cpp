// What the app model learns of the drive that holds the library it opens.

#include <gtest/gtest.h>

#include "app/shell/AppModel.h"
#include "core/storage/LibraryDrive.h"
#include "tests/app/shell/AppTestSupport.h"
#include "tests/support/ExfatDrive.h"

namespace lh {
namespace {

// The drive's capabilities may arrive after openLibrary has returned, so the test turns the event
// loop until they are there and only then checks them.
TEST(AppModelDrive, LearnsWhatALibrarysExfatDriveRefusesOnceItIsOpen) {
  test::TempDir work;
  LH_WITH_EXFAT_DRIVE(exfat, work.path());
  test::TestSettings settings;
  AppModel model(*settings, test::freePorts());

  model.openLibrary(exfat->root() / "Library");

  ASSERT_TRUE(model.libraryDrive());
  ASSERT_TRUE(
      test::waitForEvents([&] { return model.libraryDrive()->capabilities().has_value(); }));
  // Copied only after the wait has shown that the optional holds a value; dereferencing it while
  // empty would be undefined behaviour.
  const DriveCapabilities drive = *model.libraryDrive()->capabilities();
  EXPECT_EQ(drive.fileSystemName, "exFAT");
  EXPECT_FALSE(drive.hardLinks);
  EXPECT_FALSE(drive.symbolicLinks);
  EXPECT_FALSE(drive.caseSensitive);
  EXPECT_FALSE(drive.anyName);
}

}  // namespace
}  // namespace lh
