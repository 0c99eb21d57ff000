// The library on a drive that comes and goes: real tmpfs mounts in a private mount namespace of
// a child process (this test program run again under unshare), seen through the mount table.

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>


#include "app/chat/ChatController.h"
#include "app/shell/AppModel.h"
#include "app/shell/MountWatcher.h"
#include "core/assistant/LlamaServerService.h"
#include "core/reference/KiwixServeService.h"
#include "tests/app/shell/AppTestSupport.h"
#include "tests/support/MountNamespace.h"

namespace lh {
namespace {

TEST(MountWatcher, ReadsMountIdsAndDecodesMountPoints) {
  const std::string table =
      "22 1 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
      "97 29 0:50 / /media/usb\\040drive rw,relatime shared:50 - vfat /dev/sdb1 rw\n"
      "garbage\n"
      "98 29 0:51 / /mnt/tab\\011and\\134slash rw - tmpfs none rw\n";
  const auto mounts = MountWatcher::parseMountInfo(table);
  EXPECT_EQ(mounts, (std::map<int, std::string>{
                        {22, "/proc"}, {97, "/media/usb drive"}, {98, "/mnt/tab\tand\\slash"}}));
}

TEST(DriveMounts, TheLibrarysDriveComingAndGoingOpensAndStopsIt) {
  LH_RUN_IN_PRIVATE_MOUNT_NAMESPACE();

  test::TempDir dir;
  test::RealHelpers helpers;
  test::TestSettings settings;
  const auto drive = dir / "drive";
  std::filesystem::create_directories(drive);
  const auto libraryPath = drive / "Library";
  settings->setLibraryPath(libraryPath.string());
  settings->setSetupCompleted(true);
  settings->setLoadModelOnDemand(false);

  AppModel model(*settings, test::freePorts());
  MountWatcher watcher;  // tells the test when the table has changed
  std::vector<QString> mounted, unmounted;
  QObject::connect(&watcher, &MountWatcher::mounted,
                   [&](const QString& point) { mounted.push_back(point); });
  QObject::connect(&watcher, &MountWatcher::unmounted,
                   [&](const QString& point) { unmounted.push_back(point); });
  ASSERT_TRUE(watcher.isWatching());

  // The stored library's drive is absent: the app waits for it and starts nothing.
  bool started = false;
  model.start([&] { started = true; });
  ASSERT_TRUE(started);
  EXPECT_EQ(model.libraryState(), LibraryState::volumeMissing(libraryPath.string()));
  EXPECT_FALSE(model.needsSetup());
  EXPECT_TRUE(test::runningHelpers().empty());

  // The drive: a tmpfs holding the library, then made to appear at once where it belongs.
  const auto staging = dir / "staging";
  if (const auto refused = test::mountTmpfs(staging)) GTEST_SKIP() << *refused;
  test::makeLibrary(staging / "Library", {{test::TestZims::fieldGuide(), "zim/fieldguide.zim"},
                                          {test::llama::chatModel(), "models/tiny-chat.gguf"}});
  const auto plugIn = [&] {
    ASSERT_EQ(::mount(staging.c_str(), drive.c_str(), nullptr, MS_BIND, nullptr), 0)
        << ::strerror(errno);
  };
  plugIn();
  ASSERT_TRUE(test::waitForEvents([&] {
    return model.libraryState() == LibraryState::ready() && model.kiwixState().isRunning() &&
           model.chat().client() != nullptr;
  }));
  EXPECT_TRUE(model.llama().isRunning());
  EXPECT_EQ(model.referenceBooks().size(), 1u);
  EXPECT_TRUE(model.banners().empty());

  // Another drive coming and going changes nothing.
  const auto other = dir / "other";
  ASSERT_FALSE(test::mountTmpfs(other));
  const auto otherPoint = QString::fromStdString(other.string());
  ASSERT_TRUE(test::waitForEvents(
      [&] { return std::find(mounted.begin(), mounted.end(), otherPoint) != mounted.end(); }));
  ASSERT_EQ(::umount2(other.c_str(), MNT_DETACH), 0);
  ASSERT_TRUE(test::waitForEvents([&] {
    return std::find(unmounted.begin(), unmounted.end(), otherPoint) != unmounted.end();
  }));
  QCoreApplication::processEvents();
  EXPECT_EQ(model.libraryState(), LibraryState::ready());
  EXPECT_TRUE(model.kiwix().isRunning());

  // Unplugged (its empty mount point stays): both helpers stop and the app waits again.
  ASSERT_EQ(::umount2(drive.c_str(), MNT_DETACH), 0) << ::strerror(errno);
  ASSERT_TRUE(test::waitForEvents([&] {
    return model.libraryState().kind == LibraryState::Kind::volumeMissing &&
           test::runningHelpers().empty();
  }));
  EXPECT_TRUE(std::filesystem::is_directory(drive));
  EXPECT_EQ(model.libraryState().path, (drive / "Library").string());
  EXPECT_FALSE(model.needsSetup());
  EXPECT_FALSE(model.chat().client());
  EXPECT_FALSE(model.chat().store());
  EXPECT_FALSE(model.database());

  // Plugged in again, it opens again and serves its books.
  plugIn();
  ASSERT_TRUE(test::waitForEvents([&] {
    return model.libraryState() == LibraryState::ready() && model.kiwix().isRunning() &&
           model.kiwixState().isRunning();
  }));
  EXPECT_EQ(model.layout()->root(), libraryPath);
}

}  // namespace
}  // namespace lh
