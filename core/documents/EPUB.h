#pragma once
// Reading an EPUB book stored in the library's "documents" folder: its package file found, its
// title and author read, and its reading order turned into chapters of plain text. The reader is
// a tolerant scanner of tags, not an XML parser: it reads only what it needs and skips what it
// cannot read.
//
// The book is read in place, straight from its archive (Archive::InPlaceReading): nothing of it
// is unpacked, in the library or anywhere else. A book's text can inflate to a gigabyte from a
// few megabytes, so a reading asks only for the text it will keep (Reading): once that is read,
// no further chapter is inflated. The chapters are read in one pass over the archive, in the
// order it stores them, whatever the reading order, and the few passes of a reading (container,
// package, table of contents, chapters) are bound together by the archive's limits. A chapter
// met ahead of its turn waits in memory as text, and only as much text as the reading can still
// keep, so memory stays near one chapter file and the text kept (with the HTML of the chapters
// kept when the reading keeps HTML). Earlier versions unpacked each book into a folder beside it
// (extractionFolder); such a folder is never read, and goes with its book or with the next
// re-index of the folder (DocumentService).
//
// Books come from anywhere, so:
// - the book is opened through the library's tree (LibraryTree), never through a link in it;
// - the archive is read under epubLimits (entries refused as Archive::extract refuses them,
//   bounded bytes, for all its passes together, and entries);
// - the package path and every chapter path, percent-decoded, must name a file inside the
//   book: a package elsewhere makes the book unreadable, a chapter elsewhere is skipped;
// - a package or chapter file over 64 MiB is not read (a chapter is skipped, the package makes
//   the book unreadable), and a file the spine names twice is read once.
//
// No shared state; runs on the caller's thread. Any number of readings may run at once, of one
// book or several.

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/Archive.h"
#include "core/storage/LibraryTree.h"

namespace lh {

struct EPUB {
  struct Chapter {
    // The chapter's own title, else the title the book's table of contents gives its file, else
    // "Chapter N" (N its position among the kept chapters).
    std::string title{};
    // The manifest's href, character references decoded, not percent-decoded.
    std::string href{};
    // The chapter's plain text.
    std::string text{};
    // The chapter file as read; empty unless the reading keeps HTML.
    std::string html{};
    bool operator==(const Chapter&) const = default;
  };

  // How much of the book a reading takes.
  struct Reading {
    // Whether each chapter keeps its HTML.
    bool keepHTML = false;
    // The most text kept of all chapters together, in bytes. The chapter that passes it is cut
    // between characters (and left out when nothing of it is kept), no later chapter is kept,
    // and the reading stops as soon as the chapters before it are in.
    std::size_t textBytes = std::numeric_limits<std::size_t>::max();
    // The most chapters kept; the reading stops as soon as it has them.
    std::size_t chapters = std::numeric_limits<std::size_t>::max();
  };

  std::optional<std::string> title{};
  std::optional<std::string> author{};
  // The kept chapters (40 characters of text or more) in reading order.
  std::vector<Chapter> chapters{};
  // The text reached Reading::textBytes: the last chapter was cut, or left out, and the book may
  // hold more.
  bool textFull = false;

  // Reads the book at `book`, a file below `library`'s root. Throws LinkInLibrary when a folder
  // on the way is a link, FileError when the book cannot be opened or container.xml or the
  // package cannot be read, UserFacingError "Could not unpack" when the archive cannot be read
  // within `limits`, "Not a readable EPUB" when container.xml names no package or one outside
  // the book, and lh::Cancelled when `stop` is requested. `tally`, when given, counts the
  // passes over the archive and the bytes inflated, failed readings included.
  static EPUB read(const LibraryTree& library, const std::filesystem::path& book,
                   const Reading& reading, std::stop_token stop = {},
                   const Archive::Limits& limits = Archive::epubLimits,
                   Archive::Tally* tally = nullptr);

  // The book's title, or none on any failure (only container.xml and the package are read).
  static std::optional<std::string> titleOf(const LibraryTree& library,
                                            const std::filesystem::path& book,
                                            std::stop_token stop = {});

  // The folder earlier versions unpacked the book into: its path with ".d" appended.
  static std::filesystem::path extractionFolder(const std::filesystem::path& book);

  // Every match of `pattern` in `text`, case-insensitive with "." matching line breaks.
  static std::vector<std::string> allMatches(std::string_view pattern, std::string_view text);
  // The value of `attribute` in the first `tag` of `text`, references decoded, untrimmed.
  static std::optional<std::string> attribute(std::string_view attribute, std::string_view tag,
                                              std::string_view text);
  // The content of the first `element` of `text`, references decoded and trimmed; none when
  // missing or empty. Markup inside stays.
  static std::optional<std::string> elementText(std::string_view element, std::string_view text);
};

}  // namespace lh
