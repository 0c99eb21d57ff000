#pragma once
// Everything said to yt-dlp: how a link the user typed is tidied and classified, and the
// argument lists of its three runs (list a source, read one video, download one video).
// Pure functions and constants, callable from any thread.
//
// Every argument list begins with "--ignore-config": yt-dlp otherwise reads configuration files
// from the output and working folders and the user's own, and a "yt-dlp.conf" that a video pack
// or a copied library put into "videos" could make it run commands. Every list ends with "--"
// and the link, so no link can pass for an option. Lists hold no program name and are passed
// without a shell.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/ClosedSet.h"
#include "core/videos/VideoQuality.h"

namespace lh::YtDlpCommand {

// The first word of every progress line the download run prints.
inline constexpr std::string_view progressMarker = "VARARERAZA";

// What a source link names. Stored as its raw value.
enum class SourceKind { video, playlist, channel };

// "video", "playlist", "channel".
std::string_view rawValue(SourceKind kind);
// Exact, case-sensitive; anything else gives nothing.
std::optional<SourceKind> parseSourceKind(std::string_view text);

// The link in the form stored for a source: trimmed, "https://" put in front when the text has
// no "://", and a channel's home page on the video site (paths "/@…", "/channel/…", "/c/…",
// "/user/…" without a tab and without a query) extended with "/videos", its uploads tab.
// Anything else comes back as it was after those first two steps; empty text stays empty.
std::string normalizedURL(std::string_view text);

// True when the text is an http or https link with a host: what a source may be. (yt-dlp would
// also read other schemes; a source is a web address.)
bool isWebLink(std::string_view text);

// video, playlist or channel: no host or the short-link domain gives video; a channel path on
// any host gives channel; the path "/playlist" gives playlist; a "list=" query gives video on
// "/watch" and playlist elsewhere; anything else is a video.
SourceKind kind(std::string_view link);

// Lists a source as one JSON document on standard output, every entry flat; `limit` caps the
// entries. A single video is listed without its playlist.
std::vector<std::string> listingArguments(const std::string& link,
                                          std::optional<std::int64_t> limit = std::nullopt);

// Reads one video's JSON description without downloading anything.
std::vector<std::string> infoArguments(const std::string& link);

// The subtitle languages asked for by default: English in any variant.
std::vector<std::string> defaultSubtitleLanguages();

// Downloads one video into `outputFolder` as "<id>.<ext>" with its subtitles (converted to
// WebVTT), its thumbnail (converted to JPEG) and its info file, records it in `archive`, and
// prints one machine-readable progress line per update (progressMarker and five fields:
// downloaded bytes, total bytes, estimated total, speed, seconds left). `ffmpegFolder` is the
// folder holding ffmpeg when it was found.
//
// With `largestFile` (the largest file the output folder's drive can keep), yt-dlp refuses a
// video larger than that before writing any of it: by the size the site gives for the chosen
// formats (filesize, else filesize_approx; sizeFilter), printing "… does not pass filter …",
// and by the length the server gives for each file (--max-filesize), printing "File is larger
// than max-filesize". Both end the run without an error.
std::vector<std::string> downloadArguments(
    const std::string& link, VideoQuality quality, const std::filesystem::path& outputFolder,
    const std::filesystem::path& archive, const std::optional<std::filesystem::path>& ffmpegFolder,
    std::optional<std::int64_t> largestFile = std::nullopt,
    const std::vector<std::string>& subtitleLanguages = defaultSubtitleLanguages());

// The match filter a video passes when the site gives no size over `largestFile` bytes for the
// formats chosen for it (a missing size passes).
std::string sizeFilter(std::int64_t largestFile);

// Whether `fileName` is one of the unfinished files a download of the video `id` leaves in its
// output folder: a stream's partial ("<id>.mp4.part", "<id>.f137.mp4.part"), its fragments
// (".part-Frag3") and their state (".ytdl"), a finished stream waiting for the merge
// ("<id>.f137.mp4", "<id>.f140.m4a"), and the merge's output ("<id>.temp.mp4"). Subtitles,
// thumbnails and the info file are finished files, and none of these.
bool isUnfinishedFileOf(std::string_view id, std::string_view fileName);

// The format choice for a quality of height H: H.264 no taller than H with M4A audio, then MP4
// no taller than H with M4A audio, then any video no taller than H with the best audio, then the
// best single file no taller than H, then the best single file.
std::string formatSelector(VideoQuality quality);

}  // namespace lh::YtDlpCommand

namespace lh {
template <>
inline constexpr std::array<YtDlpCommand::SourceKind, 3> allCases<YtDlpCommand::SourceKind>{
    YtDlpCommand::SourceKind::video, YtDlpCommand::SourceKind::playlist,
    YtDlpCommand::SourceKind::channel};
}  // namespace lh
