/*
 * Checks, repairs and converts text between UTF-8, UTF-16 and code points, keeping no state
 * between calls. Utf8::decode reads one sequence and settles what counts as ill-formed; the loops
 * over UTF-8 advance by the length it returns, which is at least 1, so they end on any input.
 * Utf8::append is the writing side, used where text is built from code points. Apart from the
 * Latin-1 fallback, conversions turn what they cannot read into U+FFFD.
 */
#include "core/text/Utf8.h"

#include <cstring>

namespace lh {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The valid range of the second byte after a lead byte (Unicode Table 3-7), which is what
// rules out overlong forms, surrogates and values above U+10FFFF.
struct SecondByteRange {
  unsigned char low;
  unsigned char high;
};

// The narrowed ranges sit at the edges of what may be encoded: E0 A0 80 is U+0800, the first value
// that needs three bytes; ED A0 80 would be the surrogate U+D800; F4 90 80 80 would be U+110000.
SecondByteRange secondByteRange(unsigned char lead) {
  switch (lead) {
    case 0xE0:
      return {0xA0, 0xBF};
    case 0xED:
      return {0x80, 0x9F};
    case 0xF0:
      return {0x90, 0xBF};
    case 0xF4:
      return {0x80, 0x8F};
    default:
      return {0x80, 0xBF};
  }
}

// The number of bytes of a well-formed sequence that starts with `lead`, or 0 when no
// well-formed sequence starts with it.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because they could only encode values below U+0080, which take one
  // byte. Continuation bytes and F5 upwards fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Length of the run of ASCII bytes starting at `offset`.
std::size_t asciiRun(std::string_view text, std::size_t offset) {
  std::size_t end = offset;
  while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
  return end - offset;
}

}  // namespace

namespace Utf8 {

// `offset` must be below text.size(), since the lead byte is read without a check.
Decoded decode(std::string_view text, std::size_t offset) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  const unsigned char lead = bytes[offset];
  if (lead < 0x80) return {lead, 1, true};
  const std::size_t length = sequenceLength(lead);
  if (length == 0) return {kReplacement, 1, false};
  const SecondByteRange range = secondByteRange(lead);
  if (offset + 1 >= size || bytes[offset + 1] < range.low || bytes[offset + 1] > range.high) {
    // Only the lead is consumed, because the byte after it may start a character of its own: C3 41
    // gives U+FFFD and then "A".
    return {kReplacement, 1, false};
  }
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for two, three or four bytes. E2 82
  // AC goes 0x2, 0x82, 0x20AC.
  char32_t codePoint = lead & (0xFF >> (length + 1));
  codePoint = (codePoint << 6) | (bytes[offset + 1] & 0x3F);
  for (std::size_t k = 2; k < length; ++k) {
    // A sequence that breaks off later is consumed up to the break and counts as one error: E2 82
    // 41 gives a single U+FFFD of length 2, then "A".
    if (offset + k >= size || !isContinuation(bytes[offset + k])) return {kReplacement, k, false};
    codePoint = (codePoint << 6) | (bytes[offset + k] & 0x3F);
  }
  return {codePoint, length, true};
}

// Does not check its argument: a surrogate passed in would be written as three ill-formed bytes,
// so fromUtf16 replaces lone ones first.
void append(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

}  // namespace Utf8

std::string utf8Repairing(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  // A replacement takes three bytes and may stand for a single one, so the result can outgrow the
  // input; the extra room covers a few of these before the string has to grow.
  out.reserve(bytes.size() + 8);
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t ascii = asciiRun(bytes, offset);
    if (ascii > 0) {
      out.append(bytes.substr(offset, ascii));
      offset += ascii;
      continue;
    }
    const Utf8::Decoded decoded = Utf8::decode(bytes, offset);
    if (decoded.wellFormed) {
      // Well-formed sequences are copied as they are, not encoded again.
      out.append(bytes.substr(offset, decoded.length));
    } else {
      out.append(kReplacementUtf8);
    }
    offset += decoded.length;
  }
  return out;
}

std::string utf8Repairing(std::span<const std::uint8_t> bytes) {
  return utf8Repairing(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool isValidUtf8(std::string_view bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    offset += asciiRun(bytes, offset);
    // The ASCII run may have reached the end, where decode must not be called.
    if (offset >= bytes.size()) break;
    const Utf8::Decoded decoded = Utf8::decode(bytes, offset);
    if (!decoded.wellFormed) return false;
    offset += decoded.length;
  }
  return true;
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: a unit comes from at least one byte, and a surrogate pair from four.
  out.reserve(utf8.size());
  std::size_t offset = 0;
  while (offset < utf8.size()) {
    const Utf8::Decoded decoded = Utf8::decode(utf8, offset);
    if (decoded.codePoint < 0x10000) {
      out.push_back(static_cast<char16_t>(decoded.codePoint));
    } else {
      // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
      const char32_t value = decoded.codePoint - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    }
    offset += decoded.length;
  }
  return out;
}

std::string utf8OrLatin1(std::string bytes) {
  // The choice is made for the whole text: one ill-formed byte makes every byte a Latin-1
  // character, including those that formed valid sequences.
  if (isValidUtf8(bytes)) return bytes;
  std::string text;
  text.reserve(bytes.size() * 2);
  // Latin-1 bytes equal their code points, so E9 becomes U+00E9, written C3 A9; two bytes are the
  // most one can take.
  for (const unsigned char byte : bytes) Utf8::append(text, byte);
  return text;
}

std::string fromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t k = 0; k < utf16.size(); ++k) {
    const char16_t unit = utf16[k];
    char32_t codePoint = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < utf16.size() && utf16[k + 1] >= 0xDC00 &&
        utf16[k + 1] <= 0xDFFF) {
      // Undoes the split in toUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The low
      // half is then skipped so that it is not read again as a lone surrogate.
      codePoint =
          0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (utf16[k + 1] - 0xDC00);
      ++k;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      codePoint = kReplacement;
    }
    Utf8::append(out, codePoint);
  }
  return out;
}

// Counts by the same rule as toUtf16, so the result equals the size of its output, ill-formed
// bytes included, without building the string.
std::int64_t utf16Length(std::string_view utf8) {
  std::int64_t length = 0;
  std::size_t offset = 0;
  while (offset < utf8.size()) {
    const Utf8::Decoded decoded = Utf8::decode(utf8, offset);
    length += decoded.codePoint >= 0x10000 ? 2 : 1;
    offset += decoded.length;
  }
  return length;
}

}  // namespace lh
