/*
 * Checks Unicode text helpers that take and return UTF-8: lower-casing, word splitting, white
 * space classes and trimming, and cutting text by user-perceived characters. Such a character may
 * span several code points, so the tests keep character counts and byte offsets apart. After the
 * fixed examples, a random test compares counts and prefix lengths with the boundaries that ICU's
 * own iterator finds.
 */
#include "core/text/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "core/text/Utf8.h"

namespace lh {
namespace {

TEST(Unicode, LowerCasesFullyInTheRootLocale) {
  EXPECT_EQ(Unicode::lowercased("Boil WATER"), "boil water");
  EXPECT_EQ(Unicode::lowercased("\xC3\x80\xC3\x89\xC3\x8E"), "\xC3\xA0\xC3\xA9\xC3\xAE");  // ÀÉÎ
  // One code point becomes two and the text grows from two bytes to three, so the result cannot be
  // assumed to fit the input's length.
  EXPECT_EQ(Unicode::lowercased("\xC4\xB0"), "i\xCC\x87");  // İ -> i + U+0307
  // The same capital sigma gives σ at the start and ς at the end of the word, so lower-casing must
  // see the neighbouring letters and not map each code point alone.
  EXPECT_EQ(Unicode::lowercased("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // ΣΑΣ
}

TEST(Unicode, SplitsWordsAtEveryNonAlphanumericCharacter) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  // Runs of separators yield no empty words, so "  ...  " gives an empty list. The "\xB0" and "C"
  // literals are split because a hex escape takes in every hex digit that follows it.
  const Case cases[] = {
      {"what's the dose?", {"what", "s", "the", "dose"}},
      {"e-mail", {"e", "mail"}},
      {"CO2 at 42\xC2\xB0"
       "C",
       {"CO2", "at", "42", "C"}},                                          // ° is a symbol
      {"nai\xCC\x88ve caf\xC3\xA9", {"nai\xCC\x88ve", "caf\xC3\xA9"}},     // marks stay
      {"\xE6\xB0\xB4\xE3\x80\x82\xD9\xA3", {"\xE6\xB0\xB4", "\xD9\xA3"}},  // 水。٣
      {"\"quoted\"\xC2\xA0\xE2\x80\x94 x", {"quoted", "x"}},
      {"  ...  ", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Unicode::alphanumericWords(c.text), c.words) << c.text;
}

TEST(Unicode, WhiteSpaceClasses) {
  struct Case {
    char32_t c;
    bool horizontal;
    bool newline;
    bool whitespace;
  };
  // In each row whitespace is true exactly when horizontal or newline is. The zero width space
  // U+200B belongs to none of the three classes.
  const Case cases[] = {
      {U' ', true, false, true},   {U'\t', true, false, true},  {U'\n', false, true, true},
      {U'\r', false, true, true},  {0x00A0, true, false, true}, {0x3000, true, false, true},
      {0x2028, false, true, true}, {0x0085, false, true, true}, {0x200B, false, false, false},
      {U'x', false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Unicode::isHorizontalWhitespace(c.c), c.horizontal)
        << std::hex << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(Unicode::isNewline(c.c), c.newline) << std::hex << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(Unicode::isWhitespace(c.c), c.whitespace)
        << std::hex << static_cast<std::uint32_t>(c.c);
  }
  // Trimming from the end stops at the line feed, so the space before it survives although it is
  // horizontal white space itself.
  EXPECT_EQ(Unicode::trimmingHorizontalWhitespace("\t\xC2\xA0 a b \n "), "a b \n");
  EXPECT_EQ(Unicode::trimmingWhitespace("\n\xE2\x80\xA8 a b \r\n"), "a b");
  EXPECT_EQ(Unicode::trimmingWhitespace(" \t "), "");
}

TEST(Unicode, CountsUserPerceivedCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t count;
  };
  // The family is five code points in 18 bytes and still one character, and the three jamo combine
  // into one syllable. An ill-formed byte counts as a character of its own, so counting never
  // fails on bad input.
  const Case cases[] = {
      {"empty", "", 0},
      {"ASCII", "abc", 3},
      {"CR LF is one", "a\r\nb", 3},
      {"LF CR is two", "\n\r", 2},
      {"combining mark", "e\xCC\x81x", 2},
      {"flag from regional indicators", "\xF0\x9F\x87\xAC\xF0\x9F\x87\xA7", 1},
      {"family joined by ZWJ",
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},
      {"Hangul syllables", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", 3},
      {"Hangul jamo", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 1},
      {"CJK", "\xE6\xB0\xB4\xE7\x81\xAB", 2},
      {"ill-formed byte",
       "a\xFF"
       "b",
       3},
  };
  for (const Case& c : cases) EXPECT_EQ(Unicode::characterCount(c.text), c.count) << c.name;
}

TEST(Unicode, PrefixNeverCutsACharacter) {
  // The limit of prefix is a number of characters, so é counts once although it takes two bytes. A
  // limit beyond the end returns the whole text.
  EXPECT_EQ(Unicode::prefix("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(Unicode::prefix("e\xCC\x81xyz", 1), "e\xCC\x81");
  EXPECT_EQ(Unicode::prefix("a\r\nb", 2), "a\r\n");
  EXPECT_EQ(Unicode::prefix("abc", 0), "");
  EXPECT_EQ(Unicode::prefix("abc", 10), "abc");
  // The limit of prefixWithin is a number of bytes. "a" takes one and the accented e three, so a
  // room of 3 would split the accent off and the cut falls back to "a", while 4 fits both.
  EXPECT_EQ(Unicode::prefixWithin("ae\xCC\x81z", 3), "a");
  EXPECT_EQ(Unicode::prefixWithin("ae\xCC\x81z", 4), "ae\xCC\x81");
  EXPECT_EQ(Unicode::prefixWithin("\xE6\xB0\xB4\xE6\xB0\xB4", 5), "\xE6\xB0\xB4");
  // One character longer than the room is cut between its code points.
  EXPECT_EQ(Unicode::prefixWithin("e\xCC\x81\xCC\x81", 4), "e\xCC\x81");
  EXPECT_EQ(Unicode::prefixWithin("abc", 10), "abc");
  // Takes the byte offset where a character starts and returns the offset just past it, here 1 + 3
  // = 4. At the end of the text it returns the text's size.
  EXPECT_EQ(Unicode::characterEnd("ae\xCC\x81z", 1), 4u);
  EXPECT_EQ(Unicode::characterEnd("abc", 3), 3u);
}

// ICU's own character iterator over the whole text, the reference that the fast path must
// agree with.
std::vector<std::size_t> referenceBoundaries(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Opening the text as UTF-8 makes ICU report boundaries as byte offsets, which can be compared
  // with the sizes of prefixes. The UText reads the string in place, so it stays open until the
  // iteration is over.
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  iterator->setText(utext, status);
  std::vector<std::size_t> ends;
  // The first next() already moves past the boundary at 0, so only character ends are collected:
  // "e", U+0301, "x" gives 3 and 4, and empty text gives none.
  for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
    ends.push_back(static_cast<std::size_t>(end));
  }
  utext_close(utext);
  return ends;
}

TEST(Unicode, CharacterBoundariesAgreeWithICUOnMixedText) {
  // Code points from every grapheme class: plain letters, controls, CR and LF, combining and
  // spacing marks, joiners, emoji, regional indicators, Hangul jamo and syllables, prepended
  // marks, and a few scripts.
  const char32_t alphabet[] = {U'a',   U' ',    U'\r',   U'\n',   U'\t',   0x00E9, 0x0301,
                               0x200D, 0x1F600, 0x1F1EC, 0x1F1E7, 0x1100,  0x1161, 0x11A8,
                               0xAC00, 0xAC01,  0x0600,  0x0915,  0x094D,  0x0903, 0x0E01,
                               0x0E31, 0x6C34,  0xFE0F,  0x00A9,  0x1F3FB, 0x0627, 0x2028};
  // The fixed seed repeats the same texts on every run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // The length is drawn once, as the loop starts, and may be 0, so empty texts are tested too.
    for (int k = length(random); k > 0; --k) Utf8::append(text, alphabet[pick(random)]);
    const std::vector<std::size_t> ends = referenceBoundaries(text);
    ASSERT_EQ(Unicode::characterCount(text), ends.size()) << text;
    for (std::size_t n = 1; n <= ends.size(); ++n) {
      // ends[n - 1] is the byte offset where the nth character ends, which is exactly the size a
      // prefix of n characters must have.
      ASSERT_EQ(Unicode::prefix(text, n).size(), ends[n - 1]) << text << " n=" << n;
    }
  }
}

}  // namespace
}  // namespace lh
