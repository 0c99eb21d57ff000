#pragma once
// The framed form in which the PDF text reader (the lh-pdf-text program) hands a document's
// page texts, or its title, to the app over its standard output. The reader's own work, which
// needs the PDF library, is PDFTextReader.
//
// Every frame is one line, ended by a line feed, so the app can keep each page as it arrives
// and still has the pages done when it stops the reader part way:
//   "pages <count>"            once, after the document opened
//   "cut <number> <bytes>"     page <number>'s text had <bytes> bytes and is cut to the limit
//                              (comes right before that page's frame)
//   "page <number> <text>"     page <number> (from 1) and its text, escaped
//   "none <number>"            page <number> could not be had
//   "title <text>"             the document's title, escaped (the only frame of a title read)
// Page frames come in page order, one per page. The text is escaped so that it holds no line
// end: a backslash becomes "\\", a line feed "\n" and a carriage return "\r".
//
// Nothing here keeps state; every function may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lh::PDFTextFrames {

// The reader's exit statuses, above the signal numbers: the exit status the process runner
// reports is a signal's number for a reader that a signal ended.
inline constexpr int exitDone = 0;          // every page was written
inline constexpr int exitUsage = 64;        // bad arguments, or no one reads the output
inline constexpr int exitNotReadable = 65;  // the file does not open as a PDF (or is locked)
inline constexpr int exitOutOfMemory = 71;  // an allocation failed under the memory limit

struct Frame {
  enum class Kind { pages, page, none, cut, title };
  Kind kind = Kind::page;
  // The page count (pages) or the page number from 1 (page, none, cut); 0 for a title.
  std::int64_t number = 0;
  // The page's text (page) or the document's title (title).
  std::string text{};
  // The text's full length before the cut (cut only).
  std::int64_t bytes = 0;
  bool operator==(const Frame&) const = default;
};

std::string escape(std::string_view text);
// The text `escape` made; none when it holds a backslash that escape never writes.
std::optional<std::string> unescape(std::string_view text);

// The frame's line, without its line feed.
std::string encode(const Frame& frame);
// The frame of a line (without its line end); none when the line is not a frame.
std::optional<Frame> decode(std::string_view line);

// `text` cut to at most `limit` bytes, ending on a whole UTF-8 character; where the bytes at the
// limit cannot be UTF-8 (more continuation bytes than one character has), cut at the limit.
// Used for every document's text, not only a PDF's.
std::string_view cutToLimit(std::string_view text, std::size_t limit);

}  // namespace lh::PDFTextFrames
