/*
 * Feeds search result feeds to KiwixSearchParser and checks the hits it returns. Whole answers
 * come from recorded fixture files, while small feeds are put together by results and item so that
 * one detail can vary at a time. The parameterised suite covers how an item's link is split into
 * book and path, with an optional fallback book for links that name none. The remaining tests
 * cover missing fields, snippet cleaning, prefixed elements and feeds that break off.
 */
#include "core/reference/KiwixSearchParser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/TestSupport.h"

namespace lh {
namespace {

std::string recorded(const char* name) {
  return test::readFile(test::fixturesDir() / "kiwix" / name);
}

// The channel has a title and link of its own outside the items, as real feeds do, so a parser
// that took those for a hit would fail the size checks.
std::string results(const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>"
         "<title>Search: x</title><link>/search?pattern=x</link>" +
         items + "</channel></rss>";
}

// "more" goes inside the item after the link, for elements such as a description.
std::string item(const std::string& link, const std::string& more = "") {
  return "<item><title>T</title><link>" + link + "</link>" + more + "</item>";
}

TEST(KiwixSearchParserTest, Kiwix330ResultsGiveBooksPathsAndWholeSnippets) {
  const auto hits = KiwixSearchParser::parse(recorded("search-3.3.0.xml"), std::nullopt);

  ASSERT_EQ(hits.size(), 10u);
  EXPECT_EQ(hits[0].bookName, "encyclopedia");
  EXPECT_EQ(hits[0].title, "Water");
  EXPECT_EQ(hits[0].path, "A/Water.html");
  EXPECT_EQ(hits[0].wordCount, 82);
  // The highlighted words are <b> elements: the snippet keeps the text before and after them.
  EXPECT_EQ(hits[0].snippet,
            "Water Water is a clear liquid made of hydrogen and oxygen. At sea level it freezes "
            "at 0 °C and boils at 100 °C; on high mountains the boiling point is lower. Most of "
            "the Earth's water is salt water in the oceans. Fresh water moves between the sea, "
            "the air and the land in the water cycle. People need about two litres of drinking "
            "water a day, more in heat or hard work. Untreated water can carry germs; boiling "
            "kills them....");
  // The id joins book name and path with a slash.
  EXPECT_EQ(hits[1].id(), "fieldguide/A/Water_purification.html");
  EXPECT_EQ(hits[2].path, "A/Water cycle.html");
  EXPECT_EQ(hits[8].path, "A/Café.html");
  // The nested book description's title is not the article's.
  EXPECT_EQ(hits[3].title, "Pocket Encyclopedia");
  // The item after the one with a nested title has its own again, so nothing carries over from one
  // item to the next.
  EXPECT_EQ(hits[4].title, "Fire");
}

TEST(KiwixSearchParserTest, ContentLayoutResultsReadLikeKiwix330Results) {
  const auto content = KiwixSearchParser::parse(recorded("search-content.xml"), std::nullopt);
  // Comparing whole hits means that no field may depend on which of the two link layouts the feed
  // uses.
  EXPECT_EQ(content, KiwixSearchParser::parse(recorded("search-3.3.0.xml"), std::nullopt));
}

struct LinkCase {
  const char* link;
  std::optional<std::string> fallbackBook;
  const char* book;  // nullptr: the item is dropped
  // Not looked at when "book" is null.
  const char* path;
};

// GoogleTest finds this by its name and argument type and then prints the link instead of the raw
// bytes of the struct.
void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.link; }

class KiwixSearchParserLinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(KiwixSearchParserLinkTest, SplitsTheLink) {
  const auto& c = GetParam();
  SCOPED_TRACE(c.link);
  const auto hits = KiwixSearchParser::parse(results(item(c.link)), c.fallbackBook);
  // A link without a usable book must give no hit at all, not one with an empty book name.
  if (!c.book) {
    EXPECT_TRUE(hits.empty());
    return;
  }
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].bookName, c.book);
  EXPECT_EQ(hits[0].path, c.path);
}

