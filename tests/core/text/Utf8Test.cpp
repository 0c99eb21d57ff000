/*
 * Checks the repair and validation of UTF-8 and the conversions to and from UTF-16. Wherever input
 * is ill-formed, in either encoding, the expected output holds U+FFFD in its place and the rest of
 * the text is kept.
 */
#include "core/text/Utf8.h"

#include <gtest/gtest.h>

namespace lh {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(Utf8Repairing, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // A cut-off sequence that began correctly, such as E2 82, becomes one replacement. In E0 80 AF
  // the second byte may not follow E0, so each of the three bytes is replaced separately.
  const Case cases[] = {
      {"empty", "", ""},
      {"well-formed passes through", "caf\xC3\xA9 \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a lone Latin-1 byte", "caf\xE9", "caf" + kFFFD},
      {"stray continuation bytes",
       "a\x80\xBF"
       "b",
       "a" + kFFFD + kFFFD + "b"},
      {"truncated three-byte sequence",
       "\xE2\x82"
       "A",
       kFFFD + "A"},
      {"truncated at the end", "x\xF0\x9F\x98", "x" + kFFFD},
      {"overlong two-byte form", "\xC0\xAF", kFFFD + kFFFD},
      {"overlong three-byte form", "\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},
      {"encoded surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
      {"invalid lead bytes", "\xF5\xFF", kFFFD + kFFFD},
      {"a real replacement character stays one", kFFFD, kFFFD},
      {"NUL is a character", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8Repairing(c.bytes), c.text) << c.name;
    // Bytes are valid exactly when repairing leaves them unchanged, so a genuine U+FFFD in the
    // input counts as valid.
    EXPECT_EQ(isValidUtf8(c.bytes), c.bytes == c.text) << c.name;
  }
  EXPECT_EQ(utf8Repairing(Bytes{0x63, 0x61, 0x66, 0xC3, 0xA9}), "caf\xC3\xA9");
}

TEST(Utf16, RoundTripsAndCountsSurrogatePairs) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z
  const std::u16string utf16 = toUtf16(text);
  EXPECT_EQ(utf16, u"a\u00E9\U0001F600z");
  // One unit each for a, é and z plus two for the emoji, against eight bytes of UTF-8.
  EXPECT_EQ(utf16Length(text), 5);
  EXPECT_EQ(fromUtf16(utf16), text);
  EXPECT_EQ(toUtf16("caf\xE9"), u"caf\uFFFD");
}

TEST(Utf16, LoneSurrogatesBecomeReplacementCharacters) {
  // 0xD83D is a high surrogate followed by "b", and 0xDE00 a low one with nothing before it to
  // pair with. The array has no terminator, so the view needs its length.
  const char16_t lone[] = {u'a', 0xD83D, u'b', 0xDE00};
  EXPECT_EQ(fromUtf16(std::u16string_view(lone, 4)), "a" + kFFFD + "b" + kFFFD);
}

}  // namespace
}  // namespace lh
