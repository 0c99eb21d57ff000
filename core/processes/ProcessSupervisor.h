#pragma once
// The single registry of every child process the app has started and not yet seen end: the
// long-running helpers (ManagedProcess) and the one-shot programs (ProcessRunner).
//
// It keeps the pid file "helper-pids.json" in the app's support folder so that, after the app
// died without cleaning up, the next launch can end the helpers it left behind; it turns
// SIGTERM, SIGINT and SIGHUP into one "quit requested" callback; and it stops every child at
// quit. The app:
//
//   int main(int argc, char** argv) {
//     ProcessSupervisor::blockQuitSignals();          // first, before any thread exists
//     ... create the event loop ...
//     auto& supervisor = ProcessSupervisor::shared();
//     supervisor.reapOrphans();
//     supervisor.installSignalHandlers([&](int) { post "quit" to the event loop });
//     ... run the event loop ...
//     supervisor.shutdownAll();                       // once, from this one place
//   }
//
// The pid file names each child by pid and records its executable, its start time, the boot
// it belongs to and the app process (pid and start time) that launched it:
//
//   {"4242":{"path":"/usr/bin/kiwix-serve","startTime":81234,"bootId":"…",
//            "appPid":4200,"appStartTime":81001}}
//
// A recorded process is ended only when all of these still match a live process and the app
// that launched it is gone: a pid that another program reuses, or the live helpers of another
// running copy of the app, are left alone. Writes are serialised and replace the file whole.
//
// Each child is listed before its program starts (ChildProcess's launcher waits for the
// go-ahead), so whatever the moment the app is killed, every helper it started is in the file.
// Until the exec such a pid still runs the launcher; the pid and start time recorded are the
// program's all the same, and the path recorded is the program's, for the log.
//
// Threads: every operation may be called from any thread. The registry lock may be held while
// a managed process's own lock is taken, never the reverse; no lock is held while stopping,
// signalling, waiting or writing.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lh {

class ChildProcess;
class ManagedProcess;

class ProcessSupervisor {
 public:
  // Called once, on the signal thread, for the first of SIGTERM, SIGINT and SIGHUP; the app
  // posts a quit to its event loop and returns.
  using QuitRequested = std::function<void(int signal)>;

  // The one instance, made on first use, with the pid file in AppFolders::supportFolder().
  // Never destroyed.
  static ProcessSupervisor& shared();

  // A supervisor keeping its pid file at `pidFile` (its folder is created; a failure is
  // ignored).
  explicit ProcessSupervisor(std::filesystem::path pidFile);
  ProcessSupervisor(const ProcessSupervisor&) = delete;
  ProcessSupervisor& operator=(const ProcessSupervisor&) = delete;

  const std::filesystem::path& pidFileURL() const { return pidFileURL_; }

  // Blocks SIGTERM, SIGINT and SIGHUP in the calling thread. Called first thing in main, before
  // any thread exists, so every thread inherits the mask and only the signal thread of
  // installSignalHandlers sees them. Children get a clean mask (ChildProcess).
  static void blockQuitSignals();

  void registerManaged(std::shared_ptr<ManagedProcess> process);
  void unregisterManaged(const ManagedProcess& process);
  // Lists a one-shot child under the path of the program the caller asked for.
  void registerOneShot(std::shared_ptr<ChildProcess> child, std::filesystem::path executable);
  void unregisterOneShot(pid_t pid);

  std::vector<std::shared_ptr<ManagedProcess>> managedProcesses() const;

  // Rewrites the pid file with every registered child that runs.
  void writePidFile();

  // Stops every managed helper (2 s grace each), sends SIGTERM to the one-shot children, gives
  // them up to 200 ms, kills the rest, waits until they are reaped and deletes the pid file.
  void shutdownAll();

  // Ends the helpers an earlier run of the app left behind, by the rules above, and deletes
  // the pid file. A missing file does nothing; a file that is not a pid file is left untouched
  // and nothing is ended.
  void reapOrphans();

  // Reads SIGTERM, SIGINT and SIGHUP through a signalfd on a thread of its own and calls
  // `quitRequested` for the first of them. Only the first call installs anything.
  void installSignalHandlers(QuitRequested quitRequested);

 private:
  void writePidFileLocked();  // with pidFileWrite_ held

  struct OneShot {
    std::shared_ptr<ChildProcess> child;
    std::string path;
  };

  const std::filesystem::path pidFileURL_;
  // This app process, as the pid file records it for each child.
  const pid_t appPid_;
  const std::uint64_t appStartTime_;
  const std::string bootId_;

  mutable std::mutex lock_;
  std::map<const ManagedProcess*, std::shared_ptr<ManagedProcess>> managed_;
  std::map<pid_t, OneShot> oneShots_;
  std::condition_variable oneShotEnded_;  // a runner unregistered its child
  bool installedSignalHandlers_ = false;

  std::mutex pidFileWrite_;  // one write at a time, so an older map never replaces a newer one
};

}  // namespace lh
