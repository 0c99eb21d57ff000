/*
 * Runs a helper as a child process and turns what happens to it into states that observers hear
 * about. `start` launches the child, or joins one still starting, and polls it until it is
 * healthy; output and exit notices arrive through callbacks, and an exit nobody asked for can lead
 * to a delayed restart that calls `start` again. `intentionalStop_` separates a requested exit
 * from a crash: `stop` sets it before signalling and `start` clears it. Comparing `process_` with
 * the child at hand keeps late news of an old child from disturbing a newer one.
 */
#include "core/processes/ManagedProcess.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "core/processes/ChildProcess.h"
#include "core/processes/LineSplitter.h"
#include "core/processes/ListenPort.h"
#include "core/processes/MachO.h"
#include "core/processes/ProcessInfo.h"
#include "core/processes/ProcessSupervisor.h"
#include "core/storage/Error.h"
#include "core/storage/Log.h"
#include "core/storage/UserFacingError.h"
#include "core/text/Unicode.h"
#include "core/text/Utf8.h"

namespace lh {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t maximumOutputLines = 200;
constexpr auto healthPollInterval = 400ms;
constexpr auto restartWindow = 60s;
constexpr double startupTimeoutGrace = 3;

Clock::time_point deadlineAfter(double seconds) {
  // The cast is needed because the clock counts whole ticks while the settings are fractional
  // seconds. A negative value counts as zero, a deadline that has already come.
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(std::max(seconds, 0.0)));
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

bool echoOutputToLog() {
  const char* value = std::getenv("LARKSPURHOLD_LOG");
  return value && std::string_view(value) == "1";
}

}  // namespace

// A pending automatic restart: the thread that waits for it wakes early when it is cancelled.
struct ManagedProcess::RestartTimer {
  std::mutex mutex;
  std::condition_variable wake;
  bool cancelled = false;

  void cancel() {
    {
      // Set under the mutex so that the change cannot fall between the waiter's look at the flag
      // and its going to sleep, where the notification would be lost.
      std::lock_guard lock(mutex);
      cancelled = true;
    }
    wake.notify_all();
  }
  // True when the delay passed without a cancel.
  bool waitFor(std::chrono::seconds delay) {
    std::unique_lock lock(mutex);
    // `wait_for` returns the flag's final value, so a cancel made before the wait began also gives
    // false, and a spurious wake-up just goes on waiting.
    return !wake.wait_for(lock, delay, [this] { return cancelled; });
  }
};

std::string ManagedProcess::State::description() const {
  switch (kind_) {
    case Kind::crashed:
      return "Crashed (exit " + std::to_string(exitCode_) + ")";
    case Kind::failed:
      return "Failed: " + reason_;
    case Kind::stopped:
      return "Stopped";
    case Kind::starting:
      return "Starting\u2026";
    case Kind::running:
      return "Running";
  }
  return "";
}

std::shared_ptr<ManagedProcess> ManagedProcess::create(Spec spec) {
  // The constructor is private, which rules out `make_shared`. Shared ownership is required,
  // because `launch` and `scheduleRestart` take shared and weak references to this object.
  return std::shared_ptr<ManagedProcess>(new ManagedProcess(std::move(spec)));
}

ManagedProcess::ManagedProcess(Spec spec) : spec_(std::move(spec)) {}

ManagedProcess::~ManagedProcess() {
  // The waiting thread holds this object only weakly, so destruction can come in mid-delay; the
  // cancel lets that thread end now instead of sleeping on.
  if (pendingRestart_) pendingRestart_->cancel();
}

ManagedProcess::State ManagedProcess::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::optional<pid_t> ManagedProcess::pid() const {
  std::lock_guard lock(mutex_);
  if (!process_) return std::nullopt;
  return process_->pid();
}

std::optional<std::uint16_t> ManagedProcess::port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

std::optional<ManagedProcess::ChildRecord> ManagedProcess::childRecord() const {
  std::lock_guard lock(mutex_);
  if (!process_) return std::nullopt;
  return ChildRecord{process_->pid(), process_->startTime()};
}

std::string ManagedProcess::recentOutput() const { return lastLines(maximumOutputLines); }

std::string ManagedProcess::lastLines(std::size_t count) const {
  std::lock_guard lock(mutex_);
  // With 200 lines kept and `count` 5 the copy starts at 195; with fewer lines than asked for it
  // starts at 0, which also avoids an unsigned underflow.
  const std::size_t first = outputLines_.size() > count ? outputLines_.size() - count : 0;
  std::string text;
  for (std::size_t index = first; index < outputLines_.size(); ++index) {
    if (index > first) text += '\n';
    text += outputLines_[index];
  }
  return text;
}

