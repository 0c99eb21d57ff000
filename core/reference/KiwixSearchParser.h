#pragma once
// Reads kiwix-serve's full-text search results ("search?…&format=xml", an RSS list of items)
// into ReferenceHit records.
//
// Element names are compared as written: results whose elements carry a namespace prefix are
// not recognised. Within an "item", its "title", "link", "description" and "wordCount" are
// read, but nothing inside the nested "book" element (whose own "title" is the book's, not the
// article's). An element's text includes that of its child elements, because kiwix-serve
// writes the excerpt's highlighting as real <b> elements inside "description".
//
// The link gives the book and the path: the path of an absolute URL is kept, a leading
// "/content/" or "/" is removed and so are empty pieces before the book, the piece before the
// next "/" is the book and the rest the path; each is percent-decoded after the split (kept
// as written when invalid), so "/%2FA/x" is the book "/A". A link without a "/" after the
// book has no book: the whole of it is the path and the hit goes to `fallbackBook`, or is
// dropped when there is none (an empty fallback counts as none). Every hit names a book.
// The title falls back to the path; the snippet is cleaned to one line of plain text (tags
// removed, character references decoded, white space collapsed).
//
// A malformed document yields the hits completed before the point of failure; nothing is
// thrown.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reference/ReferenceHit.h"

namespace lh::KiwixSearchParser {

std::vector<ReferenceHit> parse(std::string_view document,
                                const std::optional<std::string>& fallbackBook);

// The excerpt cleaned to one line: every "<…>" tag removed, character references decoded,
// every run of white space one blank, blanks and tabs trimmed from both ends.
std::string cleanSnippet(std::string_view description);

}  // namespace lh::KiwixSearchParser
