#include "core/text/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>

#include "core/text/Utf8.h"

namespace lh::Unicode {
namespace {

std::uint32_t categoryMask(char32_t c) { return U_GET_GC_MASK(static_cast<UChar32>(c)); }

// A code point that no grapheme rule joins to its neighbours (GB4, GB5, GB999), apart from
// CR followed by LF. Between two such code points there is always a character boundary, and
// no rule looks back across one, so text can be cut into short runs there and only the runs
// holding a combining mark, a joiner, a Hangul jamo, a regional indicator or a prepended
// mark need ICU's break iterator. Most text is made of such code points, which keeps
// counting fast.
bool standsAlone(char32_t c) {
  if (c < 0x80) return true;
  switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_OTHER:
    case U_GCB_CONTROL:
    case U_GCB_CR:
    case U_GCB_LF:
      return true;
    default:
      return false;
  }
}

struct IteratorDeleter {
  void operator()(icu::BreakIterator* iterator) const { delete iterator; }
};

// One character break iterator per thread: ICU iterators are not thread-safe, and creating
// one costs far more than reusing it. Null only when ICU's data is missing.
icu::BreakIterator* characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator, IteratorDeleter> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator, IteratorDeleter> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return made;
  }();
  return iterator.get();
}

// Calls `boundary(end)` with the end offset of every character of `run` (relative to the
// run) until it returns false, using ICU's rules.
template <typename Boundary>
bool forEachCharacterWithICU(std::string_view run, Boundary&& boundary) {
  icu::BreakIterator* iterator = characterIterator();
  if (iterator == nullptr) return boundary(run.size());
  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, run.data(), static_cast<int64_t>(run.size()), &status);
  if (U_FAILURE(status)) {
    utext_close(text);
    return boundary(run.size());
  }
  iterator->setText(text, status);
  if (U_FAILURE(status)) {
    utext_close(text);
    return boundary(run.size());
  }
  bool goOn = true;
  for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE && goOn;
       end = iterator->next()) {
    goOn = boundary(static_cast<std::size_t>(end));
  }
  // Leave the iterator holding no pointer into `run`.
  static const icu::UnicodeString empty;
  iterator->setText(empty);
  utext_close(text);
  return goOn;
}

// Where the run that starts at `offset` ends: the first later position with a code point on
// each side that stands alone (not CR before LF), or the end of the text. `simple` tells
// whether the run holds only code points that stand alone (and is then one character).
struct Run {
  std::size_t end;
  bool simple;
};

Run runAt(std::string_view text, std::size_t offset) {
  Utf8::Decoded previous = Utf8::decode(text, offset);
  bool previousAlone = standsAlone(previous.codePoint);
  bool simple = previousAlone;
  std::size_t position = offset + previous.length;
  while (position < text.size()) {
    const auto byte = static_cast<unsigned char>(text[position]);
    const Utf8::Decoded current =
        byte < 0x80 ? Utf8::Decoded{byte, 1, true} : Utf8::decode(text, position);
    const bool currentAlone = standsAlone(current.codePoint);
    const bool crLf = previous.codePoint == U'\r' && current.codePoint == U'\n';
    if (previousAlone && currentAlone && !crLf) break;
    simple = simple && currentAlone;
    previous = current;
    previousAlone = currentAlone;
    position += current.length;
  }
  return {position, simple};
}

// Calls `boundary(end)` with the byte offset where each character from `offset` on ends,
// until it returns false.
template <typename Boundary>
void forEachCharacter(std::string_view text, std::size_t offset, Boundary&& boundary) {
  while (offset < text.size()) {
    const Run run = runAt(text, offset);
    if (run.simple) {
      if (!boundary(run.end)) return;
    } else {
      const std::size_t start = offset;
      const bool goOn =
          forEachCharacterWithICU(text.substr(start, run.end - start),
                                  [&](std::size_t end) { return boundary(start + end); });
      if (!goOn) return;
    }
    offset = run.end;
  }
}

template <typename Predicate>
std::string_view trimming(std::string_view text, Predicate&& isTrimmed) {
  std::size_t start = 0;
  while (start < text.size()) {
    const Utf8::Decoded decoded = Utf8::decode(text, start);
    if (!isTrimmed(decoded.codePoint)) break;
    start += decoded.length;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    const Utf8::Decoded decoded = Utf8::decode(text, lead);
    if (lead + decoded.length != end || !isTrimmed(decoded.codePoint)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

bool isAscii(std::string_view text) {
  for (const char byte : text) {
    if (static_cast<unsigned char>(byte) >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool isLetter(char32_t c) { return (categoryMask(c) & U_GC_L_MASK) != 0; }
bool isNumber(char32_t c) { return (categoryMask(c) & U_GC_N_MASK) != 0; }
bool isDecimalDigit(char32_t c) { return (categoryMask(c) & U_GC_ND_MASK) != 0; }
bool isLowercaseLetter(char32_t c) { return (categoryMask(c) & U_GC_LL_MASK) != 0; }

bool isAlphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  return (categoryMask(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isHorizontalWhitespace(char32_t c) {
  if (c < 0x80) return c == U' ' || c == U'\t';
  return (categoryMask(c) & U_GC_ZS_MASK) != 0;
}

bool isNewline(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhitespace(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= 0x09 && c <= 0x0D);
  return c == 0x85 || (categoryMask(c) & U_GC_Z_MASK) != 0;
}

std::string lowercased(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& byte : out) {
      if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::vector<std::string> alphanumericWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t wordStart = 0;
  std::size_t offset = 0;
  auto closeWord = [&](std::size_t end) {
    if (end > wordStart) words.emplace_back(text.substr(wordStart, end - wordStart));
  };
  while (offset < text.size()) {
    const Utf8::Decoded decoded = Utf8::decode(text, offset);
    if (!isAlphanumeric(decoded.codePoint)) {
      closeWord(offset);
      wordStart = offset + decoded.length;
    }
    offset += decoded.length;
  }
  closeWord(text.size());
  return words;
}

std::string_view trimmingHorizontalWhitespace(std::string_view text) {
  return trimming(text, isHorizontalWhitespace);
}

std::string_view trimmingWhitespace(std::string_view text) { return trimming(text, isWhitespace); }

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  forEachCharacter(text, 0, [&](std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::string_view prefix(std::string_view text, std::size_t count) {
  if (count == 0) return text.substr(0, 0);
  std::size_t seen = 0;
  std::size_t end = text.size();
  forEachCharacter(text, 0, [&](std::size_t characterEnd) {
    if (++seen < count) return true;
    end = characterEnd;
    return false;
  });
  return text.substr(0, end);
}

std::string_view prefixWithin(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = 0;
  forEachCharacter(text, 0, [&](std::size_t characterEnd) {
    if (characterEnd > bytes) return false;
    end = characterEnd;
    return true;
  });
  if (end > 0) return text.substr(0, end);
  // One character (a letter under hundreds of marks) longer than the room: cut it between code
  // points rather than keep nothing.
  while (end < text.size()) {
    const std::size_t next = end + Utf8::decode(text, end).length;
    if (next > bytes) break;
    end = next;
  }
  return text.substr(0, end);
}

std::size_t characterEnd(std::string_view text, std::size_t offset) {
  std::size_t end = text.size();
  forEachCharacter(text, offset, [&](std::size_t characterEnd) {
    end = characterEnd;
    return false;
  });
  return end;
}

}  // namespace lh::Unicode
