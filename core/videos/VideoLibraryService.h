#pragma once
// The store of the video library of one opened library: the rows of `video_sources`, `videos`,
// `videos_fts`, `transcript_segments`, `transcript_fts` and `playback_positions`, and the files
// of the library's "videos" folder.
//
// Records and lookups: sources are added, listed and removed; videos listed by status and
// source, their status written. Recording: a source's listing (recordIndex, inside the caller's
// transaction), a finished yt-dlp download (finalizeDownload: picks the files, writes the
// sidecar, records the rows and the transcript), a video whose sidecar exists (recordDownload,
// also for the folder importer's local videos), and the rows rebuilt from the sidecars in the
// folder (reconcile). Reading: full-text searches over titles, channels and descriptions and over
// transcript segments, a video's transcript, and playback positions.
//
// Full-text rows are keyed by rowid so that replacing a video's entries never scans the
// full-text tables: a transcript_fts row has the rowid of its transcript_segments row, and a
// videos_fts row a rowid derived from the video id (searchRowid). Every writer of these tables
// goes through this service.
//
// No file name from a row or a sidecar, and no id, is used in a path unless isPlainFileName
// holds for it (Video.h): such a file is left alone, and such a sidecar passed over. The folder
// is listed and its sidecars, subtitles and yt-dlp files read through a LibraryTree: a "videos"
// folder that is a link is neither listed nor read, and a link in its place is read for none of
// them (only a video file itself may be a link: an imported video may lead to the user's file).
//
// No state of its own and no locks: every statement runs on the index connection's serial queue
// and each multi-statement write is one "BEGIN IMMEDIATE" transaction. Callable from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"
#include "core/videos/SubtitleParser.h"
#include "core/videos/Video.h"
#include "core/videos/VideoSidecar.h"
#include "core/videos/YtDlpInfo.h"

namespace lh {

class VideoLibraryService {
 public:
  // A video found by its title, channel or description; score is the negated bm25 (higher is
  // better).
  struct MetadataHit {
    Video video;
    double score = 0;
    bool operator==(const MetadataHit&) const = default;
  };
  // A transcript segment that matched.
  struct TranscriptHit {
    Video video;
    double startSeconds = 0;
    std::string text;
    double score = 0;
    bool operator==(const TranscriptHit&) const = default;
    // The video id, "@" and the start in shortest round-trip form ("abc@12.0").
    std::string id() const;
  };

  VideoLibraryService(LibraryLayout layout, std::shared_ptr<IndexDatabase> database);

  const LibraryLayout& layout() const { return layout_; }
  const std::shared_ptr<IndexDatabase>& database() const { return database_; }

  // The file `name` in the "videos" folder; nothing when it is no plain file name or absent.
  std::optional<std::filesystem::path> fileURL(const std::optional<std::string>& name) const;

  // ---- Records (throw SQLiteDatabase::SQLiteError unless said otherwise).

  std::optional<Video> video(const std::string& id);
  // The videos of that status and source (each filter optional), most recently downloaded or
  // listed first, then the later upload day.
  std::vector<Video> videos(std::optional<Video::Status> status = std::nullopt,
                            std::optional<std::int64_t> sourceId = std::nullopt);
  void setStatus(Video::Status status, const std::string& id);
  // Newest added first.
  std::vector<VideoSource> sources();
  // Adds the link as the user typed it (YtDlpCommand::normalizedURL), or finds the source that
  // has it already, unchanged. Throws UserFacingError "Not a valid address" when the link is not
  // a URL with a host.
  VideoSource addSource(std::string_view typed);
  // With `deleteIndexedVideos`, first removes the source's videos that were only listed; the
  // others stay, without a source.
  void removeSource(std::int64_t id, bool deleteIndexedVideos);

  // ---- Recording.

  // Writes a listing: the source's title, uploader, time, count (errors cleared), and one row per
  // flattened video with an id. A new row is "indexed"; an existing one keeps its status, files,
  // download time and quality, and keeps stored metadata where the listing has none. Must run
  // inside the caller's transaction.
  void recordIndex(const YtDlpInfo& info, const std::vector<YtDlpInfo>& videos,
                   std::int64_t sourceId);
  void setSourceError(std::int64_t sourceId, const std::optional<std::string>& message);
  // Records what a yt-dlp download of `id` left in "videos": the video file, subtitles (English
  // first), thumbnail (made with `ffmpeg` at 3 s when none came), the info file's metadata (the
  // info file is deleted), the sidecar "<id>.json", then the rows in one transaction. Returns the
  // recorded video. Throws UserFacingError "Download incomplete" when there is no video file (or
  // the id is no plain file name), FileError/EncodingError of the sidecar, and database errors.
  Video finalizeDownload(const std::string& id, VideoQuality quality,
                         const std::optional<std::string>& sourceURL,
                         const std::optional<std::filesystem::path>& ffmpeg);
  // Records a video from its sidecar in one transaction; without a size the file is measured
  // (0 when it cannot be).
  void recordDownload(const VideoSidecar& sidecar,
                      std::optional<std::int64_t> fileSize = std::nullopt,
                      std::optional<std::int64_t> sourceId = std::nullopt);
  // The row writes of a downloaded video: the row ("downloaded"), its search entry and its
  // transcript from the sidecar's subtitle file (none when it cannot be read). Runs inside the
  // caller's transaction.
  void upsertDownloaded(const VideoSidecar& sidecar, std::optional<std::int64_t> sourceId,
                        std::int64_t fileSize);
  // Removes a download: the rows first (transcript; with `keepIndexed` the row goes back to
  // "indexed" with its file fields cleared, else the row and its search entry go), then the
  // files (video, thumbnail, subtitle, sidecar; removed outright, missing ones passed over), then
  // the video's line of the yt-dlp archive, so that it can be downloaded again.
  void deleteDownload(const Video& video, bool keepIndexed);
  // Records again every sidecar in "videos" whose video file exists and whose row is missing or
  // stale; returns how many. Never deletes anything. One pass runs at a time in the process; a
  // second waits for the first.
  int reconcile();

  // ---- Reading.

  // Segments matching the query, best first; every term required (the last as a prefix) unless
  // `anyTerm`. A query without letters or digits gives nothing and runs no statement.
  std::vector<TranscriptHit> searchTranscripts(std::string_view query, int limit, bool anyTerm);
  // Videos whose title (×4), channel (×2) or description matches, best first; with
  // `downloadedOnly` only downloaded ones, filtered before the limit.
  std::vector<MetadataHit> searchMetadata(std::string_view query, int limit, bool downloadedOnly,
                                          bool anyTerm);
  // Metadata matches, then videos found only through their transcripts, each once (100 of each).
  std::vector<Video> searchVideos(std::string_view query, bool downloadedOnly);
  // The stored segments of a video by start time.
  std::vector<SubtitleCue> transcript(const std::string& videoId);
  std::optional<double> playbackPosition(const std::string& videoId);
  void savePlaybackPosition(const std::string& videoId, double seconds);

  // The rowid of a video's videos_fts row.
  static std::int64_t searchRowid(std::string_view videoId);

 private:
  SQLiteDatabase& db() const { return *database_->db(); }

  LibraryLayout layout_;
  std::shared_ptr<IndexDatabase> database_;
};

}  // namespace lh
