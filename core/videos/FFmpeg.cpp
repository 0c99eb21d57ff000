/*
 * Launches ffmpeg as a supervised child process, gathers its standard error up to a limit and
 * reads a video's length out of that text. The output handler and the waiting caller share one
 * locked buffer. lengthSeconds chains the two halves: run produces the report, lengthInReport
 * parses it.
 */
#include "core/videos/FFmpeg.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "core/processes/ChildProcess.h"
#include "core/processes/ProcessSupervisor.h"

namespace lh::FFmpeg {

namespace {

constexpr std::size_t reportLimit = 64 * 1024;

// Standard error as it arrives on the watcher thread, kept up to the limit.
struct Collected {
  std::mutex lock;
  std::string text;
};

// The number at the start of `text`, which must be followed by `end`.
std::optional<double> numberBefore(std::string_view& text, char end) {
  double value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end-of-text test comes before the dereference, so a number that ends the text is refused
  // without reading past it.
  if (parsed.ec != std::errc() || parsed.ptr == text.data() + text.size() || *parsed.ptr != end) {
    return std::nullopt;
  }
  // Drops the number and its separator, so the next call starts at the next field: "01:02:03.5"
  // becomes "02:03.5".
  text.remove_prefix(static_cast<std::size_t>(parsed.ptr - text.data()) + 1);
  return value;
}

}  // namespace

std::optional<Run> run(const std::filesystem::path& ffmpeg,
                       const std::vector<std::string>& arguments) {
  ChildProcess::Options options;
  options.executable = ffmpeg;
  options.arguments = arguments;
  options.input = ChildProcess::Input::nullDevice;
  options.ownProcessGroup = true;
  auto& supervisor = ProcessSupervisor::shared();
  // Shared with the output handler, which holds its own reference, so the buffer lives as long as
  // either side needs it.
  const auto collected = std::make_shared<Collected>();
  std::shared_ptr<ChildProcess> recorded;
  std::shared_ptr<ChildProcess> child;
  try {
    child = ChildProcess::launch(
        options,
        [collected](std::span<const std::uint8_t> chunk, OutputStream stream) {
          if (stream != OutputStream::standardError) return;
          const std::lock_guard guard(collected->lock);
          // Cannot wrap below zero, because no append takes the text past the limit; once full,
          // room is 0 and further output is dropped.
          const std::size_t room = reportLimit - collected->text.size();
          collected->text.append(reinterpret_cast<const char*>(chunk.data()),
                                 std::min(room, chunk.size()));
        },
        nullptr,
        [&](const std::shared_ptr<ChildProcess>& launched) {
          // Kept before registering, so that if the launch throws after this point the catch block
          // still knows which pid to unregister.
          recorded = launched;
          supervisor.registerOneShot(launched, ffmpeg);
        });
  } catch (const std::exception&) {
    if (recorded) supervisor.unregisterOneShot(recorded->pid());
    return std::nullopt;
  }
  if (!child->waitForExit(std::chrono::steady_clock::now() + runTimeout)) {
    // Signals the whole group, made possible by ownProcessGroup above, so helpers ffmpeg started
    // end too; the second wait then has no deadline.
    child->signalGroup(SIGKILL);
    child->waitForExit();
  }
  supervisor.unregisterOneShot(child->pid());
  const std::lock_guard guard(collected->lock);
  return Run{child->exitStatus().value_or(-1), collected->text};
}

std::optional<double> lengthInReport(std::string_view report) {
  // ffmpeg's own line, indented by two spaces; the file's metadata, which anyone can write, is
  // printed further in.
  constexpr std::string_view key = "  Duration: ";
  for (std::size_t start = 0; start < report.size();) {
    // A last line without a newline gives npos, which is cut to the text's size.
    const std::size_t end = std::min(report.find('\n', start), report.size());
    std::string_view line = report.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    const auto hours = numberBefore(line, ':');
    const auto minutes = numberBefore(line, ':');
    if (!hours || !minutes) return std::nullopt;  // "N/A"
    double seconds = 0;
    if (std::from_chars(line.data(), line.data() + line.size(), seconds).ec != std::errc()) {
      return std::nullopt;
    }
    // "00:01:02.50" gives 0 × 3600 + 1 × 60 + 2.5 = 62.5.
    const double length = *hours * 3600 + *minutes * 60 + seconds;
    // from_chars also accepts "inf" and "nan", which must not pass as a length.
    if (!std::isfinite(length) || length < 0) return std::nullopt;
    return length;
  }
  return std::nullopt;
}

std::optional<double> lengthSeconds(const std::filesystem::path& ffmpeg,
                                    const std::filesystem::path& video) {
  // With an input and no output ffmpeg describes the input, then ends with an error status:
  // the description is what is wanted.
  const auto opened = run(
      ffmpeg, {"-nostdin", "-hide_banner", "-protocol_whitelist", "file", "-i", video.string()});
  if (!opened) return std::nullopt;
  return lengthInReport(opened->report);
}

}  // namespace lh::FFmpeg
