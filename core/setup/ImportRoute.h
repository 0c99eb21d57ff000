#pragma once
// Where a dropped or chosen file goes: a folder to the folder-import sheet, a map to the maps
// service, documents, videos and web pages to the document import, a reference book nowhere
// (it comes from Library updates and must never be copied by hand into the index), anything
// else is refused. Extensions are compared lower-cased. Pure, safe from any thread.

#include <filesystem>
#include <string>
#include <string_view>

namespace lh::ImportRoute {

enum class Destination { folder, map, referenceBook, documents, unsupported };

// `isDirectory`: what the file system says of the item (a path that does not exist is routed
// by its extension like a file).
Destination route(const std::filesystem::path& item, bool isDirectory);

inline constexpr std::string_view referenceBookTitle = "Reference books come from Library updates";
inline constexpr std::string_view referenceBookMessage =
    "Copy the file into the library's zim folder and choose Maintenance › Rebuild Index to add it "
    "by hand.";
inline constexpr std::string_view unsupportedTitle = "Unsupported file";
// "<last path component> is not a PDF, EPUB, text, video, web page or map file."
std::string unsupportedMessage(const std::filesystem::path& item);

// "<added> added[, <n> already in the library][, <n> failed]."
std::string summaryMessage(int added, int alreadyThere, int failed);

}  // namespace lh::ImportRoute
