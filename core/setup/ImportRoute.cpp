/*
 * Routing looks at the directory flag first and then at the last extension alone, never at the
 * file's contents, while the two message functions only build text from their arguments.
 */
#include "core/setup/ImportRoute.h"

#include <array>
#include <string_view>

#include "core/text/Unicode.h"

namespace lh::ImportRoute {

namespace {

// Documents, videos and web pages: everything the document import takes.
constexpr std::array<std::string_view, 12> documentLike = {
    "pdf", "epub", "txt", "md", "markdown", "mp4", "m4v", "mov", "mkv", "webm", "html", "htm"};

}  // namespace

Destination route(const std::filesystem::path& item, bool isDirectory) {
  if (isDirectory) return Destination::folder;
  std::string extension = item.extension().string();
  // extension() keeps its leading dot, so "Map.PMTiles" gives ".PMTiles" and then "pmtiles". A
  // name with no extension, or one like ".pdf", stays empty here and ends as unsupported.
  if (!extension.empty()) extension.erase(0, 1);
  extension = Unicode::lowercased(extension);
  if (extension == "pmtiles") return Destination::map;
  if (extension == "zim") return Destination::referenceBook;
  for (auto known : documentLike) {
    if (extension == known) return Destination::documents;
  }
  return Destination::unsupported;
}

std::string unsupportedMessage(const std::filesystem::path& item) {
  return item.filename().string() + " is not a PDF, EPUB, text, video, web page or map file.";
}

std::string summaryMessage(int added, int alreadyThere, int failed) {
  std::string text = std::to_string(added) + " added";
  // A count of zero or less leaves its part out: 3, 0, 1 reads "3 added, 1 failed."
  if (alreadyThere >= 1) text += ", " + std::to_string(alreadyThere) + " already in the library";
  if (failed >= 1) text += ", " + std::to_string(failed) + " failed";
  return text + ".";
}

}  // namespace lh::ImportRoute
