/*
 * Runs ManagedProcess with real children, mostly small shell scripts written into a temporary
 * directory, and follows each through start, health check, crash, restart and stop. State changes
 * reach the tests through observers, so StateLog records them with their times, and tests wait on
 * the log or on recentOutput instead of sleeping for a fixed time. Where a child must not act too
 * early, it polls for a go-ahead file that the test creates. Children that would run on are ended
 * with stop, which also calls off a scheduled restart.
 */
#include "core/processes/ManagedProcess.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "core/processes/LocalHTTP.h"
#include "core/processes/ProcessInfo.h"
#include "core/processes/ProcessSupervisor.h"
#include "core/storage/Error.h"
#include "core/storage/UserFacingError.h"
#include "tests/core/processes/LoopbackServer.h"
#include "tests/core/processes/Scripts.h"

namespace lh {
namespace {

using namespace std::chrono_literals;
using State = ManagedProcess::State;
using Clock = std::chrono::steady_clock;

// Every state an observer saw, with when it saw it.
struct StateLog {
  // Guards `seen`, since a notification may come from another thread than the one running the
  // test. Code that reads `seen` directly has to take it too.
  std::mutex mutex;
  std::vector<std::pair<State, Clock::time_point>> seen;

  void attach(ManagedProcess& process) {
    // The observer keeps a plain pointer to this log, so the log has to outlive every
    // notification.
    process.addObserver([this](const State& state) {
      std::lock_guard lock(mutex);
      seen.emplace_back(state, Clock::now());
    });
  }
  // Returns a copy made under the lock, so that the caller can compare it while further states
  // arrive.
  std::vector<State> states() {
    std::lock_guard lock(mutex);
    std::vector<State> result;
    for (const auto& [state, when] : seen) result.push_back(state);
    return result;
  }
  // Compares the kind alone, so crashes with different exit codes count together, whereas == on
  // State tells them apart.
  std::size_t count(State::Kind kind) {
    std::lock_guard lock(mutex);
    return std::count_if(seen.begin(), seen.end(),
                         [&](const auto& entry) { return entry.first.kind() == kind; });
  }
};

// The 20 seconds leave room for a slow machine; the tests about the time-out itself set a shorter
// one.
ManagedProcess::Spec specFor(const std::filesystem::path& executable) {
  ManagedProcess::Spec spec;
  spec.name = "helper";
  spec.executable = executable;
  spec.startupTimeout = 20;
  return spec;
}

// With this check a start can end only through the child's exit, the time-out or a cancellation.
ManagedProcess::HealthCheck never() {
  return [](std::stop_token) { return false; };
}

TEST(ManagedProcess, StateDescriptions) {
  EXPECT_EQ(State::crashed(3).description(), "Crashed (exit 3)");
  EXPECT_EQ(State::failed("why").description(), "Failed: why");
  EXPECT_EQ(State::stopped().description(), "Stopped");
  EXPECT_EQ(State::starting().description(), "Starting\u2026");
  EXPECT_EQ(State::running().description(), "Running");
  EXPECT_NE(State::crashed(3), State::crashed(4));
  EXPECT_TRUE(State::running().isRunning());
  EXPECT_FALSE(State::starting().isRunning());
}

TEST(ManagedProcess, WithoutHealthCheckRunsRightAfterLaunchAndStopsOnRequest) {
  test::TempDir dir;
  auto process =
      ManagedProcess::create(specFor(test::makeScript(dir.path(), "idle", "exec sleep 60")));
  StateLog log;
  log.attach(*process);
  process->start();
  ASSERT_TRUE(process->pid());
  // Copied before the stop, because pid() is empty afterwards and the number is still needed to
  // see that the process is gone.
  const pid_t pid = *process->pid();
  EXPECT_EQ(process->state(), State::running());
  process->stop(3);
  EXPECT_FALSE(ProcessInfo::exists(pid));
  EXPECT_EQ(process->pid(), std::nullopt);
  EXPECT_EQ(process->state(), State::stopped());
  const auto states = log.states();
  // Only the first two states and the last are fixed, so a further state between running and
  // stopped is allowed.
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states[0], State::starting());
  EXPECT_EQ(states[1], State::running());
  EXPECT_EQ(states.back(), State::stopped());
}

TEST(ManagedProcess, AChildThatExitsDuringStartupFailsWithItsLastLines) {
  test::TempDir dir;
  auto spec = specFor(test::makeScript(dir.path(), "early", "echo a; echo b; exit 3"));
  // Keeps the start from succeeding before the exit is noticed, whatever the timing.
  spec.healthCheck = never();
  spec.autoRestart = true;
  auto process = ManagedProcess::create(spec);
  try {
    process->start();
    FAIL() << "the start succeeded";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.title(), "helper failed to start");
    EXPECT_EQ(error.message(), "The helper exited immediately with code 3.\na\nb");
  }
  // The exit notice (crashed) is handled first, so the start's verdict is the last word.
  EXPECT_EQ(process->state(), State::failed("exited during startup (code 3)"));
  process->stop(3);  // the automatic restart the crash scheduled is called off
}

