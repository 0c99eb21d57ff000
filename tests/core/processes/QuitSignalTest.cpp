// The app's quit path as a whole: a real program that plays the app receives a quit signal and
// leaves no child and no pid file behind.

#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>
#include <sstream>

#include "core/processes/ChildProcess.h"
#include "core/processes/ProcessInfo.h"
#include "core/storage/AppFolders.h"
#include "tests/core/processes/Scripts.h"

namespace lh {
namespace {

using namespace std::chrono_literals;

TEST(QuitSignal, TheAppLeavesNoChildAndNoPidFileBehind) {
  test::TempDir dir;
  const auto helper = test::makeScript(dir.path(), "helper", "exec sleep 60");
  const auto oneShot = test::makeScript(dir.path(), "one-shot", "echo $$; exec sleep 60");
  // The app double is a separate process, so its pid file is found through the support folder both
  // share.
  const auto pidFile = AppFolders::supportFolder() / "helper-pids.json";

  // Each signal gets a freshly started app, since the previous one has quit.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    std::mutex mutex;
    std::string output;
    auto app = ChildProcess::launch(
        {test::testBinaryDir() / "fixtures" / "lh_app_double",
         {helper.string(), oneShot.string()},
         {},
         {},
         {}},
        [&](std::span<const std::uint8_t> chunk, OutputStream stream) {
          if (stream != OutputStream::standardOutput) return;
          // The output grows while the test polls it, so both sides take the lock.
          std::lock_guard lock(mutex);
          output.append(chunk.begin(), chunk.end());
        },
        nullptr);
    ASSERT_TRUE(test::waitUntil([&] {
      std::lock_guard lock(mutex);
      // The newline shows that the whole first line has arrived; without it a pid might be read
      // with digits missing.
      return output.find('\n') != std::string::npos;
    })) << "the app did not get ready";

    std::string word;
    pid_t helperPid = 0;
    pid_t oneShotPid = 0;
    {
      std::lock_guard lock(mutex);
      // The line has the form "ready 4711 4712": the helper's pid, then the one-shot's.
      std::istringstream(output) >> word >> helperPid >> oneShotPid;
    }
    ASSERT_EQ(word, "ready");
    // Taken while both children are alive, so that a later process with the same pid is not
    // mistaken for one of them.
    const auto helperStart = ProcessInfo::startTime(helperPid);
    const auto oneShotStart = ProcessInfo::startTime(oneShotPid);
    ASSERT_TRUE(helperStart && oneShotStart);
    EXPECT_TRUE(std::filesystem::exists(pidFile));

    app->sendSignal(signal);
    ASSERT_TRUE(app->waitForExit(std::chrono::steady_clock::now() + 20s));
    // An app killed by the signal would report the signal's number; 0 shows that it caught the
    // signal and quit by itself.
    EXPECT_EQ(app->exitStatus(), 0);
    EXPECT_NE(output.find("quit " + std::to_string(signal) + "\n"), std::string::npos) << output;
    EXPECT_FALSE(ProcessInfo::isSameProcess(helperPid, *helperStart));
    EXPECT_FALSE(ProcessInfo::isSameProcess(oneShotPid, *oneShotStart));
    EXPECT_FALSE(std::filesystem::exists(pidFile));
  }
}

}  // namespace
}  // namespace lh
