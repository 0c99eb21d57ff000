/*
 * Runs real /bin/sh scripts through ProcessRunner::run and checks the exit code and texts it
 * returns, the lines its handler receives, and the pid file of the shared ProcessSupervisor. Most
 * tests go through runScript, which gathers lines and result in a Run. The cancelling tests call
 * run themselves, because their handler requests the stop once the script has printed a line and
 * is therefore known to be running. Two tests expect the shared pid file to read "{}" afterwards,
 * which holds only while no other child of this process is listed.
 */
#include "core/processes/ProcessRunner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/processes/ProcessInfo.h"
#include "core/processes/ProcessSupervisor.h"
#include "core/storage/UserFacingError.h"
#include "tests/core/processes/Scripts.h"

namespace lh {
namespace {

using Line = std::pair<std::string, bool>;

// Runs a script and keeps every line the handler saw.
struct Run {
  ProcessRunner::Result result;
  std::vector<Line> lines;
};

Run runScript(const std::string& body, const std::map<std::string, std::string>& environment = {},
              std::stop_token stop = {}) {
  // The folder outlives the call to run, so the script file exists for as long as the child may
  // read it.
  test::TempDir dir;
  Run run;
  std::mutex mutex;
  run.result = ProcessRunner::run(
      test::makeScript(dir.path(), "job", body), {}, std::nullopt, environment,
      [&](const std::string& line, bool isStderr) {
        // Serialises the appends of both streams; the vector is read without the lock only after
        // run has returned.
        std::lock_guard lock(mutex);
        run.lines.emplace_back(line, isStderr);
      },
      stop);
  return run;
}

TEST(ProcessRunner, CollectsLinesAndTexts) {
  struct Case {
    const char* name;
    std::string script;
    int exitCode;
    std::string stdout;
    std::string stderr;
    std::vector<Line> lines;
  };
  // The texts are built from cleaned lines, not raw bytes. "10%\r50%\r100%\n" becomes three lines,
  // with each carriage return turned into a newline in the text, and blank lines vanish from both
  // the text and the handler's lines. An unended "rest" stays in the text but never reaches the
  // handler. The byte \351 alone is not valid UTF-8 and becomes U+FFFD. With empty standard input,
  // read meets end of file at once and returns 1.
  const Case cases[] = {
      {"three lines",
       "echo one; echo two; echo three",
       0,
       "one\ntwo\nthree\n",
       "",
       {{"one", false}, {"two", false}, {"three", false}}},
      {"an unended last line", "printf 'done\\nrest'", 0, "done\nrest", "", {{"done", false}}},
      {"carriage-return progress",
       "printf '10%%\\r50%%\\r100%%\\n'",
       0,
       "10%\n50%\n100%\n",
       "",
       {{"10%", false}, {"50%", false}, {"100%", false}}},
      {"CR LF and blank lines",
       "printf 'a\\r\\nb\\n\\nc\\n'",
       0,
       "a\nb\nc\n",
       "",
       {{"a", false}, {"b", false}, {"c", false}}},
      {"a failure on standard error",
       "echo 'bad input' >&2; exit 2",
       2,
       "",
       "bad input\n",
       {{"bad input", true}}},
      {"invalid UTF-8 repaired",
       "printf 'caf\\351\\n'",
       0,
       "caf\uFFFD\n",
       "",
       {{"caf\uFFFD", false}}},
      {"standard input is empty",
       "read x; echo \"read $?\"",
       0,
       "read 1\n",
       "",
       {{"read 1", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = runScript(c.script);
    EXPECT_EQ(run.result, (ProcessRunner::Result{c.exitCode, c.stdout, c.stderr}));
    EXPECT_EQ(run.lines, c.lines);
  }
}

TEST(ProcessRunner, EnvironmentEntriesReplaceInheritedOnes) {
  // The script still works with this useless PATH because echo is built into the shell and /bin/sh
  // is named by its full path.
  const auto run = runScript("echo \"$PATH\"", {{"PATH", "/only/here"}});
  EXPECT_EQ(run.result.stdout, "/only/here\n");
  // The replacement applies to the child only; this process keeps its own PATH.
  EXPECT_NE(std::string(std::getenv("PATH")), "/only/here");
}

TEST(ProcessRunner, AMissingProgramCannotBeLaunched) {
  try {
    // The title names just the last part of the path, and the message is the system's text for
    // ENOENT.
    ProcessRunner::run("/nonexistent/pmtiles", {});
    FAIL() << "launched";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.title(), "pmtiles could not be launched");
    EXPECT_EQ(error.message(), "No such file or directory");
    EXPECT_EQ(error.recovery(), std::nullopt);
  }
  // It was listed before the exec failed, and is no longer.
  EXPECT_EQ(test::readFile(ProcessSupervisor::shared().pidFileURL()), "{}");
}

TEST(ProcessRunner, CancellingEndsTheChildAndTheRunReturnsItsSignal) {
  struct Case {
    const char* name;
    std::string script;
    int exitCode;
  };
  // A child ended by a signal reports the signal's number as its exit code. In the first script
  // exec turns the shell into sleep, so SIGTERM ends it directly. In the second the trap is set
  // before "started" is printed, so the signal cannot arrive while it would still work.
  const Case cases[] = {
      {"stops on SIGTERM", "echo started; exec sleep 60", SIGTERM},
      {"ignores SIGTERM: killed 2 s later",
       "trap '' TERM; echo started; while :; do sleep 0.05; done", SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::stop_source stop;
    const auto result = ProcessRunner::run(
        test::makeScript(dir.path(), "job", c.script), {}, std::nullopt, {},
        [&](const std::string& line, bool) {
          if (line == "started") stop.request_stop();
        },
        stop.get_token());
    EXPECT_EQ(result.exitCode, c.exitCode);
  }
}

TEST(ProcessRunner, CancellingAlsoEndsWhatTheChildStarted) {
  // yt-dlp starts ffmpeg for merges and conversions: a cancelled run must not leave it running.
  test::TempDir dir;
  const auto pidFile = dir / "grandchild.pid";
  std::stop_source stop;
  // The grandchild's pid is written before "started" is printed, so the file is complete when the
  // stop is requested. The final wait keeps the shell alive until then.
  ProcessRunner::run(
      test::makeScript(dir.path(), "job",
                       "sleep 60 & echo $! > '" + pidFile.string() + "'; echo started; wait"),
      {}, std::nullopt, {},
      [&](const std::string& line, bool) {
        if (line == "started") stop.request_stop();
      },
      stop.get_token());
  const pid_t grandchild = std::stoi(test::readFile(pidFile));
  // Signal 0 only tests whether the pid exists. A dead process that has not been reaped still
  // counts as existing, hence the polling instead of a single check.
  EXPECT_TRUE(test::waitUntil([&] { return ::kill(grandchild, 0) != 0; }));
}

TEST(ProcessRunner, ACancelBeforeTheLaunchEndsTheChildAsSoonAsItExists) {
  std::stop_source stop;
  stop.request_stop();
  // The child is launched even though the stop came first, and the run returns normally with
  // SIGTERM. If the early stop were lost, sleep would finish after a minute with exit code 0.
  const auto run = runScript("echo started; exec sleep 60", {}, stop.get_token());
  EXPECT_EQ(run.result.exitCode, SIGTERM);
}

TEST(ProcessRunner, ThePidFileListsTheChildWhileItRuns) {
  test::TempDir dir;
  // The shell prints its own pid, and exec keeps that pid, so the printed line is the key to look
  // for in the pid file while the child is alive.
  const auto script = test::makeScript(dir.path(), "job", "echo $$; read never; exec sleep 60");
  const auto pidFile = ProcessSupervisor::shared().pidFileURL();
  std::stop_source stop;
  std::string listed;
  ProcessRunner::run(
      script, {}, std::nullopt, {},
      [&](const std::string& line, bool) {
        const auto members = nlohmann::json::parse(test::readFile(pidFile));
        if (members.contains(line)) listed = members[line]["path"];
        // Requested whether or not the pid was listed, so a missing entry leaves "listed" empty
        // and fails the comparison below instead of waiting for sleep to finish.
        stop.request_stop();
      },
      stop.get_token());
  EXPECT_EQ(listed, script.string());
  EXPECT_EQ(test::readFile(pidFile), "{}");
}

}  // namespace
}  // namespace lh