TEST(ManagedProcess, StartupTimeoutStopsTheChildAndStaysFailed) {
  test::TempDir dir;
  // The child takes its time to die, so its exit notice comes late.
  auto spec = specFor(test::makeScript(dir.path(), "slow",
                                       "trap 'sleep 0.3; exit 0' TERM\n"
                                       "while :; do sleep 0.05; done"));
  spec.healthCheck = never();
  // The fraction is there on purpose: both the message and the state give whole seconds with the
  // rest cut off, so 1.5 appears as 1 and not as 2.
  spec.startupTimeout = 1.5;
  auto process = ManagedProcess::create(spec);
  StateLog log;
  log.attach(*process);
  try {
    process->start();
    FAIL() << "the start succeeded";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.title(), "helper did not start");
    EXPECT_EQ(error.message(), "The helper did not respond within 1 seconds.");
  }
  const State failed = State::failed("did not become healthy within 1s");
  EXPECT_EQ(process->state(), failed);
  // The log shows more than the current state does: no later notice, such as the exit of the child
  // that was just stopped, may follow the verdict.
  EXPECT_EQ(log.states().back(), failed);
  EXPECT_EQ(process->pid(), std::nullopt);
}

// The lines of `text` sorted, joined by line feeds.
std::string sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::string joined;
  for (const auto& line : lines) joined += (joined.empty() ? "" : "\n") + line;
  return joined;
}

TEST(ManagedProcess, KeepsTheLastLinesWholeAndRepaired) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string script;
    std::string expected;
    // Two pipes are read independently, so lines of different streams may come in any order.
    bool anyOrder = false;
  };
  // The 0.3 second pause makes the two halves of one line arrive separately, and they have to be
  // joined again before the line counts. An empty `expected` stands for the last 200 lines, which
  // are put together below.
  const Case cases[] = {
      {"blank lines dropped", "printf 'x\\n\\ny\\n'", "x\ny"},
      {"a line split over two reads",
       "printf \"Unable to add the ZIM file '/li\"; sleep 0.3; printf \"b/a.zim' to the internal "
       "library.\\n\"",
       "Unable to add the ZIM file '/lib/a.zim' to the internal library."},
      {"invalid UTF-8 repaired", "printf 'caf\\351 ok\\n'", "caf\uFFFD ok"},
      {"an unended last line kept", "printf 'first\\nlast'", "first\nlast"},
      {"both streams", "echo out; echo err >&2", "err\nout", true},
      {"the last 200 of 250", "i=1; while [ $i -le 250 ]; do echo line$i; i=$((i+1)); done", ""},
  };
  // Of 250 lines the first 50 fall out, which leaves line51 to line250, 250 - 51 + 1 = 200 lines.
  std::string lastTwoHundred;
  for (int i = 51; i <= 250; ++i)
    lastTwoHundred += (i > 51 ? "\n" : "") + ("line" + std::to_string(i));

  // Once written, this file stays for the rest of the loop, which works because a single case
  // waits for it. Another such case would need its own name, or its child could exit before the
  // start has seen it running.
  const auto go = dir / "go";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The helper with the unended line exits by itself: that line is taken at its end. It
    // waits for the go-ahead first, since a helper that is gone before the start has seen it
    // running fails the start.
    const bool exits = c.expected.starts_with("first");
    // The line feed in front makes the ending a command of its own after the case's script. The
    // other helpers stay alive, so their output is checked while they run.
    const std::string ending =
        exits ? "\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.01; done" : "\nexec sleep 60";
    auto process =
        ManagedProcess::create(specFor(test::makeScript(dir.path(), "talk", c.script + ending)));
    process->start();
    if (exits) test::writeFile(go, "");
    const std::string expected = c.expected.empty() ? lastTwoHundred : c.expected;
    // The expected text of the unordered case is itself in sorted order, "err" before "out", so
    // only the actual output needs sorting.
    const auto output = [&] {
      std::string text = process->recentOutput();
      return c.anyOrder ? sortedLines(text) : text;
    };
    EXPECT_TRUE(test::waitUntil([&] { return output() == expected; })) << output();
    process->stop(3);
  }
}

