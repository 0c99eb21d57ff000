#pragma once
// Free text typed by the user (or a chat question) as an FTS5 MATCH expression that can never be
// a syntax error and never carries FTS5 operators from the text: every word becomes a quoted
// FTS5 string.

#include <optional>
#include <string>
#include <string_view>

namespace lh::FTSQuery {

// The text lower-cased (full Unicode lower-casing), cut at every character that is not a letter,
// mark or number, each piece written as "piece". With `prefix`, the last piece is followed by *
// when it has at least 3 user-perceived characters. Pieces are joined by a blank (every piece
// required) or, with `anyTerm`, by " OR ". Nothing when the text holds no piece.
//
// Callers pass `prefix` as the opposite of `anyTerm`: a search for every word lets the last one
// be incomplete (search as you type); a search for any word matches whole words only.
std::optional<std::string> match(std::string_view text, bool prefix, bool anyTerm);

}  // namespace lh::FTSQuery
