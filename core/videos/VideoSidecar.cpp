/*
 * Turns a sidecar into its JSON text and back. Both directions spell out the same keys by hand, so
 * a field that is added or renamed has to change in encode and decode together. An optional field
 * without a value leaves no key behind, and decode reads it through the optional readers, so it
 * can come back empty.
 */
#include "core/videos/VideoSidecar.h"

#include <nlohmann/json.hpp>

#include "core/storage/JSONCoding.h"

namespace lh {

namespace {

void putOptional(nlohmann::json& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

}  // namespace

// Required fields are written unconditionally, even when their strings are empty; the optional
// ones depend on having a value.
std::string VideoSidecar::encode() const {
  // nlohmann's object keeps its keys sorted.
  nlohmann::json object = nlohmann::json::object();
  object["id"] = id;
  object["title"] = title;
  putOptional(object, "channel", channel);
  if (durationSeconds) {
    // JSON has no NaN or infinity and nlohmann would write them as null, so the number is checked
    // first.
    object["durationSeconds"] = JSONCoding::finiteNumber(*durationSeconds, "durationSeconds");
  }
  putOptional(object, "uploadDate", uploadDate);
  putOptional(object, "description", description);
  putOptional(object, "webpageURL", webpageURL);
  putOptional(object, "quality", quality);
  object["fileName"] = fileName;
  putOptional(object, "thumbnailFile", thumbnailFile);
  putOptional(object, "subtitleFile", subtitleFile);
  object["downloadedAt"] = formatISO8601(downloadedAt);
  putOptional(object, "sourceURL", sourceURL);
  // Two spaces of indent, non-ASCII text kept as it is. The replace handler turns invalid UTF-8
  // into U+FFFD, where the default one would throw and leave the video without a record.
  return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

VideoSidecar VideoSidecar::decode(std::string_view text) {
  const nlohmann::json object = JSONCoding::parse(text);
  JSONCoding::requireObject(object, "");
  // The date is read before the other fields, so a text with both a bad date and a missing id
  // reports the date.
  const std::string downloadedText = JSONCoding::string(object, "downloadedAt", "");
  const auto downloaded = parseISO8601(downloadedText);
  if (!downloaded) {
    throw DecodingError("Expected date string to be ISO8601-formatted.", "downloadedAt");
  }
  return VideoSidecar{
      .id = JSONCoding::string(object, "id", ""),
      .title = JSONCoding::string(object, "title", ""),
      .channel = JSONCoding::optionalString(object, "channel", ""),
      .durationSeconds = JSONCoding::optionalNumber(object, "durationSeconds", ""),
      .uploadDate = JSONCoding::optionalString(object, "uploadDate", ""),
      .description = JSONCoding::optionalString(object, "description", ""),
      .webpageURL = JSONCoding::optionalString(object, "webpageURL", ""),
      .quality = JSONCoding::optionalString(object, "quality", ""),
      .fileName = JSONCoding::string(object, "fileName", ""),
      .thumbnailFile = JSONCoding::optionalString(object, "thumbnailFile", ""),
      .subtitleFile = JSONCoding::optionalString(object, "subtitleFile", ""),
      .downloadedAt = *downloaded,
      .sourceURL = JSONCoding::optionalString(object, "sourceURL", ""),
  };
}

}  // namespace lh
