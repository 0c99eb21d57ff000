#pragma once
// Reads kiwix-serve's catalogue ("catalog/v2/entries", an OPDS feed of Atom entries, one per
// book) into ReferenceBook records.
//
// Element names are reduced to their local name, so "opds:entry" reads as "entry". Within an
// entry:
// - The content link gives the book's name and where its articles are served: a link whose
//   href begins with "/content/" (later kiwix-serve releases: "/content/fieldguide") or whose
//   type is "text/html" (kiwix-serve 3.3.0: "/fieldguide"). The name is the first non-empty
//   piece after the optional "content/" ("/content//wiki_en/" names "wiki_en"), split off
//   before it is percent-decoded; the article root is that prefix and the name encoded again
//   as one path segment, plus "/". A later content link replaces an earlier one.
// - Without a content link, an open-access acquisition link on this server stands in for it
//   by the same rule (name only; the relative "books/abc.zim" names "books"); a download
//   address with a scheme or another host is never taken for a name.
// - Without either, the name is the entry's own "name" element; an entry with no name at all
//   is skipped.
// - Fields are the entry's direct child elements, trimmed of white space: title (the name when
//   absent), summary, language, articleCount and mediaCount (base-10 with an optional sign,
//   none when not a number), updated (its first 10 characters, the calendar date). Elements
//   nested deeper, such as the author's and the publisher's "name", are not the book's.
//
// A malformed document yields the books completed before the point of failure; nothing is
// thrown.

#include <string_view>
#include <vector>

#include "core/reference/ReferenceBook.h"

namespace lh::OPDSParser {

std::vector<ReferenceBook> parse(std::string_view document);

}  // namespace lh::OPDSParser
