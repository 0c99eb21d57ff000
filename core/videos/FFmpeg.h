#pragma once
// One run of ffmpeg on a local video file, and what the app learns from a run beside a still
// (Thumbnailer): the video's length, for a video that came with none (one imported from the
// user's disks).
//
// A video file can come from anyone: ffmpeg reads only local files here (no network protocols),
// gets no standard input, and a run that takes longer than runTimeout is killed with whatever it
// started. Blocks the calling thread for one run; call it from background work.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lh::FFmpeg {

inline constexpr std::chrono::seconds runTimeout{30};

struct Run {
  int exitStatus = 0;
  // What it wrote to standard error, up to the first 64 KiB.
  std::string report;
};

// Runs `ffmpeg` with `arguments`; none when it could not be launched.
std::optional<Run> run(const std::filesystem::path& ffmpeg,
                       const std::vector<std::string>& arguments);

// The length in seconds that the file `video` states, as ffmpeg reports it on opening the file;
// none when it cannot be opened, states no length, or ffmpeg cannot be launched. The file is
// opened, not played through, so this costs little even for hours of video.
std::optional<double> lengthSeconds(const std::filesystem::path& ffmpeg,
                                    const std::filesystem::path& video);

// The length in ffmpeg's report of an input it opened: its "  Duration: HH:MM:SS.ss" line; none
// when there is none or it reads "N/A".
std::optional<double> lengthInReport(std::string_view report);

}  // namespace lh::FFmpeg
