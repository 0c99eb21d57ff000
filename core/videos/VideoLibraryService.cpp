/*
 * Keeps the database rows for videos in step with the files in the library's videos folder, and
 * answers searches over both metadata and transcripts. A listing writes rows without files through
 * recordIndex. A download goes through finalizeDownload, which gathers what yt-dlp left, writes a
 * JSON sidecar and then the rows; recordDownload and reconcile start from a sidecar instead. These
 * three meet in upsertDownloaded, which replaces the row, its search entry and its transcript
 * together and so needs a surrounding transaction. The searches depend on the rowids chosen by
 * those writes, so a change to either side must be matched in the other.
 */
#include "core/videos/VideoLibraryService.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "core/storage/Checksum.h"
#include "core/storage/Config.h"
#include "core/storage/FTSQuery.h"
#include "core/storage/JSONCoding.h"
#include "core/storage/LibraryTree.h"
#include "core/storage/UserFacingError.h"
#include "core/text/Unicode.h"
#include "core/videos/Thumbnailer.h"
#include "core/videos/YtDlpCommand.h"

namespace lh {

namespace {

// One pass over the folder at a time in this process, whichever service object runs it: a pass
// started while another still runs (the library opened again, a pack installed, a rebuild) would
// otherwise take the same files in twice.
std::mutex reconcilePass;

using Value = SQLiteDatabase::Value;
using Row = SQLiteDatabase::Row;
namespace fs = std::filesystem;

// An absent value becomes SQL NULL rather than an empty string. The upserts below depend on that,
// because COALESCE falls back to the stored value only on NULL.
Value text(const std::optional<std::string>& value) {
  return value ? Value::text(*value) : Value::null();
}

double now() { return secondsSince1970(std::chrono::system_clock::now()); }

// Columns are read by name, so the same function serves `SELECT *` and the aliased list in
// videoColumns. A status that cannot be parsed reads as indexed, meaning listed but not
// downloaded.
Video videoFromRow(const Row& row) {
  Video video;
  video.id = row.string("id").value_or("");
  video.sourceId = row.int64("source_id");
  video.title = row.string("title").value_or("");
  video.channel = row.string("channel");
  video.durationSeconds = row.doubleValue("duration_seconds");
  video.uploadDate = row.string("upload_date");
  video.description = row.string("description");
  video.webpageURL = row.string("webpage_url");
  video.thumbnailURL = row.string("thumbnail_url");
  video.indexedAt = row.date("indexed_at");
  video.downloadedAt = row.date("downloaded_at");
  video.fileName = row.string("file_name");
  video.fileSize = row.int64("file_size");
  video.thumbnailFile = row.string("thumbnail_file");
  video.subtitleFile = row.string("subtitle_file");
  video.quality = parseVideoQuality(row.string("quality").value_or(""));
  video.status =
      parseVideoStatus(row.string("status").value_or("")).value_or(Video::Status::indexed);
  return video;
}

// A kind that cannot be parsed reads as a single video, and a missing added_at reads as the
// current time, so an incomplete row still yields a usable source.
VideoSource sourceFromRow(const Row& row) {
  VideoSource source;
  source.id = row.int64("id").value_or(0);
  source.url = row.string("url").value_or("");
  source.kind = YtDlpCommand::parseSourceKind(row.string("kind").value_or(""))
                    .value_or(YtDlpCommand::SourceKind::video);
  source.title = row.string("title");
  source.uploader = row.string("uploader");
  source.addedAt = row.date("added_at").value_or(std::chrono::system_clock::now());
  source.lastIndexedAt = row.date("last_indexed_at");
  source.itemCount = row.int64("item_count").value_or(0);
  source.lastError = row.string("last_error");
  return source;
}

// Takes what follows the last dot, so "abc.en.VTT" gives "vtt". A name with no dot, or one that
// ends in a dot, gives an empty string.
std::string lowercasedExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  return Unicode::lowercased(std::string_view(name).substr(dot + 1));
}

// Only the name is lowercased, so the extensions passed in must be lower case and without the dot.
bool hasExtension(const std::string& name, std::initializer_list<std::string_view> extensions) {
  const std::string extension = lowercasedExtension(name);
  return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// The names of the library folder's entries that are regular files or links to them (an
// imported video may be a link to the user's own file); empty when it cannot be listed or is
// itself a link. Directory order is arbitrary, so every choice below is made in name order.
std::vector<std::string> listFolder(const LibraryTree& library, const fs::path& folder) {
  std::vector<std::string> names;
  try {
    for (const auto& entry : library.list(folder)) {
      // With the error_code overload, a link whose target is gone counts as not a file instead of
      // throwing and ending the whole listing.
      std::error_code typeError;
      const bool file = entry.kind == LibraryTree::Kind::file ||
                        (entry.kind == LibraryTree::Kind::link &&
                         fs::is_regular_file(folder / entry.name, typeError));
      if (file) names.push_back(entry.name);
    }
  } catch (const FileError&) {
    return {};
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The text of a regular file of the library; none when it cannot be read or is reached through
// a link (sidecars, subtitles and yt-dlp's files are always the library's own).
std::optional<std::string> readText(const LibraryTree& library, const fs::path& file) {
  try {
    return library.read(file);
  } catch (const FileError&) {
    return std::nullopt;
  }
}

// Follows links, so an imported video that is a link is measured by its target. A failure gives 0,
// which cannot be told apart from an empty file.
std::int64_t fileSize(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

// A video-only or audio-only part that a failed merge left behind: "<id>.f137.mp4".
bool isFormatPart(const std::string& name, const std::string& id) {
  // The name must already start with the id and a dot, since substr throws when the name is
  // shorter. For id "abc", "abc.f137.mp4" leaves "f137.mp4", then "137.mp4" with the dot at 3 and
  // digits before it, so it is a part. "abc.fr.vtt" is not one, because "r" is no digit.
  std::string_view rest = std::string_view(name).substr(id.size() + 1);
  if (!rest.starts_with('f')) return false;
  rest.remove_prefix(1);
  const auto dot = rest.find('.');
  if (dot == 0 || dot == std::string_view::npos) return false;
  return std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(dot),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// The first candidate with one of the extensions, preferring exactly "<id>.<extension>".
std::optional<std::string> choose(const std::vector<std::string>& candidates, const std::string& id,
                                  std::initializer_list<std::string_view> extensions) {
  std::optional<std::string> first;
  for (const auto& name : candidates) {
    if (!hasExtension(name, extensions)) continue;
    // Candidates start with the id and a dot, so comparing lengths is enough to find the exact
    // name. For id "abc", "abc.mp4" has 3 + 1 + 3 = 7 characters and wins at once, while
    // "abc.en.mp4" has 10 and is only remembered as a fallback.
    if (name.size() == id.size() + 1 + lowercasedExtension(name).size()) return name;
    if (!first) first = name;
  }
  return first;
}

// On conflict the columns follow three rules. The stored source_id wins, so a video stays with the
// source that first had it. Descriptive fields take the new value but keep the old one when the
// new is NULL. File columns are overwritten even with NULL, so a new download without subtitles
// does not keep the name of an old subtitle file. The placeholders must stay in the order
// upsertDownloaded binds them.
constexpr const char* upsertDownloadedSQL =
    "INSERT INTO videos(id, source_id, title, channel, duration_seconds, upload_date, description, "
    "webpage_url, downloaded_at, file_name, file_size, thumbnail_file, subtitle_file, quality, "
    "status)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'downloaded')\nON CONFLICT(id) DO "
    "UPDATE SET source_id = COALESCE(videos.source_id, excluded.source_id), title = "
    "excluded.title, channel = COALESCE(excluded.channel, videos.channel),\n    duration_seconds = "
    "COALESCE(excluded.duration_seconds, videos.duration_seconds), upload_date = "
    "COALESCE(excluded.upload_date, videos.upload_date),\n    description = "
    "COALESCE(excluded.description, videos.description), webpage_url = "
    "COALESCE(excluded.webpage_url, videos.webpage_url),\n    downloaded_at = "
    "excluded.downloaded_at, file_name = excluded.file_name, file_size = excluded.file_size, "
    "thumbnail_file = excluded.thumbnail_file,\n    subtitle_file = excluded.subtitle_file, "
    "quality = excluded.quality, status = 'downloaded'";

// The update part names neither status nor a file column, which is what keeps a downloaded video
// downloaded when its channel is listed again. A video found in two playlists keeps the source_id
// of the first, and one without a source takes that of the next listing.
constexpr const char* recordIndexSQL =
    "INSERT INTO videos(id, source_id, title, channel, duration_seconds, upload_date, description, "
    "webpage_url, thumbnail_url, indexed_at, status)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "'indexed')\nON CONFLICT(id) DO UPDATE SET source_id = COALESCE(videos.source_id, "
    "excluded.source_id), title = excluded.title,\n    channel = COALESCE(excluded.channel, "
    "videos.channel), duration_seconds = COALESCE(excluded.duration_seconds, "
    "videos.duration_seconds),\n    upload_date = COALESCE(excluded.upload_date, "
    "videos.upload_date), description = COALESCE(excluded.description, videos.description),\n    "
    "webpage_url = COALESCE(excluded.webpage_url, videos.webpage_url), thumbnail_url = "
    "COALESCE(excluded.thumbnail_url, videos.thumbnail_url), indexed_at = excluded.indexed_at";

// Deleting a rowid that is not there does nothing, so the same two steps serve new and known
// videos. They belong in one transaction: between them the video cannot be found by search.
void replaceSearchEntry(SQLiteDatabase& db, const std::string& id, const std::string& title,
                        const std::optional<std::string>& channel,
                        const std::optional<std::string>& description) {
  const auto rowid = VideoLibraryService::searchRowid(id);
  db.execute("DELETE FROM videos_fts WHERE rowid = ?", {Value::integer(rowid)});
  db.execute(
      "INSERT INTO videos_fts(rowid, video_id, title, channel, description) VALUES (?, ?, ?, ?, ?)",
      {Value::integer(rowid), Value::text(id), Value::text(title), text(channel),
       text(description)});
}

// The full-text rows are found through the segment ids, so they must go first. In the other order
// the subquery would find no segments and the full-text rows would stay behind.
void deleteTranscript(SQLiteDatabase& db, const std::string& id) {
  db.execute(
      "DELETE FROM transcript_fts WHERE rowid IN (SELECT id FROM transcript_segments WHERE "
      "video_id = ?)",
      {Value::text(id)});
  db.execute("DELETE FROM transcript_segments WHERE video_id = ?", {Value::text(id)});
}

// Whole numbers below 1e15 get one decimal, so 12 becomes "12.0". Other values take the shortest
// form that reads back the same, such as "12.5".
std::string shortestDecimal(double value) {
  if (value == static_cast<double>(static_cast<long long>(value)) && std::abs(value) < 1e15) {
    return fmt::format("{:.1f}", value);
  }
  return fmt::format("{}", value);
}

// The columns of a video row, prefixed for joins that read other tables' columns too.
constexpr const char* videoColumns =
    "v.id AS id, v.source_id AS source_id, v.title AS title, v.channel AS channel, "
    "v.duration_seconds AS duration_seconds, v.upload_date AS upload_date, v.description AS "
    "description, v.webpage_url AS webpage_url, v.thumbnail_url AS thumbnail_url, v.indexed_at AS "
    "indexed_at, v.downloaded_at AS downloaded_at, v.file_name AS file_name, v.file_size AS "
    "file_size, v.thumbnail_file AS thumbnail_file, v.subtitle_file AS subtitle_file, v.quality AS "
    "quality, v.status AS status";

}  // namespace

// Unique only as far as one video has no two segments with the same start, since nothing else of
// the segment goes into the id.
std::string VideoLibraryService::TranscriptHit::id() const {
  return video.id + "@" + shortestDecimal(startSeconds);
}

VideoLibraryService::VideoLibraryService(LibraryLayout layout,
                                         std::shared_ptr<IndexDatabase> database)
    : layout_(std::move(layout)), database_(std::move(database)) {}

std::int64_t VideoLibraryService::searchRowid(std::string_view videoId) {
  // 60 bits of the id's digest: collisions are out of reach for any library.
  const std::string digest = Checksum::sha256(videoId);
  std::int64_t value = 0;
  // Fifteen hex digits are 60 bits, so the value is at most 2^60 - 1 and always fits a positive
  // signed 64-bit rowid. Stored search entries are found again only by repeating this calculation,
  // so changing it would leave the existing entries unreachable for replacement and deletion.
  std::from_chars(digest.data(), digest.data() + 15, value, 16);
  return value == 0 ? 1 : value;
}

// The disk is not consulted: a path is returned even when no such file exists, and callers must
// cope with a missing file themselves.
std::optional<fs::path> VideoLibraryService::fileURL(const std::optional<std::string>& name) const {
  if (!name || !isPlainFileName(*name)) return std::nullopt;
  return layout_.videosFolder() / *name;
}

// ---- Records ----------------------------------------------------------------------------------

std::optional<Video> VideoLibraryService::video(const std::string& id) {
  const auto rows = db().query("SELECT * FROM videos WHERE id = ?", {Value::text(id)});
  if (rows.empty()) return std::nullopt;
  return videoFromRow(rows.front());
}

std::vector<Video> VideoLibraryService::videos(std::optional<Video::Status> status,
                                               std::optional<std::int64_t> sourceId) {
  // The condition that is always true lets each filter be appended as another AND. Values are
  // pushed in the same order as their placeholders, so the two must be added together.
  std::string sql = "SELECT * FROM videos WHERE 1=1";
  SQLiteDatabase::Parameters parameters;
  if (status) {
    sql += " AND status = ?";
    parameters.push_back(Value::text(std::string(rawValue(*status))));
  }
  if (sourceId) {
    sql += " AND source_id = ?";
    parameters.push_back(Value::integer(*sourceId));
  }
  // Download time takes precedence over listing time: a video listed at 300 but downloaded at 200
  // sorts as 200. The videos of one listing share their indexed_at, so among those not downloaded
  // the upload date decides.
  sql += " ORDER BY COALESCE(downloaded_at, indexed_at) DESC, upload_date DESC";
  std::vector<Video> result;
  for (const auto& row : db().query(sql, parameters)) result.push_back(videoFromRow(row));
  return result;
}

// Changes the status alone. File columns and transcript stay as they are, and an id with no row
// changes nothing and raises no error.
void VideoLibraryService::setStatus(Video::Status status, const std::string& id) {
  db().execute("UPDATE videos SET status = ? WHERE id = ?",
               {Value::text(std::string(rawValue(status))), Value::text(id)});
}

std::vector<VideoSource> VideoLibraryService::sources() {
  std::vector<VideoSource> result;
  for (const auto& row : db().query("SELECT * FROM video_sources ORDER BY added_at DESC")) {
    result.push_back(sourceFromRow(row));
  }
  return result;
}

// The normalized link is the key, so two spellings that normalize to the same address share one
// source.
VideoSource VideoLibraryService::addSource(std::string_view typed) {
  const std::string normalized = YtDlpCommand::normalizedURL(typed);
  if (!YtDlpCommand::isWebLink(normalized)) {
    throw UserFacingError("Not a valid address",
                          "\u201C" + std::string(typed) + "\u201D is not a URL yt-dlp can index.",
                          "Paste a video, playlist or channel link.");
  }
  db().execute(
      "INSERT INTO video_sources(url, kind, added_at) VALUES (?, ?, ?) ON CONFLICT(url) DO NOTHING",
      {Value::text(normalized),
       Value::text(std::string(YtDlpCommand::rawValue(YtDlpCommand::kind(normalized)))),
       Value::real(now())});
  // Read back by address rather than by the last inserted rowid, because after a conflict nothing
  // was inserted and that rowid would belong to some earlier insert.
  const auto rows =
      db().query("SELECT * FROM video_sources WHERE url = ?", {Value::text(normalized)});
  return rows.empty() ? VideoSource{} : sourceFromRow(rows.front());
}

void VideoLibraryService::removeSource(std::int64_t id, bool deleteIndexedVideos) {
  // The videos are picked by their source_id, so they must be deleted while the source row still
  // exists; afterwards they no longer carry it.
  if (deleteIndexedVideos) {
    db().execute("DELETE FROM videos WHERE source_id = ? AND status = 'indexed'",
                 {Value::integer(id)});
  }
  db().execute("DELETE FROM video_sources WHERE id = ?", {Value::integer(id)});
}

// ---- Recording --------------------------------------------------------------------------------

void VideoLibraryService::recordIndex(const YtDlpInfo& info, const std::vector<YtDlpInfo>& entries,
                                      std::int64_t sourceId) {
  SQLiteDatabase& database = db();
  // One time is taken for the whole listing, so its videos tie on indexed_at and are ordered by
  // upload date.
  const double indexedAt = now();
  // A listing without a title or uploader keeps the stored one. The item count is the number of
  // entries received, including those skipped below for having no id.
  database.execute(
      "UPDATE video_sources SET title = COALESCE(?, title), uploader = COALESCE(?, uploader), "
      "last_indexed_at = ?, item_count = ?, last_error = NULL WHERE id = ?",
      {text(info.title), text(info.channelName()), Value::real(indexedAt),
       Value::integer(static_cast<std::int64_t>(entries.size())), Value::integer(sourceId)});
  const auto listingChannel = info.channelName();
  for (const auto& entry : entries) {
    if (!entry.id) continue;
    const std::string& id = *entry.id;
    const std::string title = entry.title.value_or(id);
    auto channel = entry.channelName();
    // An entry that names no channel of its own takes the channel of the listing it came from.
    if (!channel) channel = listingChannel;
    database.execute(
        recordIndexSQL,
        {Value::text(id), Value::integer(sourceId), Value::text(title), text(channel),
         Value::fromDouble(entry.duration), text(entry.upload_date), text(entry.description),
         text(entry.pageURL()), text(entry.thumbnailURL()), Value::real(indexedAt)});
    replaceSearchEntry(database, id, title, channel, entry.description);
  }
}

// Passing no message stores NULL and so clears the error; a later successful recordIndex clears it
// as well.
void VideoLibraryService::setSourceError(std::int64_t sourceId,
                                         const std::optional<std::string>& message) {
  db().execute("UPDATE video_sources SET last_error = ? WHERE id = ?",
               {text(message), Value::integer(sourceId)});
}

Video VideoLibraryService::finalizeDownload(const std::string& id, VideoQuality quality,
                                            const std::optional<std::string>& sourceURL,
                                            const std::optional<fs::path>& ffmpeg) {
  const fs::path folder = layout_.videosFolder();
  std::vector<std::string> candidates;
  // An id that is no plain file name leaves the candidates empty, so the call ends in the error
  // below before a path is built from the id.
  if (isPlainFileName(id)) {
    for (auto& name : listFolder(LibraryTree(layout_), folder)) {
      // The dot has to follow the id directly: "abc" takes "abc.mp4" but not "abcd.mp4". The
      // length test comes first and also demands at least one character after the dot.
      if (name.size() > id.size() + 1 && name.starts_with(id) && name[id.size()] == '.') {
        candidates.push_back(std::move(name));
      }
    }
  }
  // Format parts carry ordinary video extensions, so without this filter a failed merge that left
  // only "abc.f137.mp4" would be recorded as a complete video instead of being reported.
  std::vector<std::string> wholeFiles;
  for (const auto& name : candidates) {
    if (!isFormatPart(name, id)) wholeFiles.push_back(name);
  }
  const auto videoFile = choose(wholeFiles, id, {"mp4", "mkv", "webm", "mov", "m4v"});
  if (!videoFile) {
    throw UserFacingError(
        "Download incomplete",
        "yt-dlp finished but no video file for " + id + " was found in the videos folder.",
        "Retry the download. If it fails again, run scripts/fetch_binaries to "
        "update yt-dlp.");
  }

  std::optional<YtDlpInfo> info;
  const auto infoFile = std::find_if(candidates.begin(), candidates.end(),
                                     [](const auto& name) { return name.ends_with(".info.json"); });
  if (infoFile != candidates.end()) {
    if (const auto contents = readText(LibraryTree(layout_), folder / *infoFile)) {
      try {
        info = YtDlpInfo::decode(*contents);
      } catch (const std::exception&) {
        // The download is recorded from what the index knows instead.
      }
      // Removed once it has been read, even if decoding failed. A file that could not be read
      // stays, and reconcile passes over it by its name.
      LibraryTree(layout_).removeQuietly(folder / *infoFile);
    }
  }

  // Read before anything is written: this is the row as it was before the download. It supplies
  // metadata the info file lacks and the source to keep, and is absent when the video was never
  // listed.
  const auto row = video(id);

  std::vector<std::string> subtitles;
  for (const auto& name : candidates) {
    if (hasExtension(name, {"vtt", "srt"})) subtitles.push_back(name);
  }
  // Names containing ".en" move to the front and name order is kept within both groups. From
  // "abc.de.vtt" and "abc.en.vtt" the second is taken; with no English file, the first by name.
  std::stable_partition(subtitles.begin(), subtitles.end(),
                        [](const auto& name) { return name.find(".en") != std::string::npos; });
  const std::optional<std::string> subtitleFile =
      subtitles.empty() ? std::nullopt : std::optional(subtitles.front());

  auto thumbnailFile = choose(candidates, id, {"jpg", "jpeg", "png", "webp"});
  // Without ffmpeg, or when the frame cannot be made, the video is recorded without a thumbnail;
  // neither case fails the download.
  if (!thumbnailFile && ffmpeg) {
    const std::string name = id + ".jpg";
    if (Thumbnailer::makeThumbnail(*ffmpeg, folder / *videoFile, folder / name, 3.0)) {
      thumbnailFile = name;
    }
  }

  const std::int64_t size = fileSize(folder / *videoFile);

  VideoSidecar sidecar;
  sidecar.id = id;
  // Each field falls back on its own, from the info file to the earlier row, so an info file that
  // has a title but no duration still gets the stored duration. Only the title has a last resort,
  // the id, because a title is required.
  sidecar.title = info && info->title ? *info->title : row ? row->title : id;
  if (info && info->channel) {
    sidecar.channel = info->channel;
  } else if (info && info->uploader) {
    sidecar.channel = info->uploader;
  } else if (row) {
    sidecar.channel = row->channel;
  }
  sidecar.durationSeconds = info && info->duration ? info->duration
                            : row                  ? row->durationSeconds
                                                   : std::nullopt;
  sidecar.uploadDate = info && info->upload_date ? info->upload_date
                       : row                     ? row->uploadDate
                                                 : std::nullopt;
  sidecar.description = info && info->description ? info->description
                        : row                     ? row->description
                                                  : std::nullopt;
  sidecar.webpageURL = info && info->webpage_url ? info->webpage_url
                       : row                     ? row->webpageURL
                                                 : std::nullopt;
  sidecar.quality = std::string(rawValue(quality));
  sidecar.fileName = *videoFile;
  sidecar.thumbnailFile = thumbnailFile;
  sidecar.subtitleFile = subtitleFile;
  // Cut to whole seconds. The row takes its downloaded_at from this same field, so the sidecar and
  // the database agree on the time.
  sidecar.downloadedAt =
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  sidecar.sourceURL = sourceURL;

  // The sidecar is written before the rows. If the transaction then fails, the sidecar and the
  // video file are both in the folder, and reconcile can record a video whose row is missing or
  // not yet downloaded.
  LibraryTree(layout_).writeAtomically(folder / (id + ".json"), sidecar.encode());
  const auto sourceId = row ? row->sourceId : std::nullopt;
  db().transaction([&] { upsertDownloaded(sidecar, sourceId, size); });
  // The fallback covers a row that is gone again by the time it is read back; the caller then gets
  // only the id and title.
  return video(id).value_or(Video{.id = id, .title = sidecar.title});
}

void VideoLibraryService::recordDownload(const VideoSidecar& sidecar,
                                         std::optional<std::int64_t> size,
                                         std::optional<std::int64_t> sourceId) {
  // A size given by the caller is taken as it is. Otherwise the file is measured, and a file name
  // that fileURL refuses counts as 0.
  std::int64_t measured = 0;
  if (size) {
    measured = *size;
  } else if (const auto file = fileURL(sidecar.fileName)) {
    measured = fileSize(*file);
  }
  // Opens its own transaction, so it must not be called from inside another one; code already in a
  // transaction calls upsertDownloaded directly.
  db().transaction([&] { upsertDownloaded(sidecar, sourceId, measured); });
}

void VideoLibraryService::upsertDownloaded(const VideoSidecar& sidecar,
                                           std::optional<std::int64_t> sourceId,
                                           std::int64_t size) {
  SQLiteDatabase& database = db();
  database.execute(
      upsertDownloadedSQL,
      {Value::text(sidecar.id), Value::fromInt64(sourceId), Value::text(sidecar.title),
       text(sidecar.channel), Value::fromDouble(sidecar.durationSeconds), text(sidecar.uploadDate),
       text(sidecar.description), text(sidecar.webpageURL),
       Value::real(secondsSince1970(sidecar.downloadedAt)), Value::text(sidecar.fileName),
       Value::integer(size), text(sidecar.thumbnailFile), text(sidecar.subtitleFile),
       text(sidecar.quality)});
  replaceSearchEntry(database, sidecar.id, sidecar.title, sidecar.channel, sidecar.description);
  // Done before the subtitle checks, so a video recorded again without subtitles loses its old
  // transcript, and one recorded again with them does not end up with every segment twice.
  deleteTranscript(database, sidecar.id);

  const auto subtitlePath = fileURL(sidecar.subtitleFile);
  if (!subtitlePath) return;
  const auto contents = readText(LibraryTree(layout_), *subtitlePath);
  if (!contents) return;
  for (const auto& segment :
       SubtitleParser::segments(SubtitleParser::parse(*contents), 500, 20.0)) {
    database.execute(
        "INSERT INTO transcript_segments(video_id, start_seconds, end_seconds, text) VALUES (?, ?, "
        "?, ?)",
        {Value::text(sidecar.id), Value::real(segment.start), Value::real(segment.end),
         Value::text(segment.text)});
    // Must be read right after the segment insert, before the next insert can change it. Giving
    // the full-text row the same number is what lets deleteTranscript and searchTranscripts get
    // from one table to the other.
    const std::int64_t segmentId = database.lastInsertRowID();
    database.execute(
        "INSERT INTO transcript_fts(rowid, segment_id, video_id, text) VALUES (?, ?, ?, ?)",
        {Value::integer(segmentId), Value::integer(segmentId), Value::text(sidecar.id),
         Value::text(segment.text)});
  }
}

void VideoLibraryService::deleteDownload(const Video& target, bool keepIndexed) {
  // Rows first: when they cannot change, the files stay with the row that names them.
  db().transaction([&] {
    deleteTranscript(db(), target.id);
    // A video kept as indexed also keeps its search entry, so it can still be found by title,
    // channel or description. Its transcript is gone in both cases.
    if (keepIndexed) {
      db().execute(
          "UPDATE videos SET status = 'indexed', file_name = NULL, file_size = NULL, "
          "thumbnail_file = NULL, subtitle_file = NULL, downloaded_at = NULL WHERE id = ?",
          {Value::text(target.id)});
    } else {
      db().execute("DELETE FROM videos_fts WHERE rowid = ?",
                   {Value::integer(searchRowid(target.id))});
      db().execute("DELETE FROM videos WHERE id = ?", {Value::text(target.id)});
    }
  });

  // The sidecar has to go along with the video: if both stayed behind, the next reconcile would
  // record the video as downloaded again.
  const std::optional<std::string> sidecarName =
      isPlainFileName(target.id) ? std::optional(target.id + ".json") : std::nullopt;
  const LibraryTree library(layout_);
  for (const auto& name :
       {target.fileName, target.thumbnailFile, target.subtitleFile, sidecarName}) {
    if (const auto file = fileURL(name)) library.removeQuietly(*file);
  }

  const fs::path archive = layout_.ytDlpArchiveURL();
  const auto contents = readText(library, archive);
  if (!contents) return;
  std::string kept;
  std::istringstream lines(*contents);
  // An archive line is an extractor name, a space and the id. The leading space makes the whole id
  // match: for "abc", "youtube abc" is dropped and "youtube xabc" is kept.
  const std::string suffix = " " + target.id;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.ends_with(suffix)) continue;
    kept += line;
    // getline strips the line end, so it is put back here; without it the remaining entries would
    // run together into one line.
    kept += '\n';
  }
  try {
    library.writeAtomically(archive, kept);
  } catch (const std::exception&) {
    // yt-dlp then skips the video on a new download, which says so; nothing is lost.
  }
}

int VideoLibraryService::reconcile() {
  // Held for the whole pass, because the check for an existing row and the write that follows it
  // are separate steps that a second pass could slip between.
  const std::scoped_lock alone(reconcilePass);
  const fs::path folder = layout_.videosFolder();
  int count = 0;
  const LibraryTree library(layout_);
  for (const auto& name : listFolder(library, folder)) {
    if (!name.ends_with(".json")) continue;
    // An info file such as "abc.info.json" also ends in ".json", so it passes the test above and
    // must be excluded here.
    if (name.ends_with(".info.json") || name.starts_with('.')) continue;
    const auto contents = readText(library, folder / name);
    if (!contents) continue;
    VideoSidecar sidecar;
    try {
      sidecar = VideoSidecar::decode(*contents);
    } catch (const std::exception&) {
      // A sidecar that cannot be decoded is skipped, so one damaged file does not keep the others
      // from being recorded.
      continue;
    }
    // Names are checked before a path is built from them. A single unsuitable name, even that of
    // the thumbnail or subtitle, rules out the whole sidecar.
    if (!isPlainFileName(sidecar.id) || !isPlainFileName(sidecar.fileName)) continue;
    if ((sidecar.thumbnailFile && !isPlainFileName(*sidecar.thumbnailFile)) ||
        (sidecar.subtitleFile && !isPlainFileName(*sidecar.subtitleFile))) {
      continue;
    }
    std::error_code error;
    // Follows links, so an imported video whose link leads nowhere counts as missing and is not
    // recorded.
    if (!fs::exists(folder / sidecar.fileName, error)) continue;
    const auto row = video(sidecar.id);
    // A downloaded row that already names this file is left alone, which keeps repeated passes
    // cheap. An indexed row, or one that names another file, is written again from the sidecar.
    if (row && row->status == Video::Status::downloaded && row->fileName == sidecar.fileName) {
      continue;
    }
    // No source is passed, and the upsert then keeps the one already stored. Every sidecar gets
    // its own transaction, so a database error ends the pass but leaves the earlier videos
    // recorded.
    recordDownload(sidecar);
    ++count;
  }
  return count;
}

// ---- Reading ----------------------------------------------------------------------------------

std::vector<VideoLibraryService::TranscriptHit> VideoLibraryService::searchTranscripts(
    std::string_view query, int limit, bool anyTerm) {
  // Both flags come from anyTerm, so prefix matching of the last term applies only when all terms
  // are required.
  const auto match = FTSQuery::match(query, !anyTerm, anyTerm);
  if (!match) return {};
  // The full-text table ranks and cuts first (its `rank` is bm25 with the default weights); only
  // the few rows kept are joined to their segments and videos, by rowid and primary key.
  const std::string sql = std::string("SELECT ") + videoColumns +
                          ", s.start_seconds AS start_seconds, s.text AS segment_text, f.rank AS "
                          "score FROM (SELECT rowid, rank FROM transcript_fts WHERE transcript_fts "
                          "MATCH ? ORDER BY rank LIMIT ?) f JOIN transcript_segments s ON s.id = "
                          "f.rowid JOIN videos v ON v.id = s.video_id ORDER BY f.rank";
  std::vector<TranscriptHit> hits;
  for (const auto& row : db().query(sql, {Value::text(*match), Value::integer(limit)})) {
    // bm25 gives better matches lower, negative numbers, so the sign is turned: a rank of -3.2
    // becomes a score of 3.2. The limit counts segments, not videos, so one video can fill several
    // hits.
    hits.push_back(TranscriptHit{
        .video = videoFromRow(row),
        .startSeconds = row.doubleValue("start_seconds").value_or(0),
        .text = row.string("segment_text").value_or(""),
        .score = -row.doubleValue("score").value_or(0),
    });
  }
  return hits;
}

std::vector<VideoLibraryService::MetadataHit> VideoLibraryService::searchMetadata(
    std::string_view query, int limit, bool downloadedOnly, bool anyTerm) {
  const auto match = FTSQuery::match(query, !anyTerm, anyTerm);
  if (!match) return {};
  // The bm25 weights go by column position: video_id 0, title 4, channel 2, description 1. Adding
  // or moving a column in videos_fts would shift them onto the wrong fields.
  std::string sql = std::string("SELECT ") + videoColumns +
                    ", bm25(videos_fts, 0, 4.0, 2.0, 1.0) AS score FROM videos_fts f JOIN videos "
                    "v ON v.id = f.video_id WHERE videos_fts MATCH ?";
  if (downloadedOnly) sql += " AND v.status = 'downloaded'";
  // Ascending order puts the best first, because the raw score is still negative here; the sign is
  // turned only when the hits are built.
  sql += " ORDER BY score LIMIT ?";
  std::vector<MetadataHit> hits;
  for (const auto& row : db().query(sql, {Value::text(*match), Value::integer(limit)})) {
    hits.push_back(MetadataHit{videoFromRow(row), -row.doubleValue("score").value_or(0)});
  }
  return hits;
}

std::vector<Video> VideoLibraryService::searchVideos(std::string_view query, bool downloadedOnly) {
  const auto metadata = searchMetadata(query, 100, downloadedOnly, false);
  const auto transcripts = searchTranscripts(query, 100, false);
  // Holds the ids already handled. Metadata hits go in first, so a video found both ways keeps its
  // metadata position, and three matching segments of one video add it only once.
  std::set<std::string> seen;
  std::vector<Video> result;
  for (const auto& hit : metadata) {
    if (seen.insert(hit.video.id).second) result.push_back(hit.video);
  }
  for (const auto& hit : transcripts) {
    if (!seen.insert(hit.video.id).second) continue;
    // searchTranscripts has no such filter, so it is applied here, after its limit: segments of
    // videos that are not downloaded still use up places among the 100.
    if (downloadedOnly && hit.video.status != Video::Status::downloaded) continue;
    result.push_back(hit.video);
  }
  return result;
}

// An unknown video and one without subtitles both give an empty list.
std::vector<SubtitleCue> VideoLibraryService::transcript(const std::string& videoId) {
  std::vector<SubtitleCue> cues;
  for (const auto& row : db().query(
           "SELECT start_seconds, end_seconds, text FROM transcript_segments WHERE video_id = ? "
           "ORDER BY start_seconds",
           {Value::text(videoId)})) {
    cues.push_back(SubtitleCue{row.doubleValue("start_seconds").value_or(0),
                               row.doubleValue("end_seconds").value_or(0),
                               row.string("text").value_or("")});
  }
  return cues;
}

// Nothing means that no position is stored, which differs from a stored position of 0.
std::optional<double> VideoLibraryService::playbackPosition(const std::string& videoId) {
  const auto rows = db().query("SELECT position_seconds FROM playback_positions WHERE video_id = ?",
                               {Value::text(videoId)});
  if (rows.empty()) return std::nullopt;
  return rows.front().doubleValue("position_seconds");
}

// Each video has one row: saving again overwrites the position and its time, so no history builds
// up.
void VideoLibraryService::savePlaybackPosition(const std::string& videoId, double seconds) {
  db().execute(
      "INSERT INTO playback_positions(video_id, position_seconds, updated_at) VALUES (?, ?, ?) ON "
      "CONFLICT(video_id) DO UPDATE SET position_seconds = excluded.position_seconds, updated_at = "
      "excluded.updated_at",
      {Value::text(videoId), Value::real(seconds), Value::real(now())});
}

}  // namespace lh
