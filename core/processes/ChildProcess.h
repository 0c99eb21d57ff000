#pragma once
// The one spawn-and-reap layer under every helper program, long-running or one-shot.
//
// `launch` starts a program with posix_spawn: standard output and standard error each go to a
// pipe of their own, every signal disposition is reset to its default and the signal mask is
// emptied in the child (a parent that blocks or ignores SIGTERM must not hand that on, or every
// stop would end in SIGKILL). One watcher thread per child reads both pipes and reaps the child
// through its own pidfd (waitpid on its pid where pidfds are missing; never waitpid(-1), which
// would steal other children's exit statuses).
//
// The program is started through the project's launcher, lh-launch, in two steps: the launcher
// is spawned first and waits; the caller's `beforeStart` records the child (by the pid and
// start time the launcher already has, which the exec keeps); only then does the launcher exec
// the program. A helper therefore never runs before it is listed, so an app killed at any
// moment leaves nothing the next start cannot find. A launcher whose app is gone before the
// go-ahead exits without starting anything. Until its exec the child's executable is the
// launcher; its pid and start time are the program's from the start.
//
// Handlers run on the watcher thread: output chunks in the order they were read (per stream),
// then, after the child has been reaped and what it left in the pipes has been read, the exit
// handler exactly once. Signals are sent only while the child has not been reaped, so they can
// never reach a later process that reuses the pid.
//
// The handle may be released at any time: the watcher keeps running until the child ends and
// then delivers its exit as usual. Thread-safe.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/storage/Error.h"

namespace lh {

enum class OutputStream { standardOutput, standardError };

class ChildProcess {
 public:
  // Where the child's standard input comes from: this process's, the null device, or a file
  // this process has open (inputFile).
  enum class Input { inherited, nullDevice, file };

  struct Options {
    std::filesystem::path executable;
    std::vector<std::string> arguments;              // after the program name
    std::map<std::string, std::string> environment;  // added to, or replacing, the inherited one
    std::optional<std::filesystem::path> workingDirectory;
    Input input = Input::inherited;
    // With Input::file: the open descriptor the child gets as its standard input. The child
    // shares it (its offset too); the caller keeps it open at least until launch returns.
    int inputFile = -1;
    // Starts the child as the leader of a new process group, so that signalGroup reaches the
    // programs it starts in turn (yt-dlp runs ffmpeg).
    bool ownProcessGroup = false;
  };

  using OutputHandler = std::function<void(std::span<const std::uint8_t> chunk, OutputStream)>;
  // Receives the termination status: the exit code, or the signal number for a child that a
  // signal ended.
  using ExitHandler = std::function<void(int status)>;
  // Records the child (its pid and start time) where a later run of the app will find it, on
  // the launching thread, before the program starts.
  using BeforeStart = std::function<void(const std::shared_ptr<ChildProcess>& child)>;

  // The program could not be started; what() is the system's description of why.
  class LaunchError : public Error {
   public:
    using Error::Error;
  };

  // Starts the program. Throws LaunchError when it cannot be started (missing file, no
  // permission, not an executable, bad working folder, no launcher).
  //
  // `beforeStart`, when given, runs once the child exists and before its program does; the
  // program starts only after it returns. When it throws, nothing is started, the child is
  // reaped and the exception propagates. When the program then cannot be executed, launch
  // throws LaunchError although `beforeStart` ran: the caller takes back what it recorded. In
  // both cases no handler is ever called.
  static std::shared_ptr<ChildProcess> launch(const Options& options, OutputHandler onOutput,
                                              ExitHandler onExit,
                                              BeforeStart beforeStart = nullptr);

  // The launcher program: "lh-launch" beside the running program, else in
  // ../libexec/larkspurhold from the running program's folder (the installed layout), else
  // where this build made it. Nothing when none of them is an executable file.
  static std::optional<std::filesystem::path> launcherPath();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The child's start time in clock ticks after boot, read right after the spawn (the exec of
  // the program keeps it).
  std::uint64_t startTime() const { return startTime_; }

  // True until the child has been reaped.
  bool isRunning() const;
  // The termination status once the child has been reaped.
  std::optional<int> exitStatus() const;

  // Sends `signal` unless the child has been reaped already.
  void sendSignal(int signal);
  // Sends `signal` to every process of the child's group (ownProcessGroup). Also after the
  // child itself has been reaped, for what it left running: a group id is never handed to a
  // new process while any member of the group lives.
  void signalGroup(int signal);

  // Waits until the child has ended and its exit handler has returned; false when `deadline`
  // passed first. Called on the watcher thread itself (from a handler), it does not wait and
  // tells only whether the child has been reaped.
  bool waitForExit(std::chrono::steady_clock::time_point deadline);
  void waitForExit();

 private:
  struct Pipes;
  ChildProcess(pid_t pid, int pidfd, std::uint64_t startTime);
  void watch(Pipes pipes, OutputHandler onOutput, ExitHandler onExit);
  bool reapIfEnded();
  void collectUnstarted();
  void markDelivered();
  bool onWatcherThread() const;

  const pid_t pid_;
  const int pidfd_;  // -1 where pidfds are not available
  const std::uint64_t startTime_;
  bool ownProcessGroup_ = false;  // set once at launch, before any other thread sees it

  mutable std::mutex mutex_;
  std::condition_variable delivered_;
  std::optional<int> status_;   // set when reaped
  bool exitDelivered_ = false;  // the exit handler has returned
  std::thread::id watcherThread_;
};

}  // namespace lh
