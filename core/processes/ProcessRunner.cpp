/*
 * Starts a child, gathers its output and blocks the calling thread until it ends. The collector
 * and the cancel state exist before the launch, because output and cancel callbacks can fire while
 * run is still launching or waiting. The cancel callback sends only SIGTERM; the waiting loop in
 * run escalates to SIGKILL. The result is built after the child has been taken off the
 * supervisor's list.
 */
#include "core/processes/ProcessRunner.h"

#include <signal.h>

#include <chrono>

#include "core/processes/ChildProcess.h"
#include "core/processes/MachO.h"
#include "core/processes/ProcessSupervisor.h"
#include "core/storage/UserFacingError.h"

namespace lh::ProcessRunner {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto killAfterCancel = 2s;
constexpr auto cancelCheckInterval = 50ms;

// The run's child and whether it was cancelled, shared with the cancellation callback.
struct Cancellation {
  std::mutex mutex;
  std::shared_ptr<ChildProcess> child;
  std::optional<Clock::time_point> cancelledAt;

  void cancel() {
    std::lock_guard lock(mutex);
    if (cancelledAt) return;
    cancelledAt = Clock::now();
    if (child) child->signalGroup(SIGTERM);
  }
  void launched(std::shared_ptr<ChildProcess> launchedChild) {
    std::lock_guard lock(mutex);
    child = std::move(launchedChild);
    if (cancelledAt) {
      // Cancelled while the child was being launched: end it now that it exists.
      cancelledAt = Clock::now();
      child->signalGroup(SIGTERM);
    }
  }
  bool killIsDue() {
    std::lock_guard lock(mutex);
    return cancelledAt && Clock::now() - *cancelledAt >= killAfterCancel;
  }
};

}  // namespace

void LineCollector::collect(std::span<const std::uint8_t> chunk, bool isStderr) {
  if (chunk.empty()) return;
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mutex_);
    // Each stream has its own splitter, so a half line of standard error never joins a half line
    // of standard output.
    lines = (isStderr ? errBuf_ : outBuf_).append(chunk);
    std::string& text = isStderr ? stderr_ : stdout_;
    for (const auto& line : lines) {
      text += line;
      text += '\n';
    }
  }
  if (!onLine_) return;
  // Works on the local lines without the lock, so a slow handler does not stop the other stream
  // from collecting.
  for (const auto& line : lines) onLine_(line, isStderr);
}

Result LineCollector::finish(std::int32_t exitCode) {
  std::lock_guard lock(mutex_);
  // After "ab\ncd" the text holds "ab\n" and the splitter still holds "cd"; adding the rest gives
  // "ab\ncd" with no line feed made up.
  stdout_ += outBuf_.takeRest();
  stderr_ += errBuf_.takeRest();
  return Result{exitCode, stdout_, stderr_};
}

Result run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
           const std::optional<std::filesystem::path>& workingDirectory,
           const std::map<std::string, std::string>& environment, LineHandler onLine,
           std::stop_token stopToken, int standardInput) {
  const auto command = MachO::launchCommand(program);
  ChildProcess::Options options;
  options.executable = command.executable;
  options.arguments = command.leadingArguments;
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.environment = environment;
  options.workingDirectory = workingDirectory;
  options.input = standardInput < 0 ? ChildProcess::Input::nullDevice : ChildProcess::Input::file;
  options.inputFile = standardInput;
  options.ownProcessGroup = true;

  auto collector = std::make_shared<LineCollector>(std::move(onLine));
  auto cancellation = std::make_shared<Cancellation>();
  // With a token already stopped, the callback runs right here; there is no child yet, so it only
  // notes the time and launched() sends the SIGTERM.
  std::stop_callback onCancel(stopToken, [cancellation] { cancellation->cancel(); });

  // The child is listed in the pid file before its program starts, so a kill of the app at any
  // moment leaves it where the next start finds it.
  auto& supervisor = ProcessSupervisor::shared();
  // Set by record during the launch, while child is still null, so the catch block can unregister
  // the pid if launch throws afterwards.
  std::shared_ptr<ChildProcess> recorded;
  auto record = [&](const std::shared_ptr<ChildProcess>& launched) {
    recorded = launched;
    supervisor.registerOneShot(launched, program);
  };
  std::shared_ptr<ChildProcess> child;
  try {
    child = ChildProcess::launch(
        options,
        [collector](std::span<const std::uint8_t> chunk, OutputStream stream) {
          collector->collect(chunk, stream == OutputStream::standardError);
        },
        nullptr, record);
  } catch (const ChildProcess::LaunchError& error) {
    if (recorded) supervisor.unregisterOneShot(recorded->pid());
    throw UserFacingError(program.filename().string() + " could not be launched", error.what());
  }
  cancellation->launched(child);

  // Wakes every 50 ms to check the deadline, so SIGKILL follows SIGTERM after roughly 2 to 2.05 s
  // and is repeated on each wake until the child ends.
  while (!child->waitForExit(Clock::now() + cancelCheckInterval)) {
    if (cancellation->killIsDue()) child->signalGroup(SIGKILL);
  }
  // What the child started and left behind when it was cancelled (ffmpeg under yt-dlp) goes
  // with it.
  if (stopToken.stop_requested()) child->signalGroup(SIGKILL);
  supervisor.unregisterOneShot(child->pid());
  return collector->finish(*child->exitStatus());
}

}  // namespace lh::ProcessRunner
