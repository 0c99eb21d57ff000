#include "core/processes/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/processes/OwnProgram.h"
#include "core/processes/ProcessInfo.h"

extern char** environ;

namespace lh {

namespace {

constexpr std::size_t chunkSize = 64 * 1024;
// Once the child has ended, what is left in a pipe is read up to this much; a grandchild that
// keeps the pipe open and keeps writing must not hold the exit notice back for ever.
constexpr std::size_t drainLimit = 4 * 1024 * 1024;
constexpr const char* launcherName = "lh-launch";
constexpr char goAhead = 'g';

std::string systemMessage(int error) { return std::strerror(error); }

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd readEnd;
  UniqueFd writeEnd;
};

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw ChildProcess::LaunchError(systemMessage(errno));
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The launcher's control channel: the go-ahead goes one way, the errno of a failed exec the
// other. The "write end" is the launcher's.
Pipe makeControlSocket() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    throw ChildProcess::LaunchError(systemMessage(errno));
  }
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Gives the launcher its go-ahead and waits until it has executed the program: 0 once it has
// (or once the launcher died, which its exit status tells the watcher), else the errno of the
// failed exec.
int startProgram(int control) {
  ssize_t count = 0;
  do {
    count = ::send(control, &goAhead, 1, MSG_NOSIGNAL);
  } while (count < 0 && errno == EINTR);
  if (count != 1) return 0;  // the launcher is gone already: the watcher reaps it
  int execError = 0;
  std::size_t received = 0;
  auto* bytes = reinterpret_cast<char*>(&execError);
  while (received < sizeof execError) {
    count = ::recv(control, bytes + received, sizeof execError - received, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return 0;  // closed by the exec
    received += static_cast<std::size_t>(count);
  }
  return execError != 0 ? execError : ENOEXEC;
}

std::vector<std::string> environmentFor(const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    merged.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  for (const auto& [name, value] : overrides) merged[name] = value;
  std::vector<std::string> result;
  result.reserve(merged.size());
  for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
  return result;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
};

int statusFrom(const siginfo_t& info) {
  // CLD_EXITED carries the exit code; CLD_KILLED and CLD_DUMPED the signal number.
  return info.si_status;
}

}  // namespace

struct ChildProcess::Pipes {
  UniqueFd output;
  UniqueFd error;
};

std::optional<std::filesystem::path> ChildProcess::launcherPath() {
  return OwnProgram::locate(launcherName);
}

std::shared_ptr<ChildProcess> ChildProcess::launch(const Options& options, OutputHandler onOutput,
                                                   ExitHandler onExit, BeforeStart beforeStart) {
  const auto launcher = launcherPath();
  if (!launcher) {
    throw LaunchError("The helper launcher " + std::string(launcherName) + " is missing from " +
                      OwnProgram::installedPath(launcherName).string());
  }
  Pipe output = makePipe();
  Pipe error = makePipe();
  Pipe control = makeControlSocket();

  SpawnSetup setup;
  sigset_t allSignals;
  sigfillset(&allSignals);
  sigset_t noSignals;
  sigemptyset(&noSignals);
  posix_spawnattr_setsigdefault(&setup.attributes, &allSignals);
  posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.ownProcessGroup) {
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&setup.attributes, flags);

  posix_spawn_file_actions_adddup2(&setup.actions, output.writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, error.writeEnd.get(), STDERR_FILENO);
  // Duplicating a descriptor onto itself clears its close-on-exec flag in the child only: the
  // launcher gets its end of the socket, no other child ever does.
  posix_spawn_file_actions_adddup2(&setup.actions, control.writeEnd.get(), control.writeEnd.get());
  if (options.input == Input::nullDevice) {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // Duplicated, the descriptor loses its close-on-exec flag in the child only.
  if (options.input == Input::file) {
    if (options.inputFile < 0) throw LaunchError(systemMessage(EBADF));
    posix_spawn_file_actions_adddup2(&setup.actions, options.inputFile, STDIN_FILENO);
  }
  if (options.workingDirectory) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory->c_str());
  }

  std::vector<std::string> argumentStrings{
      launcher->string(), std::to_string(control.writeEnd.get()), options.executable.string()};
  argumentStrings.insert(argumentStrings.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> environmentStrings = environmentFor(options.environment);
  auto argv = pointersTo(argumentStrings);
  auto envp = pointersTo(environmentStrings);

  pid_t pid = 0;
  const int result = ::posix_spawn(&pid, launcher->c_str(), &setup.actions, &setup.attributes,
                                   argv.data(), envp.data());
  if (result != 0) throw LaunchError(systemMessage(result));
  control.writeEnd.reset();  // from now on only the launcher holds its end

  // The child is not reaped before the watcher does it, so its pid is ours until then and
  // both queries below refer to it.
  const int pidfd = ProcessInfo::openPidfd(pid);
  const std::uint64_t startTime = ProcessInfo::startTime(pid).value_or(0);
  std::shared_ptr<ChildProcess> child(new ChildProcess(pid, pidfd, startTime));
  child->ownProcessGroup_ = options.ownProcessGroup;

  if (beforeStart) {
    try {
      beforeStart(child);
    } catch (...) {
      control.readEnd.reset();
      child->collectUnstarted();
      throw;
    }
  }
  const int execError = startProgram(control.readEnd.get());
  control.readEnd.reset();
  if (execError != 0) {
    child->collectUnstarted();
    throw LaunchError(systemMessage(execError));
  }

  Pipes pipes{std::move(output.readEnd), std::move(error.readEnd)};
  output.writeEnd.reset();
  error.writeEnd.reset();
  std::thread([child, pipes = std::move(pipes), onOutput = std::move(onOutput),
               onExit = std::move(onExit)]() mutable {
    child->watch(std::move(pipes), std::move(onOutput), std::move(onExit));
  }).detach();
  return child;
}

