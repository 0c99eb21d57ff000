/*
 * Turns yt-dlp's JSON text into a tree of records and derives a few answers from that tree.
 * Decoding parses the text first, then hands the root to readInfo, which picks a reader for each
 * member by its key and calls itself for nested entries. Each reader is given the coding path of
 * its value, so a wrong type deep in a list surfaces as a DecodingError naming the place, and
 * decode turns both kinds of failure into one UserFacingError. The member functions at the end
 * work only on fields already decoded and change nothing.
 */
#include "core/videos/YtDlpInfo.h"

#include <nlohmann/json.hpp>

#include "core/storage/Config.h"
#include "core/storage/JSONCoding.h"
#include "core/storage/UserFacingError.h"

namespace lh {

namespace {

using nlohmann::json;
namespace Coding = JSONCoding;

// Treats a missing key and a JSON null alike. After it returns false, object.at(key) is sure to
// find the member.
bool isAbsent(const json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() || found->is_null();
}

// Reads the array under `key`, calling `read` with each element and that element's own path. An
// absent key gives an empty optional, while an empty JSON array gives a vector with no elements;
// appendVideos relies on that difference for `entries`. One bad element throws and so fails the
// whole array.
template <class T, class Read>
std::optional<std::vector<T>> optionalArray(const json& object, std::string_view key,
                                            std::string_view path, Read read) {
  if (isAbsent(object, key)) return std::nullopt;
  const json& array = object.at(key);
  const std::string arrayPath = Coding::memberPath(path, key);
  Coding::requireArray(array, arrayPath);
  std::vector<T> values;
  values.reserve(array.size());
  for (std::size_t index = 0; index < array.size(); ++index) {
    values.push_back(read(array[index], Coding::elementPath(arrayPath, index)));
  }
  return values;
}

// The initializers must keep the order in which Format declares its fields, as C++ requires of
// designated initializers. The same holds for the two readers below.
YtDlpInfo::Format readFormat(const json& value, const std::string& path) {
  Coding::requireObject(value, path);
  return YtDlpInfo::Format{
      .format_id = Coding::optionalString(value, "format_id", path),
      .ext = Coding::optionalString(value, "ext", path),
      .vcodec = Coding::optionalString(value, "vcodec", path),
      .acodec = Coding::optionalString(value, "acodec", path),
      .height = Coding::optionalInt64(value, "height", path),
      .width = Coding::optionalInt64(value, "width", path),
      .filesize = Coding::optionalInt64(value, "filesize", path),
      .filesize_approx = Coding::optionalInt64(value, "filesize_approx", path),
      .tbr = Coding::optionalNumber(value, "tbr", path),
      .protocol_ = Coding::optionalString(value, "protocol", path),
  };
}

YtDlpInfo::Thumbnail readThumbnail(const json& value, const std::string& path) {
  Coding::requireObject(value, path);
  return YtDlpInfo::Thumbnail{
      .url = Coding::optionalString(value, "url", path),
      .width = Coding::optionalInt64(value, "width", path),
      .height = Coding::optionalInt64(value, "height", path),
  };
}

YtDlpInfo::Subtitle readSubtitle(const json& value, const std::string& path) {
  Coding::requireObject(value, path);
  return YtDlpInfo::Subtitle{
      .ext = Coding::optionalString(value, "ext", path),
      .url = Coding::optionalString(value, "url", path),
      .name = Coding::optionalString(value, "name", path),
      .filepath = Coding::optionalString(value, "filepath", path),
  };
}

// The counterpart of optionalArray for objects whose keys are data, here language codes. Each
// value is read under a path that includes its language, and the result is sorted by language, not
// kept in document order.
template <class T, class Read>
std::optional<std::map<std::string, T>> optionalMap(const json& object, std::string_view key,
                                                    std::string_view path, Read read) {
  if (isAbsent(object, key)) return std::nullopt;
  const json& map = object.at(key);
  const std::string mapPath = Coding::memberPath(path, key);
  Coding::requireObject(map, mapPath);
  std::map<std::string, T> values;
  for (const auto& [language, value] : map.items()) {
    values.emplace(language, read(value, Coding::memberPath(mapPath, language)));
  }
  return values;
}

// Reads the list of subtitles under one language. It receives the value itself and not a key, so
// the absent-or-null test of optionalArray is not made here and a null goes to requireArray.
std::vector<YtDlpInfo::Subtitle> readSubtitleList(const json& value, const std::string& path) {
  Coding::requireArray(value, path);
  std::vector<YtDlpInfo::Subtitle> list;
  for (std::size_t index = 0; index < value.size(); ++index) {
    list.push_back(readSubtitle(value[index], Coding::elementPath(path, index)));
  }
  return list;
}

// One member of a record, read by its declared type; a value of another type fails with the
// member's coding path (built only then: listings hold thousands of records).
struct MemberReader {
  // These are references into the loop of readInfo, so a reader must not outlive the step that
  // made it.
  const json& member;
  const std::string& path;
  const std::string& key;