TEST(ManagedProcess, ChildSeesTheParentPidWhateverTheSpecSays) {
  test::TempDir dir;
  auto spec = specFor(test::makeScript(dir.path(), "env",
                                       "echo \"$LARKSPURHOLD_PARENT_PID $EXTRA\"; exec sleep 60"));
  // The spec tries to set the parent's pid to 1. The child must print the test's own pid instead,
  // while EXTRA passes through unchanged.
  spec.environment = {{"LARKSPURHOLD_PARENT_PID", "1"}, {"EXTRA", "given"}};
  auto process = ManagedProcess::create(spec);
  process->start();
  const auto expected = std::to_string(::getpid()) + " given";
  EXPECT_TRUE(test::waitUntil([&] { return process->recentOutput() == expected; }))
      << process->recentOutput();
  process->stop(3);
}

TEST(ManagedProcess, StopKillsAChildThatIgnoresSigtermAfterTheGrace) {
  test::TempDir dir;
  auto process = ManagedProcess::create(specFor(
      test::makeScript(dir.path(), "stubborn",
                       "trap 'echo got TERM' TERM\necho ready\nwhile :; do sleep 0.05; done")));
  process->start();
  const pid_t pid = *process->pid();
  // "ready" is printed after the trap is set. A SIGTERM sent before that would simply end the
  // shell, and neither the grace period nor the kill would be tested.
  ASSERT_TRUE(test::waitUntil([&] { return process->recentOutput() == "ready"; }));
  // The script's loop wakes every 0.05 seconds, so the trap has time to print its line within the
  // half second of grace. The child runs on after that, and only the kill ends it.
  process->stop(0.5);
  EXPECT_FALSE(ProcessInfo::exists(pid));  // reaped before stop returned
  EXPECT_EQ(process->recentOutput(), "ready\ngot TERM");
  EXPECT_EQ(process->state(), State::stopped());
}

TEST(ManagedProcess, StopOfANeverStartedProcessNotifiesStopped) {
  // The program is never run. The state is stopped from the beginning, yet the stop must still
  // send its one notification.
  auto process = ManagedProcess::create(specFor("/bin/true"));
  StateLog log;
  log.attach(*process);
  process->stop(3);
  EXPECT_EQ(log.states(), std::vector<State>{State::stopped()});
}

TEST(ManagedProcess, LaunchFailureLeavesTheStateAlone) {
  auto process = ManagedProcess::create(specFor("/nonexistent/helper"));
  try {
    process->start();
    FAIL() << "launched";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.title(), "helper could not be launched");
    EXPECT_EQ(error.message(), "No such file or directory");
    EXPECT_EQ(error.recovery(),
              "Reinstall Larkspurhold or run scripts/fetch_binaries.sh in a development checkout.");
  }
  EXPECT_EQ(process->state(), State::stopped());
  // It was listed before the exec failed, and is no longer.
  EXPECT_EQ(process->pid(), std::nullopt);
  EXPECT_TRUE(ProcessSupervisor::shared().managedProcesses().empty());
  // The entry has to be gone from the pid file as well as from the supervisor's list, which leaves
  // an empty JSON object.
  EXPECT_EQ(test::readFile(ProcessSupervisor::shared().pidFileURL()), "{}");
}

