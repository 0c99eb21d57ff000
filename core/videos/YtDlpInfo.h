#pragma once
// yt-dlp's JSON description of a video, a playlist or a channel: what the listing and info runs
// print and what a download leaves beside the video as "<id>.info.json".
//
// Every field is optional: a missing key and JSON null both leave it empty. Decoding is strict
// about types (a text where a number belongs, or a fraction where a whole number belongs,
// anywhere in the tree fails the whole document); unknown keys are ignored. Pure values, safe on
// any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/Bytes.h"

namespace lh {

struct YtDlpInfo {
  struct Format {
    std::optional<std::string> format_id{};
    std::optional<std::string> ext{};
    std::optional<std::string> vcodec{};  // missing or "none": no video stream
    std::optional<std::string> acodec{};  // missing or "none": no audio stream
    std::optional<std::int64_t> height{};
    std::optional<std::int64_t> width{};
    std::optional<std::int64_t> filesize{};
    std::optional<std::int64_t> filesize_approx{};
    std::optional<double> tbr{};             // total bit rate, kilobits per second
    std::optional<std::string> protocol_{};  // key "protocol"
    bool operator==(const Format&) const = default;
  };
  struct Thumbnail {
    std::optional<std::string> url{};
    std::optional<std::int64_t> width{};
    std::optional<std::int64_t> height{};
    bool operator==(const Thumbnail&) const = default;
  };
  struct Subtitle {
    std::optional<std::string> ext{};
    std::optional<std::string> url{};
    std::optional<std::string> name{};
    std::optional<std::string> filepath{};
    bool operator==(const Subtitle&) const = default;
  };

  std::optional<std::string> _type{};  // "playlist" marks a list
  std::optional<std::string> id{};
  std::optional<std::string> title{};
  std::optional<std::string> description{};
  std::optional<double> duration{};
  std::optional<std::string> uploader{};
  std::optional<std::string> channel{};
  std::optional<std::string> channel_id{};
  std::optional<std::string> upload_date{};
  std::optional<std::string> webpage_url{};
  std::optional<std::string> url{};
  std::optional<std::string> ie_key{};
  std::optional<std::string> thumbnail{};
  std::optional<std::vector<Thumbnail>> thumbnails{};
  std::optional<std::int64_t> view_count{};
  std::optional<std::int64_t> filesize_approx{};
  std::optional<std::vector<Format>> formats{};
  std::optional<std::vector<YtDlpInfo>> entries{};
  std::optional<std::int64_t> playlist_count{};
  std::optional<std::map<std::string, Subtitle>> requested_subtitles{};
  std::optional<std::map<std::string, std::vector<Subtitle>>> subtitles{};
  std::optional<std::map<std::string, std::vector<Subtitle>>> automatic_captions{};
  std::optional<std::string> ext{};
  std::optional<std::int64_t> height{};
  std::optional<std::int64_t> width{};

  bool operator==(const YtDlpInfo&) const = default;

  // Reads one JSON document. Throws UserFacingError "Could not read video metadata" / "yt-dlp
  // returned JSON the app could not parse (<the reader's description>)." / "Update yt-dlp by
  // running scripts/fetch_binaries, then index the source again."
  static YtDlpInfo decode(std::string_view json);
  static YtDlpInfo decode(const Bytes& json);

  // Every video of the document in document order, however deeply lists nest: a record with
  // entries stands for its entries (never itself); one without is a video when its id is
  // present and not empty and its _type is not "playlist".
  std::vector<YtDlpInfo> videos() const;
  // `thumbnail`, else the url of the widest of `thumbnails` (the first of equally wide ones).
  std::optional<std::string> thumbnailURL() const;
  // `channel`, else `uploader`.
  std::optional<std::string> channelName() const;
  // `webpage_url`, else `url`, else the video site's watch page for `id`.
  std::optional<std::string> pageURL() const;
};

}  // namespace lh
