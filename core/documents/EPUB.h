#pragma once
// Reading an EPUB book stored in the library's "documents" folder: the book is unpacked once
// into the folder beside it named like the book with ".d" appended (book.epub.d), its package
// file found, its title and author read, and its reading order turned into chapters of plain
// text. The reader is a tolerant scanner of tags, not an XML parser: it reads only what it
// needs and skips what it cannot read.
//
// Books come from anywhere, so:
// - unpacking goes through Archive::extract with epubLimits (no links, nothing outside the
//   folder, bounded bytes and entries), first into a private folder beside the book that is
//   renamed to "<book>.d" only once complete. A folder left by a killed unpacking is never
//   taken for a complete one;
// - the folder records the size and modification time of the book it came from; a book
//   replaced under the same name is unpacked again;
// - the package path and every chapter path, percent-decoded, must lie inside the folder: a
//   package elsewhere makes the book unreadable, a chapter elsewhere is skipped;
// - a package or chapter file over 64 MiB is not read (a chapter is skipped, the package makes
//   the book unreadable), and a file the spine names twice is read once.
//
// No shared state; runs on the caller's thread. One book is read by one task at a time.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/Archive.h"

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
    // The chapter file as read; empty when the reader was asked to drop HTML.
    std::string html{};
    bool operator==(const Chapter&) const = default;
  };

  std::optional<std::string> title{};
  std::optional<std::string> author{};
  // The kept chapters (40 characters of text or more) in reading order.
  std::vector<Chapter> chapters{};
  std::filesystem::path extractedRoot{};

  // Reads the book at `book`. Throws UserFacingError "Could not unpack" when the archive cannot
  // be unpacked within the bounds, "Not a readable EPUB" when container.xml names no package or
  // one outside the book's folder, FileError when container.xml or the package cannot be read,
  // and lh::Cancelled when `stop` is requested during the unpacking. `limits` bound the
  // unpacking.
  static EPUB read(const std::filesystem::path& book, bool dropHTML, std::stop_token stop = {},
                   const Archive::Limits& limits = Archive::epubLimits);

  // The book's title, or none on any failure (reading unpacks the book; its chapters are not
  // read).
  static std::optional<std::string> titleOf(const std::filesystem::path& book);

  // The folder the book unpacks into: its path with ".d" appended.
  static std::filesystem::path extractionFolder(const std::filesystem::path& book);

  // Every match of `pattern` in `text`, case-insensitive with "." matching line breaks.
  static std::vector<std::string> allMatches(std::string_view pattern, std::string_view text);
  // The value of `attribute` in the first `tag` of `text`, references decoded, untrimmed.
  static std::optional<std::string> attribute(std::string_view attribute, std::string_view tag,
                                              std::string_view text);
  // The content of the first `element` of `text`, references decoded and trimmed; none when
  // missing or empty. Markup inside stays.
  static std::optional<std::string> elementText(std::string_view element, std::string_view text);

 private:
  // The unpacked book's package document, found through container.xml; throws as read does.
  struct Package {
    std::filesystem::path folder;
    std::filesystem::path file;
    std::string text;
  };
  static Package openPackage(const std::filesystem::path& book, std::stop_token stop,
                             const Archive::Limits& limits);
};

}  // namespace lh
