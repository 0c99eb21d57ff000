/*
 * Launches real programs through ChildProcess and checks what the caller gets back: both output
 * streams, the exit status, the effect of signals, the reason for a failed launch, and the hook
 * that runs before the program starts. Most cases write a small shell script into a temporary
 * folder, launch it and wait for its end. Where a case looks at output or status, the handlers
 * store them in a Recorder. The wait must come before the Recorder is read, because only then has
 * the exit handler returned.
 */
#include "core/processes/ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>

#include "core/processes/ProcessInfo.h"
#include "tests/core/processes/Scripts.h"

namespace lh {
namespace {

using namespace std::chrono_literals;

// Everything a child printed, per stream, and its end.
struct Recorder {
  // Guards the three fields below. The handlers take it to write, and a test takes it to read.
  std::mutex mutex;
  std::string output;
  std::string error;
  // Empty until the exit handler runs, so a comparison with 0 also proves that the handler was
  // called.
  std::optional<int> status;

  ChildProcess::OutputHandler outputHandler() {
    // The handler keeps a plain pointer to this Recorder, which must therefore outlive the calls.
    // A chunk may end in the middle of a line, so chunks are appended as they come.
    return [this](std::span<const std::uint8_t> chunk, OutputStream stream) {
      std::lock_guard lock(mutex);
      (stream == OutputStream::standardOutput ? output : error).append(chunk.begin(), chunk.end());
    };
  }
  ChildProcess::ExitHandler exitHandler() {
    return [this](int code) {
      std::lock_guard lock(mutex);
      status = code;
    };
  }
};

TEST(ChildProcess, DeliversBothStreamsThenTheExitStatus) {
  test::TempDir dir;
  // Each part of the script shows one option at work: $1 the argument, $GREETING the environment,
  // pwd the working folder. The printf leaves its text without a line break, so a reader that
  // passes on whole lines only would lose it.
  const auto script = test::makeScript(dir.path(), "talk",
                                       "echo \"out $1 $GREETING\"; echo err >&2; "
                                       "printf 'no line break'; pwd >&2; exit 3");
  Recorder recorder;
  ChildProcess::Options options{script, {"first"}, {{"GREETING", "hello"}}, dir.path(), {}};
  auto child = ChildProcess::launch(options, recorder.outputHandler(), recorder.exitHandler());
  child->waitForExit();

  EXPECT_FALSE(child->isRunning());
  EXPECT_EQ(child->exitStatus(), 3);
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.status, 3);  // the handler has returned once waitForExit returns
  EXPECT_EQ(recorder.output, "out first hello\nno line break");
  EXPECT_EQ(recorder.error, "err\n" + dir.path().string() + "\n");
}

TEST(ChildProcess, ResetsIgnoredAndBlockedSignalsInTheChild) {
  // The app blocks SIGTERM, SIGINT and SIGHUP for its signalfd and a parent may ignore them;
  // neither may reach the child, or a stop could only end in SIGKILL.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  // Ignored signals stay ignored across exec and the blocked mask is inherited too. Both are
  // therefore set before the launches, SIGTERM as ignored and the other two as blocked.
  sigaction(SIGTERM, &ignore, &previous);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGHUP);
  sigaddset(&blocked, SIGINT);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    Recorder recorder;
    auto child =
        ChildProcess::launch({"/bin/sleep", {"30"}, {}, {}, {}}, nullptr, recorder.exitHandler());
    child->sendSignal(signal);
    // The deadline of 10 s is shorter than the sleep of 30 s, so a signal that never arrives fails
    // here and cannot pass for a normal end.
    ASSERT_TRUE(child->waitForExit(std::chrono::steady_clock::now() + 10s));
    // A child ended by a signal reports the bare signal number: SIGTERM gives 15, not the 143 (128
    // + 15) a shell would show.
    EXPECT_EQ(child->exitStatus(), signal);
  }
  // The disposition and the mask belong to the test process and would otherwise carry over into
  // later tests.
  sigaction(SIGTERM, &previous, nullptr);
  pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
}

