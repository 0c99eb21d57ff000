/*
 * Builds ffmpeg command lines for a single scaled frame and runs them through FFmpeg::run. The
 * first attempt seeks to the requested time; the second uses the same arguments without the seek.
 */
#include "core/videos/Thumbnailer.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/videos/FFmpeg.h"

namespace lh::Thumbnailer {

namespace {

// The exit status of one ffmpeg run, or nothing when it could not be launched.
std::optional<int> runFFmpeg(const std::filesystem::path& ffmpeg,
                             const std::vector<std::string>& arguments) {
  const auto run = FFmpeg::run(ffmpeg, arguments);
  if (!run) return std::nullopt;
  return run->exitStatus;
}

bool isFile(const std::filesystem::path& file) {
  // The error_code overload reports a file system failure as false where the other would throw.
  std::error_code error;
  return std::filesystem::is_regular_file(file, error);
}

}  // namespace

bool makeThumbnail(const std::filesystem::path& ffmpeg, const std::filesystem::path& video,
                   const std::filesystem::path& output, double atSeconds) {
  // With standard input off, ffmpeg cannot ask about an existing output file, so "-y" must answer
  // in advance.
  const std::vector<std::string> head = {"-nostdin", "-y", "-loglevel", "error"};
  const std::vector<std::string> input = {"-protocol_whitelist", "file", "-i", video.string()};
  const std::vector<std::string> tail = {"-frames:v", "1", "-vf", "scale=480:-2", output.string()};

  std::vector<std::string> seeking = head;
  // Written as a decimal number: 3 seconds as "3.0".
  const std::string at = atSeconds == static_cast<double>(static_cast<long long>(atSeconds))
                             ? fmt::format("{:.1f}", atSeconds)
                             : fmt::format("{}", atSeconds);
  // Must stand before "-i": there it seeks in the input, while after it ffmpeg would decode and
  // discard everything up to that time.
  seeking.insert(seeking.end(), {"-ss", at});
  seeking.insert(seeking.end(), input.begin(), input.end());
  seeking.insert(seeking.end(), tail.begin(), tail.end());
  const auto first = runFFmpeg(ffmpeg, seeking);
  if (!first) return false;
  if (*first == 0 && isFile(output)) return true;

  std::vector<std::string> firstFrame = head;
  firstFrame.insert(firstFrame.end(), input.begin(), input.end());
  firstFrame.insert(firstFrame.end(), tail.begin(), tail.end());
  const auto second = runFFmpeg(ffmpeg, firstFrame);
  // An empty optional never equals 0, so a failed launch also gives false.
  return second == 0 && isFile(output);
}

}  // namespace lh::Thumbnailer