  std::string where() const { return Coding::memberPath(path, key); }
  void read(std::optional<std::string>& field) const {
    if (!member.is_string())
      field = Coding::stringValue(member, where());
    else
      field = member.get_ref<const std::string&>();
  }
  // The library's parser stores whole numbers without a minus sign as unsigned, and these can
  // exceed the signed 64-bit range. Only values held as signed are taken directly; the rest go
  // through int64Value with their path.
  void read(std::optional<std::int64_t>& field) const {
    if (member.is_number_integer() && !member.is_number_unsigned())
      field = member.get<std::int64_t>();
    else
      field = Coding::int64Value(member, where());
  }
  // A duration written as 212.5 is held as a float and taken directly. One written as 212 is held
  // as an integer and goes through numberValue.
  void read(std::optional<double>& field) const {
    if (member.is_number_float())
      field = member.get<double>();
    else
      field = Coding::numberValue(member, where());
  }
};

// Walks the members that are present and matches each key against the chain below. A key without a
// branch is dropped silently, so a field added to YtDlpInfo stays empty until it gets a branch
// here. Nested `entries` come back through this same function, one level of recursion for each
// level of lists.
YtDlpInfo readInfo(const json& value, const std::string& path) {
  Coding::requireObject(value, path);
  YtDlpInfo info;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const json& member = *it;
    // Must come before the readers: they are strict about types, and a null here means only that
    // the field stays empty.
    if (member.is_null()) continue;
    const std::string& key = it.key();
    const MemberReader reader{member, path, key};
    if (key == "id")
      reader.read(info.id);
    else if (key == "title")
      reader.read(info.title);
    else if (key == "_type")
      reader.read(info._type);
    else if (key == "url")
      reader.read(info.url);
    else if (key == "duration")
      reader.read(info.duration);
    else if (key == "description")
      reader.read(info.description);
    else if (key == "uploader")
      reader.read(info.uploader);
    else if (key == "channel")
      reader.read(info.channel);
    else if (key == "channel_id")
      reader.read(info.channel_id);
    else if (key == "upload_date")
      reader.read(info.upload_date);
    else if (key == "webpage_url")
      reader.read(info.webpage_url);
    else if (key == "ie_key")
      reader.read(info.ie_key);
    else if (key == "thumbnail")
      reader.read(info.thumbnail);
    else if (key == "thumbnails")
      info.thumbnails = optionalArray<YtDlpInfo::Thumbnail>(value, key, path, readThumbnail);
    else if (key == "view_count")
      reader.read(info.view_count);
    else if (key == "filesize_approx")
      reader.read(info.filesize_approx);
    else if (key == "formats")
      info.formats = optionalArray<YtDlpInfo::Format>(value, key, path, readFormat);
    else if (key == "entries")
      info.entries = optionalArray<YtDlpInfo>(value, key, path, readInfo);
    else if (key == "playlist_count")
      reader.read(info.playlist_count);
    else if (key == "requested_subtitles")
      info.requested_subtitles = optionalMap<YtDlpInfo::Subtitle>(value, key, path, readSubtitle);
    else if (key == "subtitles")
      info.subtitles =
          optionalMap<std::vector<YtDlpInfo::Subtitle>>(value, key, path, readSubtitleList);
    else if (key == "automatic_captions")
      info.automatic_captions =
          optionalMap<std::vector<YtDlpInfo::Subtitle>>(value, key, path, readSubtitleList);
    else if (key == "ext")
      reader.read(info.ext);
    else if (key == "height")
      reader.read(info.height);
    else if (key == "width")
      reader.read(info.width);
  }
  return info;
}

UserFacingError unreadable(const std::string& description) {
  return UserFacingError("Could not read video metadata",
                         "yt-dlp returned JSON the app could not parse (" + description + ").",
                         "Update yt-dlp by running scripts/fetch_binaries, then index the source "
                         "again.");
}

// Walks the tree depth first and appends copies to `out`, which keeps document order across nested
// lists.
void appendVideos(const YtDlpInfo& record, std::vector<YtDlpInfo>& out) {
  // Tests that the list is present, not that it has elements: a record with an empty `entries`
  // adds nothing, not even itself.
  if (record.entries) {
    for (const auto& entry : *record.entries) appendVideos(entry, out);
    return;
  }
  // Comparing an empty optional with a text gives "not equal", so a record without `_type` still
  // counts as a video.
  if (record.id && !record.id->empty() && record._type != "playlist") out.push_back(record);
}

}  // namespace