ChildProcess::ChildProcess(pid_t pid, int pidfd, std::uint64_t startTime)
    : pid_(pid), pidfd_(pidfd), startTime_(startTime) {}

ChildProcess::~ChildProcess() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool ChildProcess::isRunning() const {
  std::lock_guard lock(mutex_);
  return !status_.has_value();
}

std::optional<int> ChildProcess::exitStatus() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void ChildProcess::sendSignal(int signal) {
  // Reaping happens under the same lock, so the pid still names our child here.
  std::lock_guard lock(mutex_);
  if (!status_) ::kill(pid_, signal);
}

void ChildProcess::signalGroup(int signal) {
  if (!ownProcessGroup_) return sendSignal(signal);
  ::kill(-pid_, signal);
}

bool ChildProcess::onWatcherThread() const { return watcherThread_ == std::this_thread::get_id(); }

bool ChildProcess::waitForExit(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (onWatcherThread()) return status_.has_value();
  return delivered_.wait_until(lock, deadline, [this] { return exitDelivered_; });
}

void ChildProcess::waitForExit() {
  std::unique_lock lock(mutex_);
  if (onWatcherThread()) return;
  delivered_.wait(lock, [this] { return exitDelivered_; });
}

bool ChildProcess::reapIfEnded() {
  std::lock_guard lock(mutex_);
  if (status_) return true;
  if (pidfd_ >= 0) {
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info,
                 WEXITED | WNOHANG) != 0) {
      return false;
    }
    if (info.si_pid == 0) return false;  // not ended yet
    status_ = statusFrom(info);
    return true;
  }
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  status_ = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
  return true;
}

void ChildProcess::collectUnstarted() {
  // Ends the launcher for certain (it would end on its own at the closed socket or the failed
  // exec) and reaps it; no handler has been given to anyone yet.
  sendSignal(SIGKILL);
  while (!reapIfEnded()) {
    if (pidfd_ >= 0) {
      pollfd ended{pidfd_, POLLIN, 0};
      ::poll(&ended, 1, -1);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  markDelivered();
}

void ChildProcess::markDelivered() {
  {
    std::lock_guard lock(mutex_);
    exitDelivered_ = true;
  }
  delivered_.notify_all();
}

void ChildProcess::watch(Pipes pipes, OutputHandler onOutput, ExitHandler onExit) {
  {
    std::lock_guard lock(mutex_);
    watcherThread_ = std::this_thread::get_id();
  }
  std::array<UniqueFd*, 2> streams{&pipes.output, &pipes.error};
  std::array<std::uint8_t, chunkSize> buffer;

  // Reads one chunk from stream `index`; closes the pipe at its end.
  auto readChunk = [&](std::size_t index) -> ssize_t {
    UniqueFd& fd = *streams[index];
    const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count > 0) {
      if (onOutput) {
        onOutput(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(count)),
                 index == 0 ? OutputStream::standardOutput : OutputStream::standardError);
      }
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
      fd.reset();
    }
    return count;
  };

  bool ended = false;
  while (!ended) {
    std::array<pollfd, 3> watched{};
    std::array<std::size_t, 3> streamOf{};
    nfds_t count = 0;
    for (std::size_t index = 0; index < streams.size(); ++index) {
      if (!*streams[index]) continue;
      watched[count] = {streams[index]->get(), POLLIN, 0};
      streamOf[count++] = index;
    }
    const nfds_t pipeCount = count;
    if (pidfd_ >= 0) watched[count++] = {pidfd_, POLLIN, 0};
    // Without a pidfd the child's end is noticed by polling its status every 50 ms.
    const int timeout = pidfd_ >= 0 ? -1 : 50;
    const int ready = ::poll(watched.data(), count, timeout);
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t slot = 0; slot < pipeCount; ++slot) {
      if (watched[slot].revents != 0) readChunk(streamOf[slot]);
    }
    ended = reapIfEnded();
  }
  if (!ended) {
    // poll itself failed: fall back to a blocking wait for this one child.
    while (!reapIfEnded()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Whatever the child wrote before it ended is in the pipes now; read it without waiting for
  // the pipes to close, since a grandchild may hold them open.
  for (std::size_t index = 0; index < streams.size(); ++index) {
    if (!*streams[index]) continue;
    ::fcntl(streams[index]->get(), F_SETFL, O_NONBLOCK);
    std::size_t drained = 0;
    while (*streams[index] && drained < drainLimit) {
      const ssize_t read = readChunk(index);
      if (read <= 0) break;
      drained += static_cast<std::size_t>(read);
    }
    streams[index]->reset();
  }
  if (onExit) onExit(*exitStatus());
  markDelivered();
}

}  // namespace lh