TEST(ManagedProcess, CrashesRestartAfterOneThreeAndFiveSecondsThenFail) {
  test::TempDir dir;
  // Each child crashes only once its start has seen it running (a child gone before that fails
  // its start instead of crashing): the go-ahead appears with "running" and goes with the crash.
  const auto go = dir / "go";
  auto spec = specFor(test::makeScript(
      dir.path(), "crashy", "while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done; exit 7"));
  spec.autoRestart = true;
  auto process = ManagedProcess::create(spec);
  StateLog log;
  log.attach(*process);
  // Added before the start so that the first "running" is not missed, since without the file the
  // child would wait for ever. Removing the file at the crash makes the next child wait again.
  process->addObserver([go](const State& state) {
    if (state.isRunning()) test::writeFile(go, "");
    if (state.kind() == State::Kind::crashed) std::filesystem::remove(go);
  });
  // Returns once the first child runs; the crashes and restarts that follow happen while the test
  // waits below.
  process->start();
  // Four children run in all, the first and three restarts, and the fourth crash ends in this
  // state. The pauses add up to 1 + 3 + 5 = 9 seconds, well within the 30 allowed.
  const State paused = State::failed("crashed repeatedly (exit 7); automatic restart paused");
  // Observers hear of a state after it is set, outside the process's lock: the log, not the
  // state, says when every change has been seen.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        std::lock_guard lock(log.mutex);
        return !log.seen.empty() && log.seen.back().first == paused;
      },
      30s));

  // Held to the end of the test, which is possible because no further state is due after the
  // pause. From here on states() and count() must not be called, as they lock the same mutex, and
  // it is not recursive.
  std::lock_guard lock(log.mutex);
  std::vector<double> delays;  // from each crash to the next start
  // Pairs each crash with the state right after it. The fourth crash is followed by the failed
  // state and not by a start, so four crashes give three delays. Testing i + 1 keeps the look
  // ahead inside the log.
  for (std::size_t i = 0; i + 1 < log.seen.size(); ++i) {
    if (log.seen[i].first == State::crashed(7) && log.seen[i + 1].first == State::starting()) {
      delays.push_back(
          std::chrono::duration<double>(log.seen[i + 1].second - log.seen[i].second).count());
    }
  }
  ASSERT_EQ(delays.size(), 3u);
  // The bounds lie 0.05 seconds below the nominal pauses, as the times are those at which the
  // observer was told. There is no upper bound, because a busy machine may lengthen a pause.
  EXPECT_GE(delays[0], 0.95);
  EXPECT_GE(delays[1], 2.95);
  EXPECT_GE(delays[2], 4.95);
  EXPECT_EQ(log.seen.back().first, paused);
}

TEST(ManagedProcess, StopCallsOffAPendingRestart) {
  test::TempDir dir;
  auto spec = specFor(test::makeScript(dir.path(), "crash-once", "exit 5"));
  spec.autoRestart = true;
  // Always healthy, so the start can succeed in the short time before the child exits with 5.
  spec.healthCheck = [](std::stop_token) { return true; };
  auto process = ManagedProcess::create(spec);
  StateLog log;
  log.attach(*process);
  try {
    process->start();
  } catch (const UserFacingError&) {
    // The child may die before its first health check: the start then fails, the crash
    // still schedules a restart.
  }
  ASSERT_TRUE(test::waitUntil([&] { return log.count(State::Kind::crashed) == 1; }));
  process->stop(3);
  // The first restart would come after one second, so 2.5 seconds without a second "starting" show
  // that it was called off. The original start accounts for the one that is allowed.
  EXPECT_FALSE(test::waitUntil([&] { return log.count(State::Kind::starting) > 1; }, 2500ms));
  EXPECT_EQ(process->state(), State::stopped());
}