TEST(ChildProcess, ReadsWhatTheChildLeftInThePipesWhenAGrandchildKeepsThemOpen) {
  test::TempDir dir;
  // The grandchild inherits both pipes and outlives the child.
  const auto script = test::makeScript(dir.path(), "fork", "sleep 20 & echo $!; echo last words");
  Recorder recorder;
  auto child = ChildProcess::launch({script, {}, {}, {}, {}}, recorder.outputHandler(),
                                    recorder.exitHandler());
  // The grandchild holds the pipes open for 20 s, so end of file cannot come within these 10 s.
  // The wait succeeds only if it follows the child's own end.
  const bool ended = child->waitForExit(std::chrono::steady_clock::now() + 10s);
  // The first output line is the grandchild's pid. std::stoi stops at the line break, so
  // "4321\nlast words\n" gives 4321. The kill comes before the assertion so that a failed wait
  // leaves no sleep behind.
  std::lock_guard lock(recorder.mutex);
  ::kill(std::stoi(recorder.output), SIGKILL);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(recorder.output.ends_with("\nlast words\n"));
  EXPECT_EQ(recorder.status, 0);
}

TEST(ChildProcess, NullDeviceInputReadsEndOfFile) {
  Recorder recorder;
  // At end of file the shell's read returns 1 and leaves the variable empty. With an open terminal
  // as input it would wait for a line instead.
  auto child = ChildProcess::launch({"/bin/sh",
                                     {"-c", "read line; echo \"read=$? [$line]\""},
                                     {},
                                     {},
                                     ChildProcess::Input::nullDevice},
                                    recorder.outputHandler(), recorder.exitHandler());
  child->waitForExit();
  std::lock_guard lock(recorder.mutex);
  EXPECT_EQ(recorder.output, "read=1 []\n");
}

TEST(ChildProcess, LaunchFailuresThrowTheSystemsReason) {
  test::TempDir dir;
  test::writeFile(dir / "plain", "not a program");
  // Has the execute permission but neither a #! line nor a binary format, so the system refuses it
  // at exec. A shell would run such a file as a script; a launch must report the error.
  test::writeFile(dir / "plain-executable", "not a program either");
  std::filesystem::permissions(dir / "plain-executable", std::filesystem::perms::owner_all);
  struct Case {
    ChildProcess::Options options;
    std::string reason;
  };
  // In the third case the program exists and the working folder does not, so the same reason as in
  // the first case comes from a different step.
  const Case cases[] = {
      {{dir / "missing", {}, {}, {}, {}}, "No such file or directory"},
      {{dir / "plain", {}, {}, {}, {}}, "Permission denied"},
      {{"/bin/true", {}, {}, dir / "missing-folder", {}}, "No such file or directory"},
      {{dir / "plain-executable", {}, {}, {}, {}}, "Exec format error"},
  };
  for (const auto& c : cases) {
    try {
      ChildProcess::launch(c.options, nullptr, nullptr);
      ADD_FAILURE() << c.options.executable << " was launched";
    } catch (const ChildProcess::LaunchError& error) {
      EXPECT_EQ(std::string(error.what()), c.reason);
    }
  }
}