// A leading "/content" is skipped, the first piece is the book and the rest is the path, and each
// part is decoded after the split. "/a%25b/A/Burns.html" gives book "a%b" and path "A/Burns.html".
// "/%2Fguide" is a single piece, so it becomes the path "/guide" in the fallback book. "%zz" is no
// valid escape, so "100%zz" stays as it is. An empty fallback book counts as none.
INSTANTIATE_TEST_SUITE_P(
    Cases, KiwixSearchParserLinkTest,
    testing::Values(LinkCase{"http://127.0.0.1:8765/content/book_a/A/Caf%C3%A9", std::nullopt,
                             "book_a", "A/Café"},
                    LinkCase{"/book_a/A/Caf%C3%A9", std::nullopt, "book_a", "A/Café"},
                    LinkCase{"/a%25b/A/Burns.html", std::nullopt, "a%b", "A/Burns.html"},
                    LinkCase{"/guide/A/100%zz", std::nullopt, "guide",
                             "A/100%zz"},  // kept as written
                    LinkCase{"Bare_article", std::string("guide"), "guide", "Bare_article"},
                    LinkCase{"Bare_article", std::nullopt, nullptr, ""},
                    LinkCase{"Bare_article", std::string(""), nullptr, ""},
                    LinkCase{"", std::nullopt, nullptr, ""},
                    // Empty pieces before the book are dropped; never a hit without a book.
                    LinkCase{"//A/x", std::nullopt, "A", "x"},
                    LinkCase{"/content//A/x", std::nullopt, "A", "x"},
                    LinkCase{"http://127.0.0.1:8765//A/x", std::nullopt, "A", "x"},
                    LinkCase{"///", std::nullopt, nullptr, ""},
                    LinkCase{"//Bare_article", std::string("guide"), "guide", "Bare_article"},
                    // Split before decoding: an encoded "/" does not move the split.
                    LinkCase{"/%2FA/x", std::nullopt, "/A", "x"},
                    LinkCase{"/guide/A%2Fx", std::nullopt, "guide", "A/x"},
                    LinkCase{"/%2Fguide", std::string("fallback"), "fallback", "/guide"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(KiwixSearchParserTest, ReadsTitleAndWordCountAndFallsBackToThePath) {
  // The first item has no title, so its path stands in, and "+7" is read as 7. In the second,
  // "many" gives no word count rather than 0, and the book's nested title must not replace "Shock"
  // although it comes later.
  const auto hits = KiwixSearchParser::parse(
      results("<item><link>/guide/A/Burns.html</link><wordCount>+7</wordCount></item>"
              "<item><title>Shock</title><link>/guide/A/Shock.html</link>"
              "<wordCount>many</wordCount><book><title>Field Guide</title></book></item>"),
      std::nullopt);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0], (ReferenceHit{"guide", "A/Burns.html", "A/Burns.html", "", 7}));
  EXPECT_EQ(hits[1], (ReferenceHit{"guide", "Shock", "A/Shock.html", "", std::nullopt}));
}

TEST(KiwixSearchParserTest, CleansTheSnippetToOnePlainLine) {
  // As text: an escaped bold tag, an ampersand written as a reference, line breaks and spaces.
  EXPECT_EQ(KiwixSearchParser::cleanSnippet(
                "\t <b>Cool</b> the burn &amp; remove rings\n      then cover it \n"),
            "Cool the burn & remove rings then cover it");
  // The text is escaped twice here. Reading the XML turns "&lt;b&gt;" into a tag and "&amp;amp;"
  // into "&amp;"; the cleaning then drops the tag and turns the reference into a plain "&".
  const auto hits = KiwixSearchParser::parse(
      results(item("/g/A",
                   "<description>&lt;b&gt;Cool&lt;/b&gt; &amp;amp; cover\n   it"
                   "</description>")),
      std::nullopt);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].snippet, "Cool & cover it");
}

TEST(KiwixSearchParserTest, PrefixedElementsAreNotRecognised) {
  // The prefix is properly declared, so the feed is well formed; the elements are passed over
  // because of their names alone.
  const auto hits = KiwixSearchParser::parse(
      "<rss xmlns:r=\"x\"><r:item><r:title>T</r:title><r:link>/g/A</r:link></r:item></rss>",
      std::nullopt);
  EXPECT_TRUE(hits.empty());
}

TEST(KiwixSearchParserTest, MalformedDocumentKeepsTheHitsCompletedBeforeTheError) {
  // The third item is still open when the mismatched end tag stops the parser, so it is dropped,
  // while the two closed before it are kept.
  const auto hits = KiwixSearchParser::parse(
      "<rss><channel>" + item("/g/One") + item("/g/Two") + "<item><title>cut</rss>", std::nullopt);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1].path, "Two");
}

}  // namespace
}  // namespace lh
