#include "core/documents/LocalVideoImport.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/documents/DocumentService.h"
#include "core/processes/HelperBinary.h"
#include "core/storage/Checksum.h"
#include "core/storage/DriveRefusal.h"
#include "core/storage/LibraryTree.h"
#include "core/videos/FFmpeg.h"
#include "core/videos/Thumbnailer.h"
#include "core/videos/Video.h"
#include "core/videos/VideoLibraryService.h"
#include "core/videos/VideoSidecar.h"

namespace fs = std::filesystem;

namespace lh::LocalVideoImport {
namespace {

// The subtitle found by name beside a video is copied into the library, which the share
// serves: it is taken when it is a regular file there, or a link leading to one below the
// video's own folder, never a link to a file elsewhere on this computer.
bool isSubtitleBeside(const fs::path& subtitle, const fs::path& video) {
  std::error_code error;
  const fs::file_status own = fs::symlink_status(subtitle, error);
  if (error || !(fs::is_regular_file(own) || fs::is_symlink(own))) return false;
  const fs::path real = fs::canonical(subtitle, error);
  if (error || !fs::is_regular_file(fs::symlink_status(real, error)) || error) return false;
  if (!fs::is_symlink(own)) return true;
  const fs::path folder = fs::canonical(video.parent_path(), error);
  if (error) return false;
  const fs::path relative = real.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

constexpr std::string_view linksRefused =
    "Turn on \u201cCopy videos into the library\u201d, or move the library to a drive formatted "
    "ext4.";

}  // namespace

std::string videoID(const fs::path& file) {
  return "local-" + Checksum::sha256(file.filename().string()).substr(0, 12);
}

bool importVideo(VideoLibraryService& videos, const LibraryLayout& layout, const fs::path& source,
                 bool copy) {
  const std::string id = videoID(source);
  std::string extension = source.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (const auto known = videos.video(id); known && known->status == Video::Status::downloaded) {
    return false;
  }
  const LibraryTree library(layout);
  const fs::path folder = layout.videosFolder();
  library.createFolders(folder);
  const std::string fileName = id + "." + extension;
  const fs::path target = folder / fileName;
  if (!library.kind(target)) {
    if (copy) {
      library.copyIn(source, target);
    } else {
      // The user's own file stays where it is; the library refers to it. Where the drive cannot
      // (exFAT, FAT32), nothing is copied unasked: the user chose to keep the drive's room.
      const Descriptor videos = library.openFolder(folder);
      if (::symlinkat(source.c_str(), videos.get(), fileName.c_str()) != 0) {
        const int error = errno;
        if (DriveRefusal::refusesLinks(error)) {
          throw DriveRefusal(DriveRefusal::Rule::symbolicLinks, target, error,
                             DriveCapabilities::fromType(folder), std::string(linksRefused));
        }
        throw FileError("create", target, error);
      }
    }
  }
  std::optional<std::string> subtitle;
  for (const char* kind : {"vtt", "srt"}) {
    fs::path beside = source;
    beside.replace_extension(kind);
    if (!isSubtitleBeside(beside, source)) continue;
    subtitle = id + ".en." + kind;
    if (!library.kind(folder / *subtitle)) library.copyIn(beside, folder / *subtitle);
    break;
  }
  std::optional<std::string> thumbnail;
  std::optional<double> length;
  if (const auto ffmpeg = locate(HelperBinary::ffmpeg)) {
    if (Thumbnailer::makeThumbnail(ffmpeg->url, target, folder / (id + ".jpg"), 3.0)) {
      thumbnail = id + ".jpg";
    }
    // A file from the user's disks comes without the length a video site states; the file
    // states its own.
    length = FFmpeg::lengthSeconds(ffmpeg->url, target);
  }
  const VideoSidecar sidecar{
      .id = id,
      .title = DocumentService::titleFromFileName(source),
      .channel = "Imported",
      .durationSeconds = length,
      .description = "Imported from " + source.parent_path().filename().string(),
      .fileName = fileName,
      .thumbnailFile = thumbnail,
      .subtitleFile = subtitle,
      .downloadedAt =
          std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()),
      .sourceURL = source.string()};
  library.writeAtomically(folder / (id + ".json"), sidecar.encode());
  videos.recordDownload(sidecar);
  return true;
}

}  // namespace lh::LocalVideoImport
