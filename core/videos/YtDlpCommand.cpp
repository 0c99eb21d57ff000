/*
 * Builds the argument lists for yt-dlp and interprets the links and file names that go with them.
 * Links are taken apart by libcurl's URL parser in one helper, and tidying a typed link, testing
 * for a web link and telling its kind all work on that result. The argument builders do no I/O;
 * they return a vector in which the link comes last, after "--". The output template, the size
 * options and isUnfinishedFileOf belong together: the names yt-dlp is told to write are the names
 * later recognised as leftovers.
 */
#include "core/videos/YtDlpCommand.h"

#include <curl/curl.h>

#include <array>
#include <memory>

#include "core/storage/Config.h"
#include "core/text/Unicode.h"

namespace lh::YtDlpCommand {

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// One link as the parser reports it: host, path (percent-decoded, no trailing "/") and query.
struct ParsedLink {
  // Kept with the parts so that callers can read the scheme or rewrite the path and ask for the
  // whole link again.
  CurlUrl handle;
  std::string host;
  std::string path;
  // The path with its percent escapes, needed to rebuild the link; the decoded one is for
  // comparing only.
  std::string encodedPath;
  std::optional<std::string> query;
};

// curl allocates the text, so it is copied and then released with curl_free. A part the link does
// not have gives nothing.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(handle, which, &text, flags) != CURLUE_OK || text == nullptr) {
    return std::nullopt;
  }
  std::string result(text);
  curl_free(text);
  return result;
}

