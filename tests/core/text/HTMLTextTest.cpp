/*
 * These tests take HTML through the steps that turn a page into searchable text. Extraction picks
 * a title and a plain body with paragraphs parted by blank lines, and chunking packs that body
 * into passages between a target and a maximum length. The excerpt and the focused window cut
 * short pieces from a text for display, and small helpers decode character references and tidy
 * whitespace. Lengths are counted in characters as a reader sees them, not in bytes, which the
 * accented, CR LF and Japanese cases check. The last tests run whole fixture pages through
 * extraction, and two of them go on to chunking.
 */
#include "core/text/HTMLText.h"

#include <gtest/gtest.h>

#include "core/text/Unicode.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t k = 0; k < times; ++k) out += piece;
  return out;
}

TEST(HTMLTextExtract, ReadsTitleAndBody) {
  struct Case {
    const char* name;
    std::string html;
    std::string title;
    std::string body;
  };
  // The title comes from the title element, then og:title, then the first h1. A blank title
  // element is passed over, but an empty og:title ends the search, so "D" is not used there. From
  // the h1 only the text before its first inner element counts: "Main", not "Main topic". An inner
  // list has its own state, so the outer one goes on with "2. c". An image with alt text leaves a
  // blank in place of the text, and one with an empty alt leaves nothing.
  const Case cases[] = {
      {"paragraphs", "<p>a</p><p>b</p>", "", "a\n\nb"},
      {"ordered list", "<ol><li>x</li><li>y</li></ol>", "", "1. x\n\n2. y"},
      {"unordered list", "<ul><li>x</li><li>y</li></ul>", "", "x\n\ny"},
      {"nested lists count apart", "<ol><li>a<ul><li>b</li></ul></li><li>c</li></ol>", "",
       "1. a\n\nb\n\n2. c"},
      {"line break and inline", "a<br>b<span>c</span>d", "", "a\nbcd"},
      {"furniture is skipped",
       "<nav>n</nav><p>keep</p><footer>f</footer><aside>s</aside><form>x</form>"
       "<script>var x;</script><style>p{}</style>",
       "", "keep"},
      {"an unclosed nav drops the rest", "<p>a</p><nav><p>b</p><p>c</p>", "", "a"},
      {"title element first",
       "<head><title> A &amp; B </title><meta property='og:title' content='C'></head><h1>D</h1>",
       "A & B", "D"},
      {"og:title second", "<head><meta property='og:title' content=' C  c '></head><h1>D</h1>",
       "C c", "D"},
      {"og:title counts even when empty", "<meta content='' property=og:title><h1>D</h1>", "", "D"},
      {"first h1 text third", "<h1> Main <em>topic</em></h1><h1>Other</h1>", "Main",
       "Main topic\n\nOther"},
      {"blank title leaves room for a later one", "<title> </title><title>Real</title>", "Real",
       ""},
      {"character references decoded", "<p>5 &lt; 6 &amp;&amp; caf&#xE9;&nbsp;&copy;</p>", "",
       "5 < 6 && caf\xC3\xA9 \xC2\xA9"},
      {"image alt text keeps words apart", "word<img alt=\"x\">next<img alt=\"\">end", "",
       "word nextend"},
      {"empty input", "", "", ""},
  };
  // The case name is printed with a failure, because the HTML alone would be hard to tell apart.
  for (const Case& c : cases) {
    const HTMLText::Extraction extraction = HTMLText::extract(c.html);
    EXPECT_EQ(extraction.title, c.title) << c.name;
    EXPECT_EQ(extraction.body, c.body) << c.name;
  }
}

