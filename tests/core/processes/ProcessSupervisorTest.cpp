/*
 * Checks which processes ProcessSupervisor ends, and what becomes of its pid file, using real
 * sleep processes. The reaping tests write a pid file by hand into a temporary folder, give it to
 * a supervisor of their own and call reapOrphans, so the shared pid file is not involved. A record
 * there is keyed by the child's pid and identifies both the child and the app that launched it by
 * start time as well as pid. The last test uses the shared supervisor, where ManagedProcess and
 * ProcessRunner list their children, and ends them with shutdownAll.
 */
#include "core/processes/ProcessSupervisor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/processes/ChildProcess.h"
#include "core/processes/ManagedProcess.h"
#include "core/processes/ProcessInfo.h"
#include "core/processes/ProcessRunner.h"
#include "tests/core/processes/Scripts.h"

namespace lh {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Sixty seconds outlast every wait in these tests, so an early end means that a signal arrived.
std::shared_ptr<ChildProcess> sleeper() {
  return ChildProcess::launch({"/bin/sleep", {"60"}, {}, {}, {}}, nullptr, nullptr);
}

// A process that has come and gone: the launching app of a left-over helper.
std::pair<pid_t, std::uint64_t> goneProcess() {
  auto child = ChildProcess::launch({"/bin/true", {}, {}, {}, {}}, nullptr, nullptr);
  // Once this wait is over, the pid and start time together name no running process, even if the
  // pid is later given to another one.
  child->waitForExit();
  return {child->pid(), child->startTime()};
}

// Builds the value of one pid file member; the child's pid is not in it, since it serves as the
// member's key. With the app pair from goneProcess the record describes a left-over that may be
// ended.
Json record(const ChildProcess& child, pid_t appPid, std::uint64_t appStartTime) {
  return {{"path", "/bin/sleep"},
          {"startTime", child.startTime()},
          {"bootId", ProcessInfo::bootId()},
          {"appPid", appPid},
          {"appStartTime", appStartTime}};
}

// Returns false when the child is still running after the given time.
bool endedWithin(ChildProcess& child, std::chrono::milliseconds time) {
  return child.waitForExit(std::chrono::steady_clock::now() + time);
}

TEST(ProcessSupervisor, ReapsOnlyLeftOversWhoseAppIsGone) {
  test::TempDir dir;
  ProcessSupervisor supervisor(dir / "helper-pids.json");
  const auto deadAppProcess = goneProcess();
  const pid_t deadApp = deadAppProcess.first;
  const std::uint64_t deadAppStart = deadAppProcess.second;
  // Paired with this process's pid, it describes a launching app that is still alive.
  const auto ownStart = *ProcessInfo::startTime(::getpid());

  struct Case {
    const char* name;
    // A function rather than a value, because the record needs the start time of a child that is
    // launched only when the case runs.
    std::function<Json(const ChildProcess&)> member;
    std::string namePrefix;
    bool reaped;
  };
  // Each refused case spoils one condition of the first, accepted record. A start time one higher
  // than the real one stands for a reused pid, and another boot id makes the pid and start time
  // meaningless. The prefix "+" yields a key such as "+1234", which must still be read as pid
  // 1234.
  const Case cases[] = {
      {"a left-over of a dead app", [&](auto& c) { return record(c, deadApp, deadAppStart); }, "",
       true},
      {"named with a plus sign", [&](auto& c) { return record(c, deadApp, deadAppStart); }, "+",
       true},
      {"the launching app still runs", [&](auto& c) { return record(c, ::getpid(), ownStart); }, "",
       false},
      {"the pid was reused (another start time)",
       [&](auto& c) {
         auto member = record(c, deadApp, deadAppStart);
         member["startTime"] = c.startTime() + 1;
         return member;
       },
       "", false},
      {"recorded in another boot",
       [&](auto& c) {
         auto member = record(c, deadApp, deadAppStart);
         member["bootId"] = "another-boot";
         return member;
       },
       "", false},
      {"the old form: a path without start time", [](auto&) { return Json("/bin/sleep"); }, "",
       false},
      {"an empty recorded path",
       [&](auto& c) {
         auto member = record(c, deadApp, deadAppStart);
         member["path"] = "";
         return member;
       },
       "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = sleeper();
    // Written anew for every case, since reapOrphans removes the file each time.
    test::writeFile(supervisor.pidFileURL(),
                    Json{{c.namePrefix + std::to_string(child->pid()), c.member(*child)}}.dump());
    supervisor.reapOrphans();
    // A child that should be ended has five seconds and the wait returns as soon as it exits,
    // while one that should survive must outlast the full 400 ms.
    EXPECT_EQ(endedWithin(*child, c.reaped ? 5000ms : 400ms), c.reaped);
    if (c.reaped) {
      EXPECT_EQ(child->exitStatus(), SIGTERM);
    }
    // The file goes even when its only member was passed over, so a readable file is used up by
    // one call.
    EXPECT_FALSE(std::filesystem::exists(supervisor.pidFileURL()));
    // Ends the children that the case was meant to spare before the next one is launched.
    child->sendSignal(SIGKILL);
    child->waitForExit();
  }
}

TEST(ProcessSupervisor, LeavesAFileThatIsNoPidFileAlone) {
  test::TempDir dir;
  ProcessSupervisor supervisor(dir / "helper-pids.json");
  supervisor.reapOrphans();  // no file: nothing happens
  EXPECT_FALSE(std::filesystem::exists(supervisor.pidFileURL()));

  auto child = sleeper();
  const auto [deadApp, deadAppStart] = goneProcess();
  // On its own this record would get the child ended, so the child's survival below shows that the
  // whole file was refused.
  auto valid = record(*child, deadApp, deadAppStart);
  auto missingStart = valid;
  missingStart.erase("startTime");
  const std::string pid = std::to_string(child->pid());
  // Each text breaks the expected form: an array instead of an object, a number as a member, a
  // record without its start time, a valid record beside a bad one, JSON cut off after 20
  // characters, and no text. A member that is a bare path string is different: it is skipped, and
  // the file is still removed.
  const std::string contents[] = {
      "[" + pid + "]",
      Json{{pid, 42}}.dump(),
      Json{{pid, missingStart}}.dump(),
      Json{{pid, valid}, {"1", 7}}.dump(),  // one bad member spoils the whole file
      Json{{pid, valid}}.dump().substr(0, 20),
      "",
  };
  for (const auto& text : contents) {
    SCOPED_TRACE(text);
    test::writeFile(supervisor.pidFileURL(), text);
    supervisor.reapOrphans();
    EXPECT_EQ(test::readFile(supervisor.pidFileURL()), text);
  }
  // One check covers all the texts, because the same child was named by each of them that was
  // complete enough to hold a pid.
  EXPECT_TRUE(child->isRunning());
  child->sendSignal(SIGKILL);
}

TEST(ProcessSupervisor, SkipsPidsThatCannotBeLeftOvers) {
  test::TempDir dir;
  ProcessSupervisor supervisor(dir / "helper-pids.json");
  const auto [deadApp, deadAppStart] = goneProcess();
  Json members = Json::object();
  // "" and "word" are no numbers, and 99999999999 does not fit a 32-bit pid. The rest would be
  // dangerous to signal: kill() takes 0 as the caller's own process group and -5 as group 5, and
  // pid 1 is the init process.
  for (const char* name : {"", "0", "1", "-5", "word", "99999999999"}) {
    members[name] = {{"path", "/bin/sleep"},
                     {"startTime", 1},
                     {"bootId", ProcessInfo::bootId()},
                     {"appPid", deadApp},
                     {"appStartTime", deadAppStart}};
  }
  // The start time and boot id are true and the recorded app is gone, so none of those checks
  // rules this member out.
  members[std::to_string(::getpid())] = {{"path", "/x"},
                                         {"startTime", *ProcessInfo::startTime(::getpid())},
                                         {"bootId", ProcessInfo::bootId()},
                                         {"appPid", deadApp},
                                         {"appStartTime", deadAppStart}};
  test::writeFile(supervisor.pidFileURL(), members.dump());
  supervisor.reapOrphans();  // would end this very test if it took its own pid
  // Members with unusable keys do not make the file malformed, so it is removed like any other
  // that was read.
  EXPECT_FALSE(std::filesystem::exists(supervisor.pidFileURL()));
}

TEST(ProcessSupervisor, PidFileListsTheRunningChildrenAndShutdownEndsThem) {
  test::TempDir dir;
  auto& supervisor = ProcessSupervisor::shared();
  ManagedProcess::Spec spec;
  spec.name = "helper";
  spec.executable = test::makeScript(dir.path(), "server", "exec sleep 60");
  auto helper = ManagedProcess::create(spec);
  helper->start();

  const auto oneShotScript = test::makeScript(dir.path(), "job", "echo $$; exec sleep 60");
  std::mutex mutex;
  std::optional<pid_t> oneShotPid;
  std::optional<ProcessRunner::Result> result;
  // run blocks until its child ends, so it needs a thread of its own while the test looks at the
  // pid file.
  std::thread oneShot([&] {
    auto ran =
        ProcessRunner::run(oneShotScript, {}, std::nullopt, {}, [&](const std::string& line, bool) {
          std::lock_guard lock(mutex);
          oneShotPid = std::stoi(line);
        });
    std::lock_guard lock(mutex);
    result = ran;
  });
  // A failed assertion returns early: end the children and join the thread even then.
  struct EndChildren {
    ProcessSupervisor& supervisor;
    std::thread& thread;
    // Declared after the thread, so it is destroyed first; destroying a std::thread that is still
    // joinable would terminate the program. The shutdown must precede the join, since the thread
    // returns only when its child has ended. After the normal join below it does nothing.
    ~EndChildren() {
      if (!thread.joinable()) return;
      supervisor.shutdownAll();
      thread.join();
    }
  } endChildren{supervisor, oneShot};

  // The child may print before the runner has registered it, so wait for the pid file too.
  ASSERT_TRUE(test::waitUntil([&] {
    {
      std::lock_guard lock(mutex);
      if (!oneShotPid) return false;
    }
    try {
      // With exceptions turned off, a half-written file parses to a discarded value, which is no
      // object, and the wait goes on. A file that cannot be read is caught below.
      const auto listed = Json::parse(test::readFile(supervisor.pidFileURL()), nullptr, false);
      return listed.is_object() && listed.size() == 2;
    } catch (const std::exception&) {
      return false;  // not written yet
    }
  }));

  const auto members = Json::parse(test::readFile(supervisor.pidFileURL()));
  EXPECT_EQ(members.size(), 2u);
  const auto helperPid = std::to_string(*helper->pid());
  ASSERT_TRUE(members.contains(helperPid));
  EXPECT_EQ(members[helperPid]["path"], spec.executable.string());
  EXPECT_EQ(members[helperPid]["appPid"], ::getpid());
  ASSERT_TRUE(members.contains(std::to_string(*oneShotPid)));
  EXPECT_EQ(members[std::to_string(*oneShotPid)]["path"], oneShotScript.string());

  // Ends both kinds of children. The one-shot's run then returns, which lets the join finish and
  // makes the result readable without the lock.
  supervisor.shutdownAll();
  oneShot.join();
  EXPECT_EQ(helper->state(), ManagedProcess::State::stopped());
  EXPECT_EQ(result->exitCode, SIGTERM);
  // A shutdown removes the file, whereas the end of a single run leaves it in place with an empty
  // object.
  EXPECT_FALSE(std::filesystem::exists(supervisor.pidFileURL()));
}

}  // namespace
}  // namespace lh
