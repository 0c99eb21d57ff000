#pragma once
// Runs a program that does one job and ends (yt-dlp, ffmpeg, pmtiles), passes each line it
// prints to the caller as it arrives, and returns its exit status with everything it printed.
//
// The child reads standard input from the null device, or from a file the caller has open. A line
// ends at a line feed or a carriage return (a progress display that rewrites its line gives one
// line per update); empty lines are dropped; invalid UTF-8 is replaced with U+FFFD, never dropped.
// The child is registered with the ProcessSupervisor from before its program starts to its end.
//
// The child leads a process group of its own. Cancelling through the stop token sends SIGTERM
// to the group and, 2 s later, SIGKILL if the child still runs; once a cancelled child has
// ended, whatever it started and left running is killed too; a cancel that comes before the
// child exists ends it as soon as it does. The run then returns as usual, with the signal's
// number as exit code: callers that care test their token.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/processes/LineSplitter.h"

namespace lh::ProcessRunner {

struct Result {
  std::int32_t exitCode;  // the exit status, or the number of the signal that ended the child
  std::string stdout;     // every line of standard output followed by "\n", then any unended rest
  std::string stderr;     // the same for standard error
  bool operator==(const Result&) const = default;
};

// Called once for each complete non-empty line, on the stream's reader thread; `isStderr` is
// true for a line of standard error. Lines of one stream arrive in order.
using LineHandler = std::function<void(const std::string& line, bool isStderr)>;

// Runs `program` with `arguments` and returns once it has ended, whatever its exit status.
// `environment` adds to, or replaces, the inherited variables; no working folder keeps the
// app's. `standardInput`, when not -1, is an open file the program reads as its standard input
// (it shares the descriptor's offset). Throws UserFacingError "<file name> could not be
// launched" when it cannot be started.
Result run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
           const std::optional<std::filesystem::path>& workingDirectory = std::nullopt,
           const std::map<std::string, std::string>& environment = {}, LineHandler onLine = nullptr,
           std::stop_token stopToken = {}, int standardInput = -1);

// The per-run collector of both streams: complete lines go to the caller's handler (outside
// the lock) and into the collected text. Thread-safe.
class LineCollector {
 public:
  explicit LineCollector(LineHandler onLine) : onLine_(std::move(onLine)) {}

  void collect(std::span<const std::uint8_t> chunk, bool isStderr);
  // The collected texts with each stream's unended last line appended as it is (these lines
  // do not reach the handler).
  Result finish(std::int32_t exitCode);

 private:
  std::mutex mutex_;
  LineSplitter outBuf_{"\r\n"};
  LineSplitter errBuf_{"\r\n"};
  std::string stdout_;
  std::string stderr_;
  const LineHandler onLine_;
};

}  // namespace lh::ProcessRunner
