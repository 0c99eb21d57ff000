#pragma once
// One long-running helper program (the reference-book server, the language-model server):
// launches the child, waits until it answers its health check, keeps its last 200 output
// lines, reports every change of state to its observers, stops it with a grace period, and
// restarts it after a crash (1 s, 3 s, 5 s later; a fourth crash within 60 s leaves it failed).
//
// Create it with `create`; every live child is registered with the ProcessSupervisor, which
// lists it in the pid file and stops it at quit. Releasing the last reference does not stop
// the child (owners stop it first); the callbacks kept by the child-process machinery hold
// the object weakly and do nothing once it is gone.
//
// Threads: one mutex guards the child handle and its port, the state, the restart bookkeeping,
// the output lines and the observers. It is never held while launching, waiting, logging, calling
// observers or calling the supervisor (which may take this lock under its own, never the
// reverse). Observers are called on the thread that changed the state, outside the lock.
//
// Every exit notice is handled before `start` or `stop` reports its outcome, so the state a
// start-up time-out leaves (failed) is never overwritten by a late "stopped". Output lines are
// cut per stream, a line split over two reads stays one line, and invalid UTF-8 is repaired.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace lh {

class ChildProcess;

class ManagedProcess : public std::enable_shared_from_this<ManagedProcess> {
 public:
  // True when the helper is ready. Called repeatedly during a start, from the starting thread;
  // it bounds its own duration (the owners' checks are loopback probes with a time-out).
  using HealthCheck = std::function<bool(std::stop_token)>;

  // A helper that serves on a TCP port. Every launch, the first and each automatic restart,
  // chooses the port afresh as ListenPort::choose does: `preferredPort` when it is free on
  // `address`, otherwise a port the kernel names free there. A helper that crashed may find its
  // old port taken by another program while it was down.
  struct Listening {
    std::uint16_t preferredPort = 0;
    std::string address = "127.0.0.1";  // where the helper listens; "0.0.0.0": everywhere
    // The helper's command line for `port`, used instead of Spec::arguments.
    std::function<std::vector<std::string>(std::uint16_t port)> arguments;
    // True when the helper on `port` is ready, used instead of Spec::healthCheck. Asked only
    // while the child we launched is itself listening on the port, and believed only when it
    // still is afterwards: a request never goes to another program's server there, and an
    // answer from one never makes a start succeed.
    std::function<bool(std::uint16_t port, std::stop_token)> healthCheck;
  };

  struct Spec {
    std::string name;  // in log lines, state messages and error titles
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;  // added to, or replacing, the inherited
    std::optional<std::filesystem::path> workingDirectory;
    HealthCheck healthCheck;     // empty: ready right after the launch
    double startupTimeout = 45;  // seconds; finite, not negative
    bool autoRestart = false;
    std::optional<Listening> listening;  // for a helper that serves on a port
  };

  class State {
   public:
    enum class Kind { crashed, failed, stopped, starting, running };

    static State crashed(int exitCode) { return State(Kind::crashed, exitCode, {}); }
    static State failed(std::string reason) { return State(Kind::failed, 0, std::move(reason)); }
    static State stopped() { return State(Kind::stopped, 0, {}); }
    static State starting() { return State(Kind::starting, 0, {}); }
    static State running() { return State(Kind::running, 0, {}); }

    Kind kind() const { return kind_; }
    int exitCode() const { return exitCode_; }             // of crashed
    const std::string& reason() const { return reason_; }  // of failed
    bool isRunning() const { return kind_ == Kind::running; }
    // "Crashed (exit 3)", "Failed: reason", "Stopped", "Starting…", "Running".
    std::string description() const;

    bool operator==(const State&) const = default;

   private:
    State(Kind kind, int exitCode, std::string reason)
        : kind_(kind), exitCode_(exitCode), reason_(std::move(reason)) {}
    Kind kind_;
    int exitCode_;
    std::string reason_;
  };

  using Observer = std::function<void(const State&)>;
  using ObserverToken = std::uint64_t;

  // The pid and start time of the running child, for the pid file.
  struct ChildRecord {
    pid_t pid;
    std::uint64_t startTime;
  };

  static std::shared_ptr<ManagedProcess> create(Spec spec);
  ~ManagedProcess();
  ManagedProcess(const ManagedProcess&) = delete;
  ManagedProcess& operator=(const ManagedProcess&) = delete;

  const Spec& spec() const { return spec_; }
  State state() const;
  std::optional<pid_t> pid() const;
  // The port chosen for the current or last child; none before the first launch and for a
  // helper without `listening`.
  std::optional<std::uint16_t> port() const;
  std::optional<ChildRecord> childRecord() const;
  // The last output lines (at most 200) joined with "\n"; "" when there are none.
  std::string recentOutput() const;

  ObserverToken addObserver(Observer observer);
  void removeObserver(ObserverToken token);  // an unknown token is ignored

  // Launches the child and waits until it is healthy. Returns at once when running; while a
  // start is under way (a child launched and not yet healthy) it waits for that child instead
  // of launching a second one. Throws UserFacingError when the launch fails, the child exits
  // during start-up or the start-up time-out passes (the child is then stopped); lh::Cancelled
  // when `stopToken` is triggered (the child keeps running, the state stays starting) or when
  // `stop` ends the start.
  void start(std::stop_token stopToken = {});

  // SIGTERM, up to `grace` seconds of waiting, SIGKILL; returns once the child has been reaped
  // and its exit handled. Ends in stopped and cancels a pending automatic restart. Blocks the
  // calling thread.
  void stop(double grace);

  // stop(3) then start().
  void restart(std::stop_token stopToken = {});

 private:
  struct RestartTimer;

  explicit ManagedProcess(Spec spec);
  // Chooses the port, when the helper has one, and launches the child on it.
  std::shared_ptr<ChildProcess> launch();
  // Takes back the record of a child whose program could not be started.
  void forget(const std::shared_ptr<ChildProcess>& child);
  void setState(const State& state);
  void appendOutput(std::vector<std::string> lines, std::span<const std::uint8_t> chunk);
  void handleTermination(const std::shared_ptr<ChildProcess>& child, int status);
  void scheduleRestart(std::chrono::seconds delay);
  bool isHealthy(const ChildProcess& child, std::optional<std::uint16_t> port,
                 std::stop_token stopToken) const;
  std::string lastLines(std::size_t count) const;

  const Spec spec_;

  mutable std::mutex mutex_;
  std::shared_ptr<ChildProcess> process_;
  std::optional<std::uint16_t> port_;  // of process_, or of the last child
  State state_ = State::stopped();
  bool intentionalStop_ = false;
  std::vector<std::chrono::steady_clock::time_point> restartTimestamps_;
  std::deque<std::string> outputLines_;
  std::map<ObserverToken, Observer> stateObservers_;
  ObserverToken nextToken_ = 1;
  std::shared_ptr<RestartTimer> pendingRestart_;
};

}  // namespace lh
