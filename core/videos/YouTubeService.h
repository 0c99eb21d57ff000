#pragma once
// Drives yt-dlp for the video library of one opened library: lists what a source contains and
// has it recorded as "indexed" videos (index), downloads one video with its subtitles, thumbnail
// and info file into "videos" and has the files recorded (download), and reads one video's
// metadata (info). yt-dlp's error output becomes a short message for the user (classifyError).
//
// The service writes only the status column of a video row itself; everything else is recorded
// through VideoLibraryService. It has no mutable state: several sources may be indexed at once,
// beside a download. Every call blocks; the yt-dlp runs stop when `stop` is requested, taking
// what yt-dlp started (ffmpeg) with them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "core/storage/LibraryLayout.h"
#include "core/videos/Video.h"
#include "core/videos/VideoLibraryService.h"
#include "core/videos/YtDlpInfo.h"
#include "core/videos/YtDlpProgressParser.h"

namespace lh {

class YouTubeService {
 public:
  // What a download reports: progress of a file, or a short status text to show instead.
  using DownloadEvent = std::variant<YtDlpProgressParser::Progress, YtDlpProgressParser::Status>;
  // Called on the thread that reads yt-dlp's output, and once ("Indexing…") on the caller's.
  using ProgressCallback = std::function<void(const DownloadEvent&)>;

  YouTubeService(LibraryLayout layout, std::shared_ptr<VideoLibraryService> library);

  const LibraryLayout& layout() const { return layout_; }
  const std::shared_ptr<VideoLibraryService>& library() const { return library_; }

  // Downloads `video` in `quality` and returns it as recorded. The row reads "downloading" while
  // yt-dlp runs, "queued" when the download was cancelled (then lh::Cancelled is thrown), and
  // "failed" when it failed. Throws the lookup error when yt-dlp is missing (row unchanged);
  // UserFacingError "Download failed" (title, ": ", the classified message) when yt-dlp failed
  // without leaving "<id>.mp4", or when the id cannot be a file name (before yt-dlp runs);
  // linkedFolderError when the videos folder is a link (before yt-dlp runs); the launch error;
  // finalisation's errors.
  //
  // A video larger than the drive of the videos folder can keep (FAT32's 4 GiB less one byte,
  // or this process's limit) throws DriveRefusal: yt-dlp refuses it before writing any of it
  // where the site or the server gives its size; otherwise a write of it fails with EFBIG,
  // told by yt-dlp's "File too large" or, where ffmpeg's merge failed, by a file of the video
  // left at the drive's largest size. Either way the unfinished files of the video
  // (YtDlpCommand::isUnfinishedFileOf, an earlier try's among them) are removed, since every
  // later try would end alike; a name that is also the file of another recorded video whose id
  // begins with this one's stays. Subtitles, thumbnail and info file written before the video
  // stay for a try on another drive.
  Video download(const Video& video, VideoQuality quality, const ProgressCallback& progress,
                 std::stop_token stop = {});

  // Lists `source` (at most `maximum` entries when given), records the listing in one
  // transaction and returns the number of videos found. When yt-dlp prints no JSON, the
  // classified message becomes the source's last error and UserFacingError "Could not index
  // source" is thrown; a listing that does not decode or record leaves its message there too.
  int index(const VideoSource& source, std::optional<std::int64_t> maximum = std::nullopt,
            std::stop_token stop = {});

  // yt-dlp's description of one video link. Throws UserFacingError "Could not read video" when
  // yt-dlp prints no JSON, and decoding errors.
  YtDlpInfo info(const std::string& url, std::stop_token stop = {});

  // The last line of the text that says ERROR (less "ERROR: "), read for the site's sign-in
  // check, private and unavailable videos and unsupported links; without such a line a failed
  // name lookup gives "No internet connection.", else the last line, else "yt-dlp exited with an
  // error.".
  static std::string classifyError(const std::string& output);

 private:
  // The status write on the way to a reported error: its own failure must not hide that error.
  void setStatusQuietly(Video::Status status, const std::string& id) noexcept;
  // The names of the unfinished files of the video `id` in the videos folder (regular files
  // only, none that is also another recorded video's); none when the folder cannot be listed,
  // which is logged.
  std::vector<std::string> unfinishedFiles(const std::string& id) const;
  // Whether one of the files `names` in the videos folder holds `largestFile` bytes or more.
  bool leftAFileOfSize(const std::vector<std::string>& names, std::int64_t largestFile) const;
  // Whether `fileName`, which begins with "<id>.", names a file of another recorded video.
  bool isFileOfAnotherVideo(const std::string& id, const std::string& fileName) const;

  LibraryLayout layout_;
  std::shared_ptr<VideoLibraryService> library_;
};

}  // namespace lh