// The parsing step and the reading step have separate handlers because they throw different types:
// the JSON library's own exception for malformed text, empty text included, and DecodingError for
// well-formed JSON of the wrong shape.
YtDlpInfo YtDlpInfo::decode(std::string_view text) {
  json document;
  try {
    document = json::parse(text);
  } catch (const json::exception& error) {
    throw unreadable(error.what());
  }
  try {
    // The root has the empty path, so reported paths begin with the member's name.
    return readInfo(document, "");
  } catch (const DecodingError& error) {
    // An error about the root itself has no path, and the message then leaves out the " at " part.
    const std::string where = error.codingPath().empty() ? "" : " at " + error.codingPath();
    throw unreadable(std::string(error.what()) + where);
  }
}

// Views the bytes as characters without copying them; the view is needed only during the call.
YtDlpInfo YtDlpInfo::decode(const Bytes& bytes) {
  return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<YtDlpInfo> YtDlpInfo::videos() const {
  std::vector<YtDlpInfo> result;
  appendVideos(*this, result);
  return result;
}

// A missing width counts as 0, and only a strictly wider candidate replaces the current best. With
// widths 120, none, 640 and 640 the third one wins; when no widths are given, the first thumbnail
// stays.
std::optional<std::string> YtDlpInfo::thumbnailURL() const {
  if (thumbnail) return thumbnail;
  if (!thumbnails || thumbnails->empty()) return std::nullopt;
  const Thumbnail* best = &thumbnails->front();
  for (const auto& candidate : *thumbnails) {
    if (candidate.width.value_or(0) > best->width.value_or(0)) best = &candidate;
  }
  return best->url;
}

std::optional<std::string> YtDlpInfo::channelName() const {
  if (channel) return channel;
  return uploader;
}

// The watch page is the last resort, since it assumes that the id belongs to the video site. A
// record with none of the three fields gives nothing.
std::optional<std::string> YtDlpInfo::pageURL() const {
  if (webpage_url) return webpage_url;
  if (url) return url;
  if (id) return "https://" + std::string(Config::videoSiteWebHost) + "/watch?v=" + *id;
  return std::nullopt;
}

}  // namespace lh
