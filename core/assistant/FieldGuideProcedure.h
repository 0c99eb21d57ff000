#pragma once
// The field guide's articles are human-checked procedures. These functions tell which part of
// such an article is the procedure itself, which other names the article is known by, how well
// a text covers a question's terms, and how to shorten procedures to a character budget without
// losing the steps that matter.
//
// An article is plain text with lines separated by single line feeds:
//   …introduction…
//   What to do              <- the steps heading, exactly this line
//   step lines …
//   Also: scald, burn injury   <- other names, after a line feed
//   Adapted from …             <- the source, after a line feed
// Every marker is matched literally and case-sensitively. All lengths are counted in
// user-perceived characters, never bytes; every result joins its lines with single line feeds.
//
// Pure functions of their arguments: no state, no database, network or file; safe from any
// thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lh::FieldGuideProcedure {

// "…" (U+2026), the mark of text left out.
inline constexpr std::string_view ellipsis = "…";

// The procedure's step lines: the text before the first "\nAlso: " or "\nAdapted from "
// (whichever comes first), without empty lines, and only the lines after a line that is exactly
// "What to do" when there is one (empty when the heading is the last line).
std::string steps(std::string_view article);

// The items of the first "\nAlso: " line, split at commas, trimmed of blanks and tabs, empty
// ones dropped, letter case kept; empty when there is no such line.
std::vector<std::string> alsoTerms(std::string_view article);

// The word with at most one suffix removed, the first rule that fires: "ing" from a word longer
// than 6 characters, "ed" from one longer than 5, "s" from one longer than 4 (boiling, heated,
// burns give boil, heat, burn; string, used, cuts stay).
std::string stem(std::string_view word);
// The stems of all the words.
std::unordered_set<std::string> stems(const std::unordered_set<std::string>& words);

// The terms the text covers, in the given order and as often as they are listed. The text is
// lower-cased and cut into words at every character that is not a letter, mark or number; the
// terms arrive lower-cased. A term is covered when a word equals it; or it has 4 or more
// characters and some word starts with it; or, with stemming, its stem has 4 or more characters
// and equals a word's stem, or a word's stem of 4 or more characters starts with it or is the
// start of it.
std::vector<std::string> matchedTerms(std::string_view text, const std::vector<std::string>& terms,
                                      bool stem);
// The number of terms matchedTerms gives without stemming.
std::size_t matchCount(std::string_view text, const std::vector<std::string>& terms);

// The text itself when it has at most `maxChars` characters; else a shortened text of at most
// `maxChars` characters built around the lines that match the terms (each with its neighbours),
// dropping the weakest lines first and marking every gap with an ellipsis line. When no line
// matches: the leading lines that fit, then a line feed and "…". `maxChars` is at least 1.
std::string excerpt(std::string_view text, const std::vector<std::string>& terms,
                    std::size_t maxChars);

// The selected lines in order, an "…" line in every gap between them.
std::string render(const std::set<std::size_t>& selection, const std::vector<std::string>& lines);

// Shares `budget` characters among items: items whose wanted length fits their share (by weight
// of the items still open) get it in full, repeatedly; what remains is shared in proportion to
// weight among those too long for their share. Whole numbers, division truncating.
std::vector<std::int64_t> allocate(const std::vector<std::int64_t>& lengths,
                                   const std::vector<std::int64_t>& weights, std::int64_t budget);

// One excerpt per text: absent for a text that matches no term; otherwise the text shortened to
// its share of `budget`, weighted by its matched terms and never more than `maxChars`. A text
// whose share works out at nothing gets an empty excerpt.
std::vector<std::optional<std::string>> fit(const std::vector<std::string>& texts,
                                            const std::vector<std::string>& terms,
                                            std::int64_t maxChars, std::int64_t budget);

}  // namespace lh::FieldGuideProcedure