TEST(ChildProcess, TheProgramStartsOnlyOnceBeforeStartHasRecordedItsPidAndStartTime) {
  test::TempDir dir;
  const auto marker = dir / "started";
  // The marker is written first, then exec replaces the shell with sleep under the same pid. The
  // file thus tells when the program began, and the pid can be compared afterwards.
  const auto program = test::makeScript(dir.path(), "program", ": > \"$1\"; exec sleep 30");
  std::optional<std::pair<pid_t, std::uint64_t>> recorded;
  std::string executableWhileRecording;
  bool startedBeforeTheRecord = true;
  // The last argument runs while the pid already exists but still belongs to the launcher, so the
  // program has not yet had a chance to write the marker.
  auto child = ChildProcess::launch({program, {marker.string()}, {}, {}, {}}, nullptr, nullptr,
                                    [&](const std::shared_ptr<ChildProcess>& launched) {
                                      recorded = {launched->pid(), launched->startTime()};
                                      executableWhileRecording =
                                          ProcessInfo::executablePath(launched->pid());
                                      startedBeforeTheRecord = std::filesystem::exists(marker);
                                    });
  ASSERT_TRUE(recorded);
  EXPECT_FALSE(startedBeforeTheRecord);
  EXPECT_EQ(executableWhileRecording,
            std::filesystem::canonical(*ChildProcess::launcherPath()).string());
  // The program runs, and runs under the pid and start time that were recorded.
  EXPECT_TRUE(test::waitUntil([&] {
    // Both conditions are needed: between the marker and the exec, the pid still runs the shell.
    return std::filesystem::exists(marker) &&
           std::filesystem::path(ProcessInfo::executablePath(child->pid())).filename() == "sleep";
  }));
  EXPECT_EQ(recorded->first, child->pid());
  EXPECT_TRUE(ProcessInfo::isSameProcess(recorded->first, recorded->second));
  child->sendSignal(SIGKILL);
  child->waitForExit();
}

TEST(ChildProcess, NothingStartsWhenBeforeStartFails) {
  test::TempDir dir;
  const auto marker = dir / "started";
  const auto program = test::makeScript(dir.path(), "program", ": > \"$1\"");
  // A failed launch returns no child, so the pid and start time have to be saved from inside the
  // hook.
  std::optional<std::pair<pid_t, std::uint64_t>> recorded;
  bool exitHandlerCalled = false;
  EXPECT_THROW(
      ChildProcess::launch(
          {program, {marker.string()}, {}, {}, {}}, nullptr, [&](int) { exitHandlerCalled = true; },
          [&](const std::shared_ptr<ChildProcess>& launched) {
            recorded = {launched->pid(), launched->startTime()};
            throw std::runtime_error("the pid file is out of reach");
          }),
      std::runtime_error);
  ASSERT_TRUE(recorded);
  // The launcher has been reaped: nothing can start under its pid any more.
  EXPECT_FALSE(ProcessInfo::isSameProcess(recorded->first, recorded->second));
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The launcher did run and end, but the program never started, so no exit is reported.
  EXPECT_FALSE(exitHandlerCalled);
}

TEST(ChildProcess, RecordsTheStartTimeAndSignalsNothingAfterTheReaping) {
  auto child = ChildProcess::launch({"/bin/sleep", {"30"}, {}, {}, {}}, nullptr, nullptr);
  EXPECT_TRUE(ProcessInfo::isSameProcess(child->pid(), child->startTime()));
  child->sendSignal(SIGKILL);
  child->waitForExit();
  EXPECT_EQ(child->exitStatus(), SIGKILL);
  // An ended process keeps its pid until it is reaped, so this shows that waitForExit did the
  // reaping.
  EXPECT_FALSE(ProcessInfo::exists(child->pid()));
  child->sendSignal(SIGKILL);  // the pid may belong to someone else by now: nothing is sent
}

TEST(ChildProcess, AnExitHandlerMayWaitForItsOwnChild) {
  std::shared_ptr<ChildProcess> child;
  std::mutex mutex;
  std::optional<bool> reapedSeenFromHandler;
  // Held across the launch because /bin/true may end before the assignment to child is done. The
  // handler blocks on the mutex until then and so never uses a null pointer.
  std::unique_lock lock(mutex);
  child = ChildProcess::launch({"/bin/true", {}, {}, {}, {}}, nullptr, [&](int) {
    std::lock_guard inner(mutex);
    // Called from the handler, the wait must not wait for that handler to return, or it would run
    // into its deadline and give false.
    reapedSeenFromHandler = child->waitForExit(std::chrono::steady_clock::now() + 10s);
  });
  lock.unlock();
  ASSERT_TRUE(child->waitForExit(std::chrono::steady_clock::now() + 10s));
  std::lock_guard after(mutex);
  EXPECT_EQ(reapedSeenFromHandler, true);
}

}  // namespace
}  // namespace lh