// Valid HTML may leave out "</head>" and "</option>", and an end tag closes the nearest open
// element of its name: none of these may lose the text that follows.
TEST(HTMLTextExtract, OmittedEndTagsDoNotSwallowThePage) {
  struct Case {
    const char* name;
    const char* html;
    const char* body;
  };
  // In the last case "</p>" and "</div>" have no open element to close and must not end the
  // skipped nav. The text "hidden" is therefore still dropped, and only "</nav>" lets text through
  // again. In the form case one end tag closes the option and the select along with the form.
  const Case cases[] = {
      {"body closes head", "<html><head><title>T</title><meta charset=utf-8><body><p>Hello</p>",
       "Hello"},
      {"body closes what head left open", "<head><template><link rel=x><body><p>Hello</p>",
       "Hello"},
      {"option closes option", "<select><option>a<option>b</select><p>after</p>", "after"},
      {"end tag closes the elements above it", "<form><select><option>a</form><p>after</p>",
       "after"},
      {"an end tag of an element that is not open is ignored",
       "<nav>n</p></div><p>hidden</p></nav><p>shown</p>", "shown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HTMLText::extract(c.html).body, c.body) << c.name;
  }
}

TEST(HTMLTextExtract, PrefersAMarkedArticleThatHoldsEnoughOfThePage) {
  const std::string outside = "<p>" + repeated("o", 700) + "</p>";
  const std::string article300 = "<article><p>" + repeated("a", 300) + "</p></article>";
  const std::string article150 = "<main><p>" + repeated("a", 150) + "</p></main>";
  // The article holds 300 of the page's 1000 letters and is taken alone, without the text before
  // it.
  EXPECT_EQ(HTMLText::extract(outside + article300).body, repeated("a", 300));
  // With 150 of 850 letters the marked part is too small to stand for the page, so the whole body
  // is returned and nothing is lost.
  const std::string full = HTMLText::extract(outside + article150).body;
  EXPECT_EQ(full, repeated("o", 700) + "\n\n" + repeated("a", 150));
  // A nested article keeps the outer capture going.
  const std::string nested = "<article><p>" + repeated("x", 150) + "</p><article>" +
                             repeated("y", 100) + "</article><p>" + repeated("z", 100) +
                             "</p></article>";
  // If the inner end tag stopped the capture, the last 100 letters would be missing. The paragraph
  // before the article is left out, since the article is large enough.
  EXPECT_EQ(HTMLText::extract("<p>skip</p>" + nested).body,
            repeated("x", 150) + "\n\n" + repeated("y", 100) + "\n\n" + repeated("z", 100));
}

TEST(HTMLTextDecodeEntities, DecodesKnownReferencesOnce) {
  struct Case {
    const char* text;
    std::string decoded;
  };
  // The text is decoded in one pass, so "&amp;lt;" becomes "&lt;" and not "<". Names are matched
  // by case and need their ";". Numbers that are no valid character, such as the surrogate D800 or
  // anything above 10FFFF, stay as written, and so does a number too large to hold. When an "&"
  // starts no reference, the search goes on at the next one, which is why "&a&amp;" gives "&a&".
  const Case cases[] = {
      {"&#x41;&#65;&amp;", "AA&"},
      {"&amp;lt;", "&lt;"},
      {"&AMP;", "&AMP;"},
      {"&copy", "&copy"},
      {"&#xD800;", "&#xD800;"},
      {"AT&T; x", "AT&T; x"},
      {"&#+65;", "A"},
      {"&#x110000;", "&#x110000;"},
      {"&#99999999999;", "&#99999999999;"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#0;x&#x0;", "\xEF\xBF\xBDx\xEF\xBF\xBD"},  // never a NUL
      {"&&amp;", "&&"},
      {"&verylongname;", "&verylongname;"},
      {"&a&amp;", "&a&"},
      {"&amp\xCC\x81;", "&amp\xCC\x81;"},
      {"&amp;\xCC\x81", "&\xCC\x81"},  // a mark after the ";" stays after the "&"
      {"&hellip;&mdash;&frac12;&sect;", "\xE2\x80\xA6\xE2\x80\x94\xC2\xBD\xC2\xA7"},
      {"no references", "no references"},
      {"trailing &", "trailing &"},
  };
  for (const Case& c : cases) EXPECT_EQ(HTMLText::decodeEntities(c.text), c.decoded) << c.text;
}

TEST(HTMLTextWhitespace, TidiesLinesAndBlankLines) {
  struct Case {
    const char* text;
    const char* collapsed;
  };
  // Runs of blanks, tabs, form feeds and no-break spaces become one blank, and the ends of each
  // line are trimmed. However many empty lines follow each other, one is kept between texts and
  // none at the start or end.
  const Case cases[] = {
      {"  a  b \n\n\nc", "a b\n\nc"},
      {"\n\n a\n", "a"},
      {"a\t\f\xC2\xA0 b", "a b"},
      {"a \r\n\r\nb\r\nc\rd\r", "a\n\nb\nc\nd"},  // CR LF and a lone CR end lines too
      {"a\n \t \nb\n\n", "a\n\nb"},
      {"\xE3\x80\x80x\xE3\x80\x80", "x"},  // ideographic spaces trimmed at the ends
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HTMLText::collapseWhitespace(c.text), c.collapsed);
  // A single line also folds line breaks into blanks, including the Unicode line separator (the
  // bytes E2 80 A8).
  EXPECT_EQ(HTMLText::singleLine("\n  A \t\xE2\x80\xA8 B\xC2\xA0 C  \n"), "A B C");
}

TEST(HTMLTextChunk, PacksParagraphsUpToTheTarget) {
  // Each paragraph is 50 characters long, so ten of them with nine line breaks make 509, well
  // under the target of 900.
  const std::string paragraph = repeated("p", 49) + ".";
  std::string ten;
  for (int k = 0; k < 10; ++k) ten += paragraph + "\n";
  // Everything fits into one passage, which keeps the inner line breaks and loses only the last
  // one.
  EXPECT_EQ(HTMLText::chunk(ten, 900, 1400),
            std::vector<std::string>{ten.substr(0, ten.size() - 1)});

  const std::string thousand = repeated("w", 1000);
  // Together the two would make 21 + 1 + 1000 = 1022 characters. That is below the maximum but
  // above the target, so the intro becomes a passage of its own. The long line stays whole because
  // it is under 1400.
  EXPECT_EQ(HTMLText::chunk("an intro line of text\n" + thousand, 900, 1400),
            (std::vector<std::string>{"an intro line of text", thousand}));
  // Text this short is dropped altogether and not returned as a tiny passage.
  EXPECT_TRUE(HTMLText::chunk("ten chars.", 900, 1400).empty());
  EXPECT_TRUE(HTMLText::chunk("  \n\n \t", 900, 1400).empty());

  // Lengths are user-perceived characters: 600 accented letters, each two code points.
  const std::string accented = repeated("e\xCC\x81", 600);
  // Two paragraphs and the line break make 1201 characters, which is over the target, so they are
  // parted.
  EXPECT_EQ(HTMLText::chunk(accented + "\n" + accented, 900, 1400).size(), 2u);
  EXPECT_EQ(HTMLText::chunk(accented, 900, 1400), std::vector<std::string>{accented});
}

// A CR LF is one character, as is a lone CR: counted as two, ten one-letter lines ending in
// CR LF made a passage of 19 characters, under the shortest a passage may be.
TEST(HTMLTextChunk, CRLFAndALoneCRAreOneLineBreak) {
  struct Case {
    std::string text;
    std::vector<std::string> passages;
  };
  // Ten letters and nine breaks make 19 characters and give no passage. The eleventh letter brings
  // the count to 21 and the text is kept. Each kind of break becomes a single "\n" in the passage,
  // and empty lines vanish.
  const Case cases[] = {
      {"a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\ni\r\nj", {}},
      {"a\rb\rc\rd\re\rf\rg\rh\ri\rj", {}},
      {"a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\ni\r\nj\r\nk", {"a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk"}},
      {"first line\r\n\r\nsecond line\rthird line\r\n", {"first line\nsecond line\nthird line"}},
  };
  for (const Case& c : cases) {
    // The text is printed with its escapes, since raw carriage returns would garble the message.
    EXPECT_EQ(HTMLText::chunk(c.text, 900, 1400), c.passages) << ::testing::PrintToString(c.text);
  }
  // The window and the excerpt count a CR LF as one character too.
  EXPECT_EQ(HTMLText::focusedWindow("intro\r\nwater here\r\nend", {"water"}, 16),
            "intro\nwater here\xE2\x80\xA6");
  // Each "ab" with its break counts as three characters, so 240 characters are 80 such groups, the
  // last one with its blank.
  const std::string excerpt = HTMLText::excerpt(repeated("ab\r\n", 100));
  EXPECT_EQ(Unicode::characterCount(excerpt), 240u);
  EXPECT_EQ(excerpt.substr(0, 8), "ab ab ab");
}

// An over-long paragraph is cut into sentences without changing a character: decimal points,
// abbreviations and addresses stay whole, and every sentence keeps its own terminator.
TEST(HTMLTextChunk, SplitsLongParagraphsAtSentencesWithoutChangingText) {
  const std::string sentence = "Boil the water before use.";  // 26 characters
  // The tail is full of places that look like the end of a sentence and are not: "7.5", "0.5",
  // "example.com" and "e.g.this". The double blank must come through unchanged, and the last words
  // have no stop at all.
  const std::string tail =
      "Water at pH 7.5 is fine! Is 0.5 mg/L enough? See example.com or e.g.this  for more. "
      "Last words without a stop";
  std::string paragraph;
  for (int k = 0; k < 54; ++k) paragraph += sentence + " ";
  paragraph += tail;
  const auto chunks = HTMLText::chunk(paragraph, 900, 1400);
  // An assertion and not an expectation, because the lines below index both passages.
  ASSERT_EQ(chunks.size(), 2u);
  // 51 sentences and their 50 blanks make 1376 characters; one more would pass 1400.
  EXPECT_EQ(Unicode::characterCount(chunks[0]), 1376u);
  // Of the 54 sentences the first passage takes 51. The three left over start the second one and
  // are followed by the tail.
  EXPECT_EQ(chunks[1], sentence + " " + sentence + " " + sentence + " " + tail);
  // Only the one blank at the cut is left out of the passages. Putting it back gives the original
  // text.
  EXPECT_EQ(chunks[0] + " " + chunks[1], paragraph);
}

TEST(HTMLTextChunk, NeverExceedsTheMaximumExceptForOneLongSentence) {
  // 28 sentences of 50 characters: with the joining blanks they need 1427 characters.
  const std::string sentence = repeated("s", 49) + ".";
  std::string paragraph;
  // The blank goes between sentences only. The whole paragraph has 40 * 50 + 39 = 2039 characters
  // and must be cut.
  for (int k = 0; k < 40; ++k) paragraph += (k ? " " : "") + sentence;
  for (const auto& piece : HTMLText::chunk(paragraph, 900, 1400)) {
    // Counting only the sentences would allow 28 in a passage, as 28 * 50 is exactly 1400. The
    // blanks between them have to be counted too, which leaves room for 27.
    EXPECT_LE(Unicode::characterCount(piece), 1400u);
  }
  // A sentence of 1501 characters cannot be cut at a sentence end, so it goes over the maximum as
  // a passage of its own. The short sentence after it is not added to it.
  const std::string longSentence = repeated("x", 1500) + ". Short tail sentence here.";
  EXPECT_EQ(HTMLText::chunk(longSentence, 900, 1400),
            (std::vector<std::string>{repeated("x", 1500) + ".", "Short tail sentence here."}));
}

TEST(HTMLTextFocusedWindow, CentresOnTheBestLine) {
  const std::string text = "intro line\nnothing here\nDrink WATER slowly\nmore water\nend";
  // "a" is too short to count; "Water" matches in any case; of the two lines that match, the
  // earlier one is the centre; lines are added after it first, then before it.
  EXPECT_EQ(HTMLText::focusedWindow(text, {"a", "Water"}, 29), "Drink WATER slowly\nmore water");
  // One more character of room is enough to bring in the line before. The window is then too long
  // and is cut from its end to 30 characters. The ellipsis is not counted in the limit.
  EXPECT_EQ(HTMLText::focusedWindow(text, {"a", "Water"}, 30),
            "nothing here\nDrink WATER slowl\xE2\x80\xA6");
  // The best line alone is longer than the limit and is cut to its first 15 characters.
  EXPECT_EQ(HTMLText::focusedWindow(text, {"water"}, 15), "Drink WATER slo\xE2\x80\xA6");
  // No word here is long enough to count, so the window starts at the top of the text. The first
  // line has exactly 10 characters and needs no ellipsis.
  EXPECT_EQ(HTMLText::focusedWindow(text, {"x"}, 10), "intro line");
  // A text that fits is returned as it is, even if no word matches.
  EXPECT_EQ(HTMLText::focusedWindow("short", {"water"}, 10), "short");
}

TEST(HTMLTextExcerpt, TakesTheFirst240Characters) {
  const std::string text = "line one\n" + repeated("\xC3\xA9", 491);
  const std::string excerpt = HTMLText::excerpt(text);
  EXPECT_EQ(Unicode::characterCount(excerpt), 240u);
  // The first line and its break take 9 characters, which leaves 231 of the accented letters. The
  // break becomes a blank, and no ellipsis is added. A cut by bytes would come much earlier, as
  // each of these letters takes two.
  EXPECT_EQ(excerpt, "line one " + repeated("\xC3\xA9", 231));
}

// Real pages, checked in under tests/fixtures/html.
std::string page(const std::string& name) {
  return test::readFile(test::fixturesDir() / "html" / name);
}

TEST(HTMLTextPages, ArticleWithListsAndTables) {
  const auto extraction = HTMLText::extract(page("water-treatment.html"));
  EXPECT_EQ(extraction.title, "Treating Water in the Field \xE2\x80\x93 Field Notes");
  const std::string& body = extraction.body;
  // Searching backwards from position 0 can match only at the start, so this checks how the body
  // begins.
  EXPECT_EQ(body.rfind("Treating water in the field\n\nWater from rivers", 0), 0u);
  // These pieces cover the table cells, each a paragraph of its own, the numbered steps with a
  // list inside one of them, and the characters that are not ASCII.
  for (const char* kept :
       {"Method\n\nKills\n\nTime\n\nBoiling", "1 minute",
        "Chlorine (5\xE2\x80\x93"
        "6% bleach)",
        "2. Choose a method:\n\nBoil: bring", "plain 6% bleach", "3. Store the treated",
        "about 0.5 mg/L", "Adapted from public-health guidance"}) {
    EXPECT_NE(body.find(kept), std::string::npos) << kept;
  }
  for (const char* dropped : {"Shelter", "sand filter", "Subscribe", "All rights reserved",
                              "querySelectorAll", "font-family", "Warning: "}) {
    EXPECT_EQ(body.find(dropped), std::string::npos) << dropped;
  }

  const auto chunks = HTMLText::chunk(body, 900, 1400);
  // Must stop the test on failure, since passages 1 and 2 are read below.
  ASSERT_EQ(chunks.size(), 4u);
  for (const auto& piece : chunks) EXPECT_LE(Unicode::characterCount(piece), 1400u);
  const std::size_t doses = body.find("Household bleach");
  // Takes the paragraph from its first words up to the next line break.
  const std::string paragraph = body.substr(doses, body.find('\n', doses) - doses);
  // This paragraph alone is too long for one passage and fills two. They hold nothing else, and
  // the blank at the cut is all that is missing between them.
  EXPECT_EQ(chunks[1] + " " + chunks[2], paragraph);
}

TEST(HTMLTextPages, ScriptsStylesAndEmbedsNeverReachTheText) {
  const auto extraction = HTMLText::extract(page("scripts-and-styles.html"));
  EXPECT_EQ(extraction.title, "Shelter basics");
  // The body is compared in full, so any stray piece of script, style or embedded content would
  // fail the test.
  EXPECT_EQ(extraction.body,
            "A tarp shelter needs two anchor points and a ridge line.\n\n"
            "Pitch it with the low end toward the wind.\n\n"
            "Ventilate to avoid condensation.\n\n"
            "Check the knots before dark.");
}

TEST(HTMLTextPages, NonLatinScriptsCountCharactersNotBytes) {
  const auto extraction = HTMLText::extract(page("non-latin.html"));
  EXPECT_EQ(extraction.title,
            "\xE5\xBF\x9C\xE6\x80\xA5\xE6\x89\x8B\xE5\xBD\x93\xE3\x81\xAE\xE5\x9F\xBA\xE6\x9C\xAC "
            "\xE2\x80\x94 \xE6\xAD\xA2\xE8\xA1\x80");  // 応急手当の基本 — 止血
  const std::string& body = extraction.body;
  EXPECT_NE(body.find("\n\n1. \xE5\x82\xB7\xE5\x8F\xA3"), std::string::npos);  // 1. 傷口
  EXPECT_NE(body.find("\xCE\xA0\xCE\xB9\xCE\xAD\xCF\x83\xCF\x84\xCE\xB5"), std::string::npos);
  EXPECT_NE(body.find("\xF0\x9F\xA9\xB9"), std::string::npos);  // the emoji survives
  // More than 900 bytes but fewer than 900 characters: one passage.
  ASSERT_GT(body.size(), 900u);
  // Counting bytes would pass the target of 900 and could part the text, while counting characters
  // keeps it together.
  EXPECT_EQ(HTMLText::chunk(body, 900, 1400).size(), 1u);
  // The excerpt is cut by the same count, so it holds 240 characters and more bytes than that.
  EXPECT_EQ(Unicode::characterCount(HTMLText::excerpt(body)), 240u);
}

}  // namespace
}  // namespace lh
