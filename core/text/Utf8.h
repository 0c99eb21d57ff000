#pragma once
// UTF-8 as the core keeps text, and its UTF-16 form where ranges are counted in UTF-16 code
// units (regular-expression matches, quote ranges; they map one to one onto the app's QString).
//
// Every function here accepts any bytes and never fails: an ill-formed sequence becomes one
// U+FFFD REPLACEMENT CHARACTER per maximal ill-formed subpart (the Unicode Standard's
// recommended practice), and decoding goes on after it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/storage/Bytes.h"

namespace lh {

// The bytes decoded as UTF-8: well-formed characters pass through unchanged; a stray
// continuation byte, a truncated sequence, an overlong form, an encoded surrogate or a value
// above U+10FFFF becomes U+FFFD. Empty input gives empty text.
std::string utf8Repairing(std::string_view bytes);
std::string utf8Repairing(std::span<const std::uint8_t> bytes);
inline std::string utf8Repairing(const Bytes& bytes) {
  return utf8Repairing(std::span<const std::uint8_t>(bytes));
}

// Whether the bytes are well-formed UTF-8 throughout.
bool isValidUtf8(std::string_view bytes);

// The bytes as text: unchanged when they are well-formed UTF-8, else each byte as the ISO
// Latin-1 character it is (how a file without a stated encoding is read).
std::string utf8OrLatin1(std::string bytes);

// The text in UTF-16 (ill-formed UTF-8 repaired as above).
std::u16string toUtf16(std::string_view utf8);

// UTF-16 back to UTF-8; a lone surrogate becomes U+FFFD.
std::string fromUtf16(std::u16string_view utf16);

// The length of the text's UTF-16 form, in code units, without building it.
std::int64_t utf16Length(std::string_view utf8);

namespace Utf8 {

// Decodes the code point that starts at `offset` (which must be below text.size()) and
// returns it with the number of bytes it takes; an ill-formed sequence gives U+FFFD, the
// length of its maximal ill-formed subpart (at least 1) and wellFormed false.
struct Decoded {
  char32_t codePoint;
  std::size_t length;
  bool wellFormed;
};
Decoded decode(std::string_view text, std::size_t offset);

// Appends the UTF-8 form of `codePoint` (which must be a scalar value) to `out`.
void append(std::string& out, char32_t codePoint);

}  // namespace Utf8
}  // namespace lh