std::string withoutTrailingSlash(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// Nothing when the text is not a link with a scheme and a host.
std::optional<ParsedLink> parse(std::string_view text) {
  CurlUrl handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string copy(text);
  // The flag lets schemes through that this libcurl cannot transfer, so success here does not mean
  // http; isWebLink tests the scheme itself. A text without a scheme is refused.
  if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  auto host = part(handle.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  ParsedLink link;
  link.host = std::move(*host);
  link.encodedPath = part(handle.get(), CURLUPART_PATH).value_or("");
  // A path that curl will not decode is compared in its encoded form.
  link.path = withoutTrailingSlash(
      part(handle.get(), CURLUPART_PATH, CURLU_URLDECODE).value_or(link.encodedPath));
  link.query = part(handle.get(), CURLUPART_QUERY);
  // Moved last, since the lines above still read from the handle.
  link.handle = std::move(handle);
  return link;
}

// Whether a "?" comes before any "#": a query part, even an empty one.
bool hasQueryPart(std::string_view text) {
  const auto question = text.find('?');
  // Without a "#" find returns npos, the largest value, so any "?" passes; in "a#b?c" the "?"
  // belongs to the fragment and does not.
  return question != std::string_view::npos && question < text.find('#');
}

bool startsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (const auto prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

// Expects a path without its trailing slash, so a bare "/channel/", which arrives as "/channel",
// is no channel.
bool isChannelPath(std::string_view path) {
  return startsWithAny(path, {"/@", "/channel/", "/c/", "/user/"});
}

}  // namespace

std::string_view rawValue(SourceKind kind) {
  switch (kind) {
    case SourceKind::video:
      return "video";
    case SourceKind::playlist:
      return "playlist";
    case SourceKind::channel:
      return "channel";
  }
  return "video";
}

std::optional<SourceKind> parseSourceKind(std::string_view text) {
  return caseWithRawValue<SourceKind>(text);
}

std::string normalizedURL(std::string_view typed) {
  std::string text(Unicode::trimmingWhitespace(typed));
  if (text.empty()) return text;
  if (text.find("://") == std::string::npos) text = "https://" + text;
  auto link = parse(text);
  if (!link) return text;
  if (Unicode::lowercased(link->host).find(Config::videoSiteDomain) == std::string::npos) {
    return text;
  }
  if (!isChannelPath(link->path)) return text;
  for (const std::string_view tab : {"/videos", "/shorts", "/streams", "/playlists", "/live",
                                     "/featured", "/about", "/community"}) {
    if (link->path.ends_with(tab)) return text;
  }
  if (hasQueryPart(text)) return text;
  // Built from the encoded path, because a decoded "%2F" or "%3F" would change the structure of
  // the link.
  const std::string path = withoutTrailingSlash(link->encodedPath) + "/videos";
  if (curl_url_set(link->handle.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return text;
  return part(link->handle.get(), CURLUPART_URL).value_or(text);
}

bool isWebLink(std::string_view text) {
  const auto link = parse(text);
  if (!link) return false;
  const auto scheme = Unicode::lowercased(part(link->handle.get(), CURLUPART_SCHEME).value_or(""));
  return scheme == "http" || scheme == "https";
}

// The order of the tests settles links that fit several kinds. A short link is a video even with
// "list=" in its query, and so is "/watch?v=a&list=b", while "list=" on another path makes a
// playlist. Text that does not parse, including a link without a scheme, counts as a video.
SourceKind kind(std::string_view text) {
  const auto link = parse(text);
  if (!link) return SourceKind::video;
  if (Unicode::lowercased(link->host).find(Config::videoSiteShortLinkDomain) != std::string::npos) {
    return SourceKind::video;
  }
  if (isChannelPath(link->path)) return SourceKind::channel;
  if (link->path == "/playlist") return SourceKind::playlist;
  if (link->query.value_or("").find("list=") != std::string::npos) {
    return link->path == "/watch" ? SourceKind::video : SourceKind::playlist;
  }
  return SourceKind::video;
}

std::vector<std::string> listingArguments(const std::string& link,
                                          std::optional<std::int64_t> limit) {
  // --ignore-config keeps the user's own yt-dlp settings from changing the output, and
  // --flat-playlist lists the entries without opening each video.
  std::vector<std::string> arguments = {"--ignore-config",    "--flat-playlist",
                                        "--dump-single-json", "--no-warnings",
                                        "--ignore-errors",    "--skip-download",
                                        "--no-colors",        "--no-cache-dir",
                                        "--extractor-args",   "youtubetab:approximate_date"};
  if (limit) {
    arguments.push_back("--playlist-end");
    arguments.push_back(std::to_string(*limit));
  }
  // A watch link may also name a playlist; this keeps the listing to the one video, in line with
  // kind.
  if (kind(link) == SourceKind::video) arguments.push_back("--no-playlist");
  // Ends the options, so a link that begins with "-" is not read as one.
  arguments.push_back("--");
  arguments.push_back(link);
  return arguments;
}

std::vector<std::string> infoArguments(const std::string& link) {
  return {"--ignore-config",
          "--dump-single-json",
          "--no-playlist",
          "--no-warnings",
          "--skip-download",
          "--no-colors",
          "--no-cache-dir",
          "--",
          link};
}

std::vector<std::string> defaultSubtitleLanguages() { return {"en.*", "en"}; }

std::vector<std::string> downloadArguments(const std::string& link, VideoQuality quality,
                                           const std::filesystem::path& outputFolder,
                                           const std::filesystem::path& archive,
                                           const std::optional<std::filesystem::path>& ffmpegFolder,
                                           std::optional<std::int64_t> largestFile,
                                           const std::vector<std::string>& subtitleLanguages) {
  // Joined with commas into one argument: {"en.*", "en"} becomes "en.*,en".
  std::string languages;
  for (const auto& language : subtitleLanguages) {
    if (!languages.empty()) languages += ',';
    languages += language;
  }
  // --newline puts each progress report on a line of its own, which the line-by-line reader needs.
  // The marker and the five values after it form a contract with the parser, so their order cannot
  // change on one side alone. Naming files by id gives the "<id>." prefix that the finished-file
  // check and the clean-up look for.
  std::vector<std::string> arguments = {
      "--ignore-config",
      "--no-playlist",
      "--no-warnings",
      "--no-colors",
      "--no-cache-dir",
      "--format",
      formatSelector(quality),
      "--merge-output-format",
      "mp4",
      "--write-subs",
      "--write-auto-subs",
      "--sub-langs",
      languages,
      "--sub-format",
      "vtt/srt/best",
      "--convert-subs",
      "vtt",
      "--write-thumbnail",
      "--convert-thumbnails",
      "jpg",
      "--write-info-json",
      "--no-clean-info-json",
      "--download-archive",
      archive.string(),
      "--continue",
      "--no-overwrites",
      "--no-mtime",
      "--retries",
      "5",
      "--fragment-retries",
      "5",
      "--newline",
      "--progress",
      "--progress-template",
      "download:" + std::string(progressMarker) +
          " %(progress.downloaded_bytes)s %(progress.total_bytes)s"
          " %(progress.total_bytes_estimate)s %(progress.speed)s %(progress.eta)s",
      "--paths",
      outputFolder.string(),
      "--output",
      "%(id)s.%(ext)s",
  };
  if (ffmpegFolder) {
    arguments.push_back("--ffmpeg-location");
    arguments.push_back(ffmpegFolder->string());
  }
  // Two checks for two moments: the filter judges the sizes in the site's metadata, --max-filesize
  // the size known when the transfer starts.
  if (largestFile) {
    arguments.push_back("--match-filters");
    arguments.push_back(sizeFilter(*largestFile));
    arguments.push_back("--max-filesize");
    arguments.push_back(std::to_string(*largestFile));
  }
  arguments.push_back("--");
  arguments.push_back(link);
  return arguments;
}

std::string sizeFilter(std::int64_t largestFile) {
  const auto bytes = std::to_string(largestFile);
  // The "?" lets a video pass when the site does not give that size; without it every video of
  // unknown size would be refused. Both conditions must hold.
  return "filesize<=?" + bytes + " & filesize_approx<=?" + bytes;
}

// With id "abc", "abc.f137.mp4", "abc.temp.mp4" and "abc.mp4.part" are unfinished; "abc.mp4" and
// "abc.en.vtt" are not. An empty id matches nothing, as it would otherwise claim names that merely
// begin with a dot.
bool isUnfinishedFileOf(std::string_view id, std::string_view fileName) {
  if (id.empty() || !fileName.starts_with(id) || fileName.substr(id.size(), 1) != ".") {
    return false;
  }
  const std::string_view rest = fileName.substr(id.size() + 1);
  if (rest.ends_with(".part") || rest.ends_with(".ytdl") ||
      rest.find(".part-Frag") != std::string_view::npos || rest.starts_with("temp.")) {
    return true;
  }
  // "f<format id>.<extension>": one stream of a video that is merged from several.
  const auto dot = rest.find('.');
  // Needs an "f", at least one character of format id and exactly one dot: "flv" from a finished
  // "abc.flv" has no dot, and "f.mp4" has no id.
  if (!rest.starts_with('f') || dot == 1 || dot == std::string_view::npos ||
      rest.find('.', dot + 1) != std::string_view::npos) {
    return false;
  }
  const std::string_view extension = rest.substr(dot + 1);
  for (const std::string_view stream : {"mp4", "m4a", "webm", "mkv", "mov", "m4v", "mp3", "ogg",
                                        "opus", "aac", "flv", "3gp", "ts"}) {
    if (extension == stream) return true;
  }
  return false;
}

// yt-dlp takes the first alternative between slashes that it can satisfy. For p720 that is avc1
// video up to 720 high with m4a audio, then mp4 video with m4a audio, then any streams, then a
// single file within the height. The final "b" has no height limit, so a larger video is accepted
// when nothing else exists.
std::string formatSelector(VideoQuality quality) {
  const std::string h = std::to_string(maxHeight(quality));
  return "bv*[height<=" + h + "][vcodec^=avc1]+ba[ext=m4a]/bv*[height<=" + h +
         "][ext=mp4]+ba[ext=m4a]/bv*[height<=" + h + "]+ba/b[height<=" + h + "]/b";
}

}  // namespace lh::YtDlpCommand