TEST(ManagedProcess, HealthyOnlyWhileOurOwnChildServesThePort) {
  // Another program already answers on the port the child is given: it listens on 127.0.0.1,
  // and the child, which never listens, is told 127.0.0.2, where the port is free.
  test::LoopbackServer squatter;
  test::TempDir dir;
  // Atomic because the health check that counts here may run on another thread. It is declared
  // before both processes whose checks refer to it, so it is destroyed after them.
  std::atomic<int> asked = 0;
  auto spec = specFor(test::makeScript(dir.path(), "quiet", "exec sleep 60"));
  ManagedProcess::Listening listening;
  listening.preferredPort = squatter.port();
  listening.address = "127.0.0.2";
  listening.arguments = [](std::uint16_t) { return std::vector<std::string>(); };
  listening.healthCheck = [&](std::uint16_t port, std::stop_token stop) {
    ++asked;
    return LocalHTTP::isReachable("http://127.0.0.1:" + std::to_string(port) + "/health", 2, stop);
  };
  spec.listening = listening;
  spec.startupTimeout = 1.5;
  auto impostorCase = ManagedProcess::create(spec);
  EXPECT_THROW(impostorCase->start(), UserFacingError);
  // The preferred port is kept although another server uses it, because it is free on the address
  // the child was given.
  EXPECT_EQ(impostorCase->port(), squatter.port());
  EXPECT_EQ(impostorCase->state(), State::failed("did not become healthy within 1s"));
  EXPECT_EQ(asked, 0);
  // The other server's log would show any HTTP request, including one that did not come through
  // the counted health check.
  EXPECT_EQ(squatter.output().find("GET "), std::string::npos) << squatter.output();

  // The real helper serves the port itself, after a slow start.
  auto serverSpec =
      specFor(test::pythonProgram(dir.path(), "server", test::loopbackServerScript()));
  listening.preferredPort = test::unusedPort();
  listening.address = "127.0.0.1";
  listening.arguments = [](std::uint16_t port) {
    return std::vector<std::string>{"--port", std::to_string(port), "--healthy-after", "1"};
  };
  // The address, port and arguments were changed above, but the counting health check is the same
  // one. This spec comes fresh from specFor, so it has 20 seconds to start and not the 1.5 of the
  // first half, which the helper's one second delay could exceed.
  serverSpec.listening = listening;
  auto server = ManagedProcess::create(serverSpec);
  server->start();
  EXPECT_EQ(server->state(), State::running());
  EXPECT_GT(asked, 0);
  server->stop(3);
}

TEST(ManagedProcess, CancellingTheStartLeavesTheChildStarting) {
  test::TempDir dir;
  auto spec = specFor(test::makeScript(dir.path(), "idle", "exec sleep 60"));
  spec.healthCheck = never();
  auto process = ManagedProcess::create(spec);
  std::stop_source stop;
  StateLog log;
  // Requests the stop from inside the "starting" notification, so the cancellation falls after the
  // start has begun and before the child could be healthy.
  process->addObserver([&](const State& state) {
    if (state == State::starting()) stop.request_stop();
  });
  EXPECT_THROW(process->start(stop.get_token()), Cancelled);
  EXPECT_EQ(process->state(), State::starting());
  const auto pid = process->pid();
  ASSERT_TRUE(pid && ProcessInfo::exists(*pid));
  // A second start waits for the same child instead of launching another.
  spec.healthCheck = never();
  // A token that is stopped beforehand makes the second start give up its wait at once. The
  // unchanged pid then shows that no other child was launched.
  std::stop_source again;
  again.request_stop();
  EXPECT_THROW(process->start(again.get_token()), Cancelled);
  EXPECT_EQ(process->pid(), pid);
  // Cancelling ends only the wait, so the child has to be stopped explicitly.
  process->stop(3);
  EXPECT_FALSE(ProcessInfo::exists(*pid));
}

TEST(ManagedProcess, EchoesOutputToTheLogOnlyWhenAskedWithOne) {
  test::TempDir dir;
  for (const char* value : {"1", "true"}) {
    SCOPED_TRACE(value);
    // Only the exact value "1" turns the echo on; "true" must leave the log without the line.
    setenv("LARKSPURHOLD_LOG", value, 1);
    auto process = ManagedProcess::create(
        specFor(test::makeScript(dir.path(), "hello", "echo '  hello log  '; exec sleep 60")));
    // The capture begins before the start and is read after the stop, so it spans the child's
    // whole life.
    testing::internal::CaptureStderr();
    process->start();
    // The stored line keeps its surrounding spaces, while the logged one is trimmed and gets the
    // name in front: "  hello log  " becomes "[helper] hello log".
    const bool stored = test::waitUntil([&] { return process->recentOutput() == "  hello log  "; });
    process->stop(3);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(stored);
    EXPECT_EQ(logged.find("[helper] hello log\n") != std::string::npos, std::string(value) == "1")
        << logged;
  }
}

}  // namespace
}  // namespace lh
