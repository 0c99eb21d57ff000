#include "core/processes/ProcessSupervisor.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <variant>

#include "core/processes/ChildProcess.h"
#include "core/processes/ManagedProcess.h"
#include "core/processes/ProcessInfo.h"
#include "core/storage/AppFolders.h"
#include "core/storage/AtomicFile.h"
#include "core/storage/FileError.h"
#include "core/storage/Log.h"

namespace lh {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double shutdownGrace = 2;
constexpr auto oneShotGrace = 200ms;
constexpr auto orphanGrace = 300ms;
constexpr std::uintmax_t pidFileLimit = 1024 * 1024;

sigset_t quitSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

// One member of the pid file: the old form holds only the executable's path.
struct Recorded {
  std::string path;
  std::optional<std::uint64_t> startTime;
  std::string bootId;
  pid_t appPid = 0;
  std::uint64_t appStartTime = 0;
};

std::optional<Recorded> parseMember(const nlohmann::json& value) {
  if (value.is_string()) return Recorded{value.get<std::string>(), std::nullopt, "", 0, 0};
  if (!value.is_object()) return std::nullopt;
  const auto path = value.find("path");
  const auto startTime = value.find("startTime");
  const auto bootId = value.find("bootId");
  const auto appPid = value.find("appPid");
  const auto appStartTime = value.find("appStartTime");
  if (path == value.end() || !path->is_string() || startTime == value.end() ||
      !startTime->is_number_unsigned() || bootId == value.end() || !bootId->is_string() ||
      appPid == value.end() || !appPid->is_number_integer() || appStartTime == value.end() ||
      !appStartTime->is_number_unsigned()) {
    return std::nullopt;
  }
  const auto appPidValue = appPid->get<std::int64_t>();
  if (appPidValue < 0 || appPidValue > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return Recorded{path->get<std::string>(), startTime->get<std::uint64_t>(),
                  bootId->get<std::string>(), static_cast<pid_t>(appPidValue),
                  appStartTime->get<std::uint64_t>()};
}

// A 32-bit signed decimal number: an optional "+" or "-", then digits only, no overflow.
std::optional<std::int32_t> parsePid(const std::string& name) {
  std::string_view digits(name);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<std::string> readPidFile(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return std::nullopt;
  if (size > pidFileLimit) return "";  // no pid file is that large: read it as damaged
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int signalPidfd(int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// Ends a process that is not our child, identified by pid and start time: SIGTERM, up to
// 300 ms for it to end, then SIGKILL. Through a pidfd the signals cannot reach a later process
// that reuses the pid; without one, the identity is checked again right before each signal.
void endOrphan(pid_t pid, std::uint64_t startTime) {
  const int pidfd = ProcessInfo::openPidfd(pid);
  if (pidfd >= 0) {
    if (ProcessInfo::isSameProcess(pid, startTime) && signalPidfd(pidfd, SIGTERM) == 0) {
      pollfd ended{pidfd, POLLIN, 0};
      if (::poll(&ended, 1, static_cast<int>(orphanGrace.count())) == 0) {
        signalPidfd(pidfd, SIGKILL);
      }
    }
    ::close(pidfd);
    return;
  }
  if (!ProcessInfo::isSameProcess(pid, startTime)) return;
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + orphanGrace;
  while (Clock::now() < deadline && ProcessInfo::isSameProcess(pid, startTime)) {
    std::this_thread::sleep_for(10ms);
  }
  if (ProcessInfo::isSameProcess(pid, startTime)) ::kill(pid, SIGKILL);
}

}  // namespace

ProcessSupervisor& ProcessSupervisor::shared() {
  // Never destroyed: detached watcher threads may still call in while the process exits.
  static ProcessSupervisor* instance =
      new ProcessSupervisor(AppFolders::supportFolder() / "helper-pids.json");
  return *instance;
}

ProcessSupervisor::ProcessSupervisor(std::filesystem::path pidFile)
    : pidFileURL_(std::move(pidFile)),
      appPid_(::getpid()),
      appStartTime_(ProcessInfo::startTime(::getpid()).value_or(0)),
      bootId_(ProcessInfo::bootId()) {
  std::error_code ignored;  // a missing folder only means the pid file cannot be written
  std::filesystem::create_directories(pidFileURL_.parent_path(), ignored);
}

void ProcessSupervisor::blockQuitSignals() {
  const sigset_t signals = quitSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void ProcessSupervisor::registerManaged(std::shared_ptr<ManagedProcess> process) {
  std::lock_guard lock(lock_);
  managed_[process.get()] = std::move(process);
}

void ProcessSupervisor::unregisterManaged(const ManagedProcess& process) {
  std::lock_guard lock(lock_);
  managed_.erase(&process);
}

void ProcessSupervisor::registerOneShot(std::shared_ptr<ChildProcess> child,
                                        std::filesystem::path executable) {
  {
    std::lock_guard lock(lock_);
    const pid_t pid = child->pid();
    oneShots_[pid] = OneShot{std::move(child), executable.string()};
  }
  writePidFile();
}

void ProcessSupervisor::unregisterOneShot(pid_t pid) {
  {
    // The file is rewritten before anyone learns of the removal, so shutdownAll never deletes
    // it ahead of this write.
    std::lock_guard writing(pidFileWrite_);
    {
      std::lock_guard lock(lock_);
      oneShots_.erase(pid);
    }
    writePidFileLocked();
  }
  oneShotEnded_.notify_all();
}

std::vector<std::shared_ptr<ManagedProcess>> ProcessSupervisor::managedProcesses() const {
  std::lock_guard lock(lock_);
  std::vector<std::shared_ptr<ManagedProcess>> processes;
  for (const auto& [key, process] : managed_) processes.push_back(process);
  return processes;
}

void ProcessSupervisor::writePidFile() {
  std::lock_guard writing(pidFileWrite_);
  writePidFileLocked();
}

void ProcessSupervisor::writePidFileLocked() {
  nlohmann::json map = nlohmann::json::object();
  auto record = [&](pid_t pid, std::uint64_t startTime, const std::string& path) {
    map[std::to_string(pid)] = {{"path", path},
                                {"startTime", startTime},
                                {"bootId", bootId_},
                                {"appPid", appPid_},
                                {"appStartTime", appStartTime_}};
  };
  {
    std::lock_guard lock(lock_);
    for (const auto& [key, process] : managed_) {
      if (const auto child = process->childRecord()) {
        record(child->pid, child->startTime, process->spec().executable.string());
      }
    }
    for (const auto& [pid, oneShot] : oneShots_) {
      record(pid, oneShot.child->startTime(), oneShot.path);
    }
  }
  // Failures are ignored: the pid file only helps the next launch clean up after a crash.
  try {
    AtomicFile::write(pidFileURL_, map.dump());
  } catch (const FileError&) {
  }
}

void ProcessSupervisor::shutdownAll() {
  for (const auto& process : managedProcesses()) process->stop(shutdownGrace);

  std::vector<std::shared_ptr<ChildProcess>> children;
  {
    std::lock_guard lock(lock_);
    for (const auto& [pid, oneShot] : oneShots_) children.push_back(oneShot.child);
  }
  for (const auto& child : children) child->sendSignal(SIGTERM);
  const auto deadline = Clock::now() + oneShotGrace;
  for (const auto& child : children) {
    if (!child->waitForExit(deadline)) child->sendSignal(SIGKILL);
  }
  for (const auto& child : children) child->waitForExit(Clock::now() + 5s);
  {
    // Each runner unregisters its child, and so rewrites the pid file, right after the child's
    // end: wait for that before the file goes, or it would come back.
    std::unique_lock lock(lock_);
    oneShotEnded_.wait_for(lock, 5s, [&] {
      return std::none_of(children.begin(), children.end(),
                          [&](const auto& child) { return oneShots_.contains(child->pid()); });
    });
  }

  std::lock_guard writing(pidFileWrite_);
  std::error_code ignored;  // nothing to do about a pid file that cannot be deleted
  std::filesystem::remove(pidFileURL_, ignored);
}

void ProcessSupervisor::reapOrphans() {
  const auto text = readPidFile(pidFileURL_);
  if (!text) return;
  const auto document = nlohmann::json::parse(*text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return;
  std::vector<std::pair<std::string, Recorded>> members;
  for (const auto& [name, value] : document.items()) {
    auto recorded = parseMember(value);
    if (!recorded) return;  // not a pid file of ours: leave it as it is
    members.emplace_back(name, std::move(*recorded));
  }

  for (const auto& [name, recorded] : members) {
    const auto pid = parsePid(name);
    if (!pid || *pid < 2 || *pid == appPid_) continue;
    if (!ProcessInfo::exists(*pid) || recorded.path.empty()) continue;
    if (!recorded.startTime) {
      // A record without a start time cannot tell our helper from a later process that got
      // the same pid.
      Log::process().notice("not reaping pid {}: its record has no start time", *pid);
      continue;
    }
    if (recorded.bootId != bootId_ || !ProcessInfo::isSameProcess(*pid, *recorded.startTime)) {
      continue;  // the pid now belongs to another process
    }
    if (recorded.appPid > 0 && ProcessInfo::isSameProcess(recorded.appPid, recorded.appStartTime)) {
      continue;  // the copy of the app that launched it still runs and owns it
    }
    Log::process().error("reaping orphaned helper pid {} ({})", *pid,
                         ProcessInfo::executablePath(*pid));
    endOrphan(*pid, *recorded.startTime);
  }
  std::error_code ignored;
  std::filesystem::remove(pidFileURL_, ignored);
}

void ProcessSupervisor::installSignalHandlers(QuitRequested quitRequested) {
  {
    std::lock_guard lock(lock_);
    if (installedSignalHandlers_) return;
    installedSignalHandlers_ = true;
  }
  const sigset_t signals = quitSignals();
  // Normally blocked since the start of main; blocking here too keeps this thread and the ones
  // it starts from taking them with the default action.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int fd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  if (fd < 0) {
    Log::process().error("cannot watch quit signals: {}", std::strerror(errno));
    return;
  }
  std::thread([fd, quitRequested = std::move(quitRequested)] {
    bool requested = false;
    for (;;) {
      signalfd_siginfo info{};
      const ssize_t count = ::read(fd, &info, sizeof info);
      if (count != static_cast<ssize_t>(sizeof info)) {
        if (count < 0 && errno == EINTR) continue;
        break;
      }
      const int signal = static_cast<int>(info.ssi_signo);
      Log::process().notice("received signal {}", signal);
      if (!requested && quitRequested) quitRequested(signal);
      requested = true;
    }
    ::close(fd);
  }).detach();
}

}  // namespace lh