ManagedProcess::ObserverToken ManagedProcess::addObserver(Observer observer) {
  std::lock_guard lock(mutex_);
  const ObserverToken token = nextToken_++;
  stateObservers_.emplace(token, std::move(observer));
  return token;
}

void ManagedProcess::removeObserver(ObserverToken token) {
  std::lock_guard lock(mutex_);
  stateObservers_.erase(token);
}

void ManagedProcess::setState(const State& state) {
  std::vector<Observer> observers;
  {
    std::lock_guard lock(mutex_);
    state_ = state;
    // Copied so that the calls happen without the lock: an observer may then read the state or add
    // and remove observers, which would deadlock on this mutex. One removed after the copy can
    // still receive this change.
    for (const auto& [token, observer] : stateObservers_) observers.push_back(observer);
  }
  Log::process().info("{}: {}", spec_.name, state.description());
  for (const auto& observer : observers) observer(state);
}

void ManagedProcess::appendOutput(std::vector<std::string> lines,
                                  std::span<const std::uint8_t> chunk) {
  {
    std::lock_guard lock(mutex_);
    for (auto& line : lines) outputLines_.push_back(std::move(line));
    while (outputLines_.size() > maximumOutputLines) outputLines_.pop_front();
  }
  if (!chunk.empty() && echoOutputToLog()) {
    Log::process().debug("[{}] {}", spec_.name, Unicode::trimmingWhitespace(utf8Repairing(chunk)));
  }
}

// Works without the lock except while storing the child. Both callbacks hold this object weakly,
// so they do not keep it alive, and `record` makes the child visible to `pid`, `port` and the
// supervisor before this method returns.
std::shared_ptr<ChildProcess> ManagedProcess::launch() {
  const auto command = MachO::launchCommand(spec_.executable);
  std::optional<std::uint16_t> port;
  if (spec_.listening) {
    port = ListenPort::choose(spec_.listening->preferredPort, spec_.listening->address);
  }
  const auto arguments = port ? spec_.listening->arguments(*port) : spec_.arguments;
  ChildProcess::Options options;
  options.executable = command.executable;
  options.arguments = command.leadingArguments;
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.environment = spec_.environment;
  // Set after the copy, so it replaces an entry of the same name in the spec.
  options.environment["LARKSPURHOLD_PARENT_PID"] = std::to_string(::getpid());
  options.workingDirectory = spec_.workingDirectory;

  // Both handlers run on the child's watcher thread, which alone touches the splitters.
  struct Streams {
    LineSplitter output{"\n"};
    LineSplitter error{"\n"};
  };
  auto streams = std::make_shared<Streams>();
  const std::weak_ptr<ManagedProcess> weakSelf = weak_from_this();
  auto onOutput = [weakSelf, streams](std::span<const std::uint8_t> chunk, OutputStream stream) {
    auto& splitter = stream == OutputStream::standardOutput ? streams->output : streams->error;
    auto lines = splitter.append(chunk);
    if (auto self = weakSelf.lock()) self->appendOutput(std::move(lines), chunk);
  };
  // Set before the program starts, so before any exit notice: the watcher starts after it.
  auto childSlot = std::make_shared<std::weak_ptr<ChildProcess>>();
  auto onExit = [weakSelf, streams, childSlot](int status) {
    auto self = weakSelf.lock();
    if (!self) return;
    std::vector<std::string> rest;
    for (auto* splitter : {&streams->output, &streams->error}) {
      // A last line without a newline is still held in its splitter. It is added before the exit
      // is handled, so that whoever hears of the crash can already read it.
      if (auto line = splitter->takeRest(); !line.empty()) rest.push_back(std::move(line));
    }
    self->appendOutput(std::move(rest), {});
    self->handleTermination(childSlot->lock(), status);
  };
  // The child is stored and listed in the pid file before its program starts, so a kill of the
  // app at any moment leaves it where the next start finds it.
  std::shared_ptr<ChildProcess> recorded;
  // Captures `this` and a local by reference, so it may run only during the `ChildProcess::launch`
  // call below. Child and port are stored under one lock, so no reader pairs a new child with an
  // old port; the lock is released before the supervisor is called.
  auto record = [this, &recorded, childSlot, port](const std::shared_ptr<ChildProcess>& child) {
    recorded = child;
    *childSlot = child;
    {
      std::lock_guard lock(mutex_);
      process_ = child;
      port_ = port;
    }
    auto& supervisor = ProcessSupervisor::shared();
    supervisor.registerManaged(shared_from_this());
    supervisor.writePidFile();
  };

  Log::process().info("launching {}: {} {}", spec_.name, command.executable.string(),
                      joined(options.arguments, " "));
  try {
    return ChildProcess::launch(options, std::move(onOutput), std::move(onExit), record);
  } catch (const ChildProcess::LaunchError& error) {
    // Empty when the launch failed before `record` ran; then there is nothing to take back.
    if (recorded) forget(recorded);
    throw UserFacingError(
        spec_.name + " could not be launched", error.what(),
        "Reinstall Larkspurhold or run scripts/fetch_binaries.sh in a development checkout.");
  }
}

