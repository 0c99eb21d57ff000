#pragma once
// The Unicode rules every text helper of the core shares, on UTF-8 text, backed by ICU:
// lower-casing, the letter / mark / number classes, white space, and lengths counted in
// user-perceived characters (extended grapheme clusters) rather than bytes.
//
// Text is UTF-8 std::string throughout; ill-formed bytes are read as U+FFFD and never make
// a function fail. Every function is safe to call from any thread at the same time.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lh::Unicode {

// Character classes of one code point, by general category (u_charType).
bool isLetter(char32_t c);        // L*
bool isNumber(char32_t c);        // N*
bool isDecimalDigit(char32_t c);  // Nd
// Letters, combining marks and numbers of any script (L*, M*, N*): what stays inside a word.
bool isAlphanumeric(char32_t c);
bool isLowercaseLetter(char32_t c);  // Ll

// Tab and the space separators (Zs): white space that does not break a line.
bool isHorizontalWhitespace(char32_t c);
// Line breaks: U+000A to U+000D, U+0085, U+2028, U+2029.
bool isNewline(char32_t c);
// White space with line breaks: horizontal white space, line breaks and every separator (Z*).
bool isWhitespace(char32_t c);

// Full Unicode lower-casing (root locale, so no language-specific rules): "İ" becomes "i̇",
// "ΣΑΣ" becomes "σας".
std::string lowercased(std::string_view text);

// The text cut at every character that is not alphanumeric (see isAlphanumeric), empty
// pieces dropped: "what's the dose?" gives what, s, the, dose. No lower-casing.
std::vector<std::string> alphanumericWords(std::string_view text);

// The text without leading and trailing horizontal white space.
std::string_view trimmingHorizontalWhitespace(std::string_view text);
// The text without leading and trailing white space and line breaks.
std::string_view trimmingWhitespace(std::string_view text);

// The number of user-perceived characters (extended grapheme clusters) in the text:
// "e" + U+0301 is one, "\r\n" is one, a flag made of two regional indicators is one.
std::size_t characterCount(std::string_view text);

// The first `count` user-perceived characters of the text (all of it when shorter), as a view
// into `text`; it never ends inside a character.
std::string_view prefix(std::string_view text, std::size_t count);

// The longest beginning of the text that takes at most `bytes` bytes and never ends inside a
// user-perceived character; when even the first character takes more, the longest beginning
// that ends between code points (so never inside a UTF-8 sequence).
std::string_view prefixWithin(std::string_view text, std::size_t bytes);

// The byte offset where the user-perceived character that starts at byte `offset` ends
// (`offset` must be the start of a character, or text.size(), which gives text.size()).
std::size_t characterEnd(std::string_view text, std::size_t offset);

}  // namespace lh::Unicode
