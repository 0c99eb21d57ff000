// The app killed with SIGKILL at any moment while it starts its helpers: the next start ends
// every helper it left. The test process makes itself the subreaper of what it starts, so every
// process a killed app leaves behind (a waiting launcher or a running helper) becomes its child
// and none can escape the count.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/processes/ChildProcess.h"
#include "core/processes/ProcessInfo.h"
#include "tests/core/processes/Scripts.h"
#include "tests/fixtures/HelperBinFolder.h"
#include "tests/fixtures/TestZims.h"
#include "tests/support/Ports.h"

namespace lh {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A process as /proc/PID/stat tells it.
struct ProcessStat {
  char state = '?';
  pid_t parent = 0;
  std::uint64_t startTime = 0;
};

std::optional<ProcessStat> readStat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  // The command name in parentheses may hold blanks: the fields are counted from the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  ProcessStat stat;
  std::string field;
  fields >> stat.state >> stat.parent;
  for (int index = 5; index <= 22; ++index) fields >> field;
  if (!fields) return std::nullopt;
  stat.startTime = std::stoull(field);
  return stat;
}

// A process the killed app left that this process adopted, named by pid and start time.
struct LeftOver {
  pid_t pid;
  std::uint64_t startTime;
  std::string executable;
};

std::string describe(const std::vector<LeftOver>& processes) {
  std::string text;
  for (const auto& process : processes) {
    text += " pid " + std::to_string(process.pid) + " started at " +
            std::to_string(process.startTime) + " running " + process.executable + ";";
  }
  return text;
}

// The adopted processes that still run. The ended ones are reaped on the way, each by its own
// pid: this process's own children are reaped by their watchers.
std::vector<LeftOver> adoptedAndRunning() {
  std::vector<LeftOver> running;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const auto stat = readStat(pid);
    if (!stat || stat->parent != ::getpid()) continue;
    if (stat->state == 'Z') {
      ::waitpid(pid, nullptr, WNOHANG);
      continue;
    }
    running.push_back({pid, stat->startTime, ProcessInfo::executablePath(pid)});
  }
  return running;
}

void endAll(const std::vector<LeftOver>& processes) {
  for (const auto& process : processes) {
    if (ProcessInfo::isSameProcess(process.pid, process.startTime)) ::kill(process.pid, SIGKILL);
  }
  test::waitUntil([] { return adoptedAndRunning().empty(); });
}

// The double of the app (tests/fixtures/app_double.cpp), run as a child with its standard
// output collected.
class AppDouble {
 public:
  explicit AppDouble(std::vector<std::string> arguments) {
    process_ = ChildProcess::launch(
        {test::testBinaryDir() / "fixtures" / "lh_app_double", std::move(arguments), {}, {}, {}},
        [this](std::span<const std::uint8_t> chunk, OutputStream stream) {
          if (stream != OutputStream::standardOutput) return;
          std::lock_guard lock(mutex_);
          output_.append(chunk.begin(), chunk.end());
        },
        nullptr);
  }

  ChildProcess& process() { return *process_; }
  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }
  bool waitForOutput(const std::string& text) {
    return test::waitUntil([&] { return output().find(text) != std::string::npos; }, 30s);
  }
  bool waitForExit() { return process_->waitForExit(Clock::now() + 30s); }

 private:
  std::shared_ptr<ChildProcess> process_;
  mutable std::mutex mutex_;
  std::string output_;
};

class KilledApp : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
};

