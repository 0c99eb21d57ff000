#pragma once
// Plain text from HTML, and passages cut from plain text: what the library indexes, searches
// and quotes.
//
// Three promises hold for every caller: recognised markup, scripts and styles never reach the
// extracted text; paragraphs come out as lines separated by one blank line; and every
// function accepts any input without failing. Lengths are counted in user-perceived
// characters (extended grapheme clusters), never in bytes. Every function is pure and safe to
// call from any thread at the same time. A line ends at LF, CR LF or a lone CR, each one line
// break of one character, wherever lines are split or counted.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lh::HTMLText {

struct Extraction {
  std::string title;
  std::string body;
  bool operator==(const Extraction&) const = default;
};

// A page's title and readable text. The title is the title element's text, else the
// og:title meta, else the first h1's first line of text. The body drops page furniture
// (navigation, scripts, forms, media, the head), keeps paragraphs and list items on lines of
// their own with single blank lines between, numbers ordered lists, decodes character
// references, and is the page's main article when one is marked and holds at least 200
// characters and a quarter of the page's text.
Extraction extract(std::string_view html);

// Decodes character references in one pass: numeric ones ("&#65;", "&#x41;") to their
// character, and the 30 common named ones (amp, lt, gt, quot, apos, nbsp, copy, reg, trade,
// hellip, mdash, ndash, lsquo, rsquo, ldquo, rdquo, deg, times, middot, bull, laquo, raquo,
// euro, pound, frac12, frac14, frac34, plusmn, para, sect), names matched exactly.
// "&#0;" gives U+FFFD, never a NUL that would cut the text short where it is stored. Anything
// else ("&AMP;", "&copy" without ";", "&#xD800;", "AT&T;") stays as written.
std::string decodeEntities(std::string_view text);

// Runs of blanks, tabs, form feeds and no-break spaces become one blank; lines are trimmed of
// horizontal white space; runs of blank lines become one; no blank line opens or closes the
// text. Lines come out ending in LF.
std::string collapseWhitespace(std::string_view text);

// The text on one line: every run of white space becomes one blank, and the ends are trimmed.
std::string singleLine(std::string_view text);

// Cuts text into passages for the full-text indexes (callers pass target 900 and maximum
// 1400). Paragraphs (lines) are packed into passages of up to `target` characters; a
// paragraph longer than `maximum` is cut into sentences, packed again into passages of at
// most `maximum` characters (a single longer sentence stays whole). A sentence ends at a
// run of ".", "!" or "?" followed by white space or the end of the paragraph and keeps its
// own terminator, so no word or number is changed ("pH 7.5" stays "pH 7.5"). Passages shorter
// than 20 characters are dropped. The passages keep the text's order.
std::vector<std::string> chunk(std::string_view text, std::size_t target, std::size_t maximum);

// The lines of a long text around the line that best matches `terms` (case-insensitive;
// terms shorter than 2 characters are ignored), at most `maximumLength` characters, cut with
// "…" when longer. A text that fits is returned unchanged.
std::string focusedWindow(std::string_view text, const std::vector<std::string>& terms,
                          std::size_t maximumLength);

// The first 240 characters with every line break replaced by a blank.
std::string excerpt(std::string_view text);

}  // namespace lh::HTMLText