void ManagedProcess::forget(const std::shared_ptr<ChildProcess>& child) {
  {
    std::lock_guard lock(mutex_);
    // Clears the handle only if it still refers to this child.
    if (process_ == child) process_.reset();
  }
  auto& supervisor = ProcessSupervisor::shared();
  supervisor.unregisterManaged(*this);
  supervisor.writePidFile();
}

bool ManagedProcess::isHealthy(const ChildProcess& child, std::optional<std::uint16_t> port,
                               std::stop_token stopToken) const {
  if (!spec_.listening || !port) {
    // The child is looked at last, so a check that succeeded while the child was exiting does not
    // count as healthy.
    if (spec_.healthCheck && !spec_.healthCheck(stopToken)) return false;
    return child.isRunning();
  }
  // While our child holds a listening socket on the port, no other program can listen there:
  // the request reaches our child, and if it still listens afterwards, the answer was its own.
  const auto servesPort = [&] { return ProcessInfo::listensOnTcpPort(child.pid(), *port); };
  const auto& healthCheck = spec_.listening->healthCheck;
  return servesPort() && (!healthCheck || healthCheck(*port, stopToken)) && servesPort();
}

void ManagedProcess::start(std::stop_token stopToken) {
  std::shared_ptr<ChildProcess> child;
  std::optional<std::uint16_t> port;
  {
    std::lock_guard lock(mutex_);
    if (state_.isRunning()) return;
    // From here on an exit counts as a crash again, until the next `stop`. This holds for a joined
    // child as well as for a new one.
    intentionalStop_ = false;
    if (process_ && process_->isRunning()) {
      child = process_;
      port = port_;
    }
  }
  if (!child) {
    child = launch();
    // `launch` stored the chosen port along with the child, so it is read back here. It stays
    // empty for a helper without `listening`.
    port = this->port();
    setState(State::starting());
  }

  const auto deadline = deadlineAfter(spec_.startupTimeout);
  std::mutex pauseMutex;
  std::condition_variable_any pause;
  while (Clock::now() < deadline) {
    if (const auto status = child->exitStatus()) {
      // Let the exit notice finish first, so its state comes before ours and the output it
      // left is among the lines.
      child->waitForExit();
      {
        std::lock_guard lock(mutex_);
        if (intentionalStop_) throw Cancelled();  // stop() ended the start; it set the state
      }
      const auto code = std::to_string(*status);
      setState(State::failed("exited during startup (code " + code + ")"));
      throw UserFacingError(
          spec_.name + " failed to start",
          "The helper exited immediately with code " + code + ".\n" + lastLines(5),
          "Check the library's files in Maintenance and export the log with Help \u203a "
          "Export Diagnostics\u2026; if a model or ZIM file is corrupt, delete it and download "
          "it again.");
    }
    if (isHealthy(*child, port, stopToken)) {
      setState(State::running());
      return;
    }
    std::unique_lock lock(pauseMutex);
    // The predicate is always false, so the pause ends only when the interval has passed or the
    // stop token fires. The token is why this is a `condition_variable_any`.
    pause.wait_for(lock, stopToken, healthPollInterval, [] { return false; });
    if (stopToken.stop_requested()) throw Cancelled();
  }

  const auto seconds = std::to_string(static_cast<long long>(spec_.startupTimeout));
  // The order matters: `stop` itself ends in the stopped state, so the failure must be set after
  // it to be the state that remains.
  stop(startupTimeoutGrace);
  setState(State::failed("did not become healthy within " + seconds + "s"));
  throw UserFacingError(spec_.name + " did not start",
                        "The helper did not respond within " + seconds + " seconds.",
                        "Try again. Large AI models take longer to load on first use; if this "
                        "keeps happening choose a smaller model in Settings.");
}

