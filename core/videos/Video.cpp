/*
 * Derives display and link texts from a video record, maps statuses to and from their stored
 * texts, and decides which names may be used as files in the videos folder.
 */
#include "core/videos/Video.h"

#include "core/storage/Config.h"
#include "core/text/Unicode.h"

namespace lh {

std::string Video::watchURL() const {
  if (webpageURL) return *webpageURL;
  return "https://" + std::string(Config::videoSiteWebHost) + "/watch?v=" + id;
}

std::optional<std::string> Video::uploadDateText() const {
  if (!uploadDate) return std::nullopt;
  // Counts characters, not bytes, so the split below cannot cut a multi-byte character; each
  // prefix's byte size then tells where the next part begins.
  if (Unicode::characterCount(*uploadDate) != 8) return uploadDate;
  const std::string_view text(*uploadDate);
  const auto year = Unicode::prefix(text, 4);
  const auto month = Unicode::prefix(text.substr(year.size()), 2);
  const auto day = text.substr(year.size() + month.size());
  return std::string(year) + "-" + std::string(month) + "-" + std::string(day);
}

std::string_view rawValue(Video::Status status) {
  switch (status) {
    case Video::Status::indexed:
      return "indexed";
    case Video::Status::queued:
      return "queued";
    case Video::Status::downloading:
      return "downloading";
    case Video::Status::downloaded:
      return "downloaded";
    case Video::Status::failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators.
  return "indexed";
}

std::optional<Video::Status> parseVideoStatus(std::string_view text) {
  return caseWithRawValue<Video::Status>(text);
}

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the control
    // character test, refusing every non-ASCII name.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (std::string_view("/\\\"*:<>?|").find(c) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace lh
