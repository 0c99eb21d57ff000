#pragma once
// A still of a video as a picture 480 pixels wide (height in proportion, even), made by ffmpeg,
// for videos that came without a thumbnail: downloads, and local videos the folder importer
// brings in. The picture's format follows the output file's name (".jpg" for JPEG).
//
// Blocks the calling thread for one or two ffmpeg runs (FFmpeg::run: local files only, killed
// after FFmpeg::runTimeout); call it from background work.

#include <filesystem>

namespace lh::Thumbnailer {

// Writes the frame at `atSeconds` to `output`, overwriting it; when that run fails or writes no
// file (a time beyond the end of a short video), takes the first frame instead. True only when a
// run exited with status 0 and the output file exists afterwards. Never throws: a missing or
// unlaunchable ffmpeg gives false after one attempt.
bool makeThumbnail(const std::filesystem::path& ffmpeg, const std::filesystem::path& video,
                   const std::filesystem::path& output, double atSeconds);

}  // namespace lh::Thumbnailer