void ManagedProcess::stop(double grace) {
  std::shared_ptr<ChildProcess> child;
  std::shared_ptr<RestartTimer> restart;
  {
    std::lock_guard lock(mutex_);
    // Set before any signal is sent, so that the exit notice reports stopped and schedules no
    // restart. It also holds back a restart thread whose delay has just ended.
    intentionalStop_ = true;
    child = process_;
    restart = std::exchange(pendingRestart_, nullptr);
  }
  if (restart) restart->cancel();
  if (!child || !child->isRunning()) {
    setState(State::stopped());
    return;
  }
  child->sendSignal(SIGTERM);
  if (!child->waitForExit(deadlineAfter(grace))) {
    // SIGKILL cannot be caught or ignored, so the wait after it has no deadline.
    child->sendSignal(SIGKILL);
    child->waitForExit();
  }
  {
    std::lock_guard lock(mutex_);
    // Usually the exit notice has already cleared the handle. The comparison spares a child that a
    // `start` on another thread may have stored in the meantime.
    if (process_ == child) process_.reset();
  }
  auto& supervisor = ProcessSupervisor::shared();
  supervisor.unregisterManaged(*this);
  supervisor.writePidFile();
  setState(State::stopped());
}

void ManagedProcess::restart(std::stop_token stopToken) {
  stop(startupTimeoutGrace);
  start(stopToken);
}

void ManagedProcess::handleTermination(const std::shared_ptr<ChildProcess>& child, int status) {
  bool intentional = false;
  {
    std::lock_guard lock(mutex_);
    // The notice of a child that is no longer ours (a stop already let go of it) changes
    // nothing.
    if (!child || process_ != child) return;
    // Released under the same lock that reads the flag, and before any state is announced, so an
    // observer told of the exit no longer finds the dead child's pid.
    process_.reset();
    intentional = intentionalStop_;
  }
  auto& supervisor = ProcessSupervisor::shared();
  supervisor.unregisterManaged(*this);
  supervisor.writePidFile();
  if (intentional) {
    setState(State::stopped());
    return;
  }
  setState(State::crashed(status));
  if (!spec_.autoRestart) return;

  const auto now = Clock::now();
  std::size_t recent = 0;
  {
    std::lock_guard lock(mutex_);
    // Counts the automatic restarts granted in the last 60 seconds. With 0, 1 or 2 of them the
    // delay is 2 * recent + 1, so 1, 3 or 5 seconds. With 3 this crash is refused and not
    // recorded, so restarts become possible again once the oldest entry has aged out.
    std::erase_if(restartTimestamps_, [&](auto when) { return now - when >= restartWindow; });
    recent = restartTimestamps_.size();
    if (recent <= 2) restartTimestamps_.push_back(now);
  }
  if (recent > 2) {
    setState(State::failed("crashed repeatedly (exit " + std::to_string(status) +
                           "); automatic restart paused"));
    return;
  }
  scheduleRestart(std::chrono::seconds(2 * recent + 1));
}

void ManagedProcess::scheduleRestart(std::chrono::seconds delay) {
  auto timer = std::make_shared<RestartTimer>();
  {
    std::lock_guard lock(mutex_);
    // At most one restart is pending: an earlier one is cancelled, and its thread ends without
    // starting anything.
    if (pendingRestart_) pendingRestart_->cancel();
    pendingRestart_ = timer;
  }
  // The detached thread shares ownership of the timer, which therefore outlives this object if
  // need be. Only after the delay does it take a strong reference, which keeps the object alive
  // through the whole `start`.
  std::thread([weakSelf = weak_from_this(), timer, delay] {
    if (!timer->waitFor(delay)) return;
    auto self = weakSelf.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      // Clears only its own timer, since a newer restart may have taken the slot. The flag is
      // checked as well because a `stop` can arrive after the delay has ended, too late for its
      // cancel to be noticed.
      if (self->pendingRestart_ == timer) self->pendingRestart_.reset();
      if (self->intentionalStop_) return;
    }
    try {
      self->start();
    } catch (...) {
      // Nobody awaits an automatic restart: the state the start left is what observers see.
    }
  }).detach();
}

}  // namespace lh
