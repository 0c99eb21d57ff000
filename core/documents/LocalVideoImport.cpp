#include "core/documents/LocalVideoImport.h"

#include <algorithm>
#include <chrono>

#include "core/documents/DocumentService.h"
#include "core/processes/HelperBinary.h"
#include "core/storage/AtomicFile.h"
#include "core/storage/Checksum.h"
#include "core/videos/Thumbnailer.h"
#include "core/videos/Video.h"
#include "core/videos/VideoLibraryService.h"
#include "core/videos/VideoSidecar.h"

namespace fs = std::filesystem;

namespace lh::LocalVideoImport {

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
  const fs::path folder = layout.videosFolder();
  fs::create_directories(folder);
  const std::string fileName = id + "." + extension;
  const fs::path target = folder / fileName;
  if (!fs::exists(fs::symlink_status(target))) {
    if (copy) {
      fs::copy_file(source, target);
    } else {
      fs::create_symlink(source, target);
    }
  }
  std::optional<std::string> subtitle;
  for (const char* kind : {"vtt", "srt"}) {
    fs::path beside = source;
    beside.replace_extension(kind);
    if (!fs::is_regular_file(beside)) continue;
    subtitle = id + ".en." + kind;
    if (!fs::exists(folder / *subtitle)) fs::copy_file(beside, folder / *subtitle);
    break;
  }
  std::optional<std::string> thumbnail;
  if (const auto ffmpeg = locate(HelperBinary::ffmpeg)) {
    if (Thumbnailer::makeThumbnail(ffmpeg->url, target, folder / (id + ".jpg"), 3.0)) {
      thumbnail = id + ".jpg";
    }
  }
  const VideoSidecar sidecar{
      .id = id,
      .title = DocumentService::titleFromFileName(source),
      .channel = "Imported",
      .description = "Imported from " + source.parent_path().filename().string(),
      .fileName = fileName,
      .thumbnailFile = thumbnail,
      .subtitleFile = subtitle,
      .downloadedAt =
          std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()),
      .sourceURL = source.string()};
  AtomicFile::write(folder / (id + ".json"), sidecar.encode());
  videos.recordDownload(sidecar);
  return true;
}

}  // namespace lh::LocalVideoImport