TEST_F(KilledApp, TheNextStartEndsEveryHelperWhateverTheMomentOfTheKill) {
  test::TempDir dir;
  const auto helper = test::makeScript(dir.path(), "helper", "exec sleep 600");
  const auto oneShot = test::makeScript(dir.path(), "one-shot", "exec sleep 600");
  // Milliseconds between the app's word that it starts its helpers and the kill: the first
  // ones fall into the launches themselves, the last ones after both helpers run.
  const int delays[] = {0, 1, 2, 3, 5, 8, 13, 20, 35, 50, 100, 200, 350, 500};
  constexpr int repetitions = 4;

  int runsThatLeftProcesses = 0;
  for (const int delay : delays) {
    for (int run = 1; run <= repetitions; ++run) {
      SCOPED_TRACE("killed " + std::to_string(delay) + " ms after the start, run " +
                   std::to_string(run));
      AppDouble app({"--start-helpers", helper.string(), oneShot.string()});
      ASSERT_TRUE(app.waitForOutput("starting\n")) << "the app did not start";
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));  // the moment of the kill
      app.process().sendSignal(SIGKILL);
      ASSERT_TRUE(app.waitForExit());
      ASSERT_EQ(app.process().exitStatus(), SIGKILL);
      if (!adoptedAndRunning().empty()) ++runsThatLeftProcesses;

      AppDouble nextStart({"--reap"});
      ASSERT_TRUE(nextStart.waitForExit());
      EXPECT_EQ(nextStart.process().exitStatus(), 0);

      std::vector<LeftOver> left;
      const bool noneLeft = test::waitUntil(
          [&] {
            left = adoptedAndRunning();
            return left.empty();
          },
          30s);
      if (!noneLeft) {
        ADD_FAILURE() << "still running after the next start:" << describe(left);
        endAll(left);
      }
    }
  }
  RecordProperty("runsThatLeftProcesses", runsThatLeftProcesses);
}

TEST_F(KilledApp, ALauncherWhoseAppDiedBeforeTheGoAheadStartsNothing) {
  test::TempDir dir;
  const auto marker = dir / "started";
  const auto program =
      test::makeScript(dir.path(), "program", ": > '" + marker.string() + "'\nexec sleep 600");

  AppDouble app({"--die-before-go-ahead", program.string()});
  ASSERT_TRUE(app.waitForExit());
  ASSERT_EQ(app.process().exitStatus(), SIGKILL);
  std::string word;
  pid_t launcher = 0;
  std::uint64_t startTime = 0;
  std::istringstream(app.output()) >> word >> launcher >> startTime;
  ASSERT_EQ(word, "launcher") << app.output();

  // The orphaned launcher is this process's child now: it must end by itself, saying so.
  const auto stat = readStat(launcher);
  ASSERT_TRUE(stat && stat->parent == ::getpid() && stat->startTime == startTime);
  int status = 0;
  const bool ended =
      test::waitUntil([&] { return ::waitpid(launcher, &status, WNOHANG) == launcher; }, 30s);
  if (!ended) ::kill(launcher, SIGKILL);
  ASSERT_TRUE(ended) << "the launcher is still waiting";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 125) << status;
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the program was started";
}

// The app killed while kiwix-serve serves its books, as when the web engine ended it: the
// helper runs on without it, holding its port, until the next start ends it.
TEST_F(KilledApp, TheBooksServerOfAKilledRunIsEndedAtTheNextStart) {
  test::TempDir library;
  const auto zim = library / "fieldguide.zim";
  std::filesystem::copy_file(test::TestZims::fieldGuide(), zim);
  const test::BinFolder bin(test::onSearchPath("kiwix-serve"));

  AppDouble app({"--serve-books", zim.string()});
  ASSERT_TRUE(app.waitForOutput("\n")) << "the app did not serve the books";
  std::string word;
  pid_t server = 0;
  int port = 0;
  std::istringstream(app.output()) >> word >> server >> port;
  ASSERT_EQ(word, "serving") << app.output();
  app.process().sendSignal(SIGKILL);
  ASSERT_TRUE(app.waitForExit());

  const auto left = adoptedAndRunning();
  ASSERT_EQ(left.size(), 1u) << describe(left);
  EXPECT_EQ(left[0].pid, server);
  EXPECT_EQ(std::filesystem::path(left[0].executable).filename(), "kiwix-serve");
  EXPECT_TRUE(test::acceptsOnLoopback(static_cast<std::uint16_t>(port)));

  AppDouble nextStart({"--reap"});
  ASSERT_TRUE(nextStart.waitForExit());
  EXPECT_EQ(nextStart.process().exitStatus(), 0);
  std::vector<LeftOver> still;
  const bool ended = test::waitUntil(
      [&] {
        still = adoptedAndRunning();
        return still.empty();
      },
      30s);
  if (!ended) endAll(still);
  EXPECT_TRUE(ended) << "still running after the next start:" << describe(still);
  EXPECT_FALSE(test::acceptsOnLoopback(static_cast<std::uint16_t>(port)));
}

}  // namespace
}  // namespace lh
