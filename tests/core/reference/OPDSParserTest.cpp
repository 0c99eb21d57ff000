/*
 * Checks how OPDSParser::parse turns a kiwix-serve catalogue into ReferenceBook values, above all
 * which name and article root each entry gets. Two tests read recorded catalogues, and the others
 * pass in small documents, many of them wrapped by feed(). A content link decides both name and
 * root, while an entry without a usable link falls back on its name element and has no root. One
 * table of single entries runs through a parameterized test that expects either one book or none.
 */
#include "core/reference/OPDSParser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/TestSupport.h"

namespace lh {
namespace {

std::string recorded(const char* name) {
  return test::readFile(test::fixturesDir() / "kiwix" / name);
}

// The entries go in as they are, without escaping, so each test has to write valid XML itself. The
// default Atom namespace applies to all of them.
std::string feed(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n" +
         entries + "</feed>\n";
}

// The other fields keep their defaults. Comparing a whole parsed book with this one therefore also
// shows that the parser left alone what the entry did not give.
ReferenceBook book(std::string name, std::string title) {
  ReferenceBook result;
  result.name = std::move(name);
  result.title = std::move(title);
  return result;
}

TEST(OPDSParserTest, Kiwix330CatalogueNamesBooksAfterTheirFilesWithTheirArticleRoots) {
  const auto books = OPDSParser::parse(recorded("catalog-entries-3.3.0.xml"));

  ASSERT_EQ(books.size(), 3u);
  ReferenceBook guide = book("fieldguide", "Field Guide");
  guide.description = "First-aid procedures for the first minutes of an emergency";
  guide.language = "eng";
  guide.articleCount = 7;
  guide.mediaCount = 2;
  guide.updated = "2026-12-16";
  // A root has no slash in front and one at the end, so it fits between the server's base address
  // and an article path.
  guide.articleRoot = "fieldguide/";
  // Books keep the order of the document, which is why the field guide is expected in the middle.
  EXPECT_EQ(books[1], guide);
  // Neither the Name metadata ("larkspurhold_fieldguide") nor the publisher's name.
  EXPECT_EQ(books[0].name, "nofulltext");
  EXPECT_EQ(books[2].name, "encyclopedia");
  EXPECT_EQ(books[2].articleRoot, "encyclopedia/");
}

TEST(OPDSParserTest, ContentLayoutCatalogueKeepsTheContentLinkOverALaterDownloadLink) {
  const auto books = OPDSParser::parse(recorded("catalog-entries-content.xml"));

  ASSERT_EQ(books.size(), 3u);
  EXPECT_EQ(books[1].name, "fieldguide");
  EXPECT_EQ(books[1].articleRoot, "content/fieldguide/");
  EXPECT_EQ(books[2].articleRoot, "content/encyclopedia/");
}

struct EntryCase {
  const char* what;
  const char* entry;
  const char* name;  // nullptr: the entry is skipped
  // Without a value when the name did not come from a content link: an open-access link to
  // "/guide" names the book but says nothing about where its articles are.
  std::optional<std::string> articleRoot;
};

// GoogleTest finds this by argument-dependent lookup, so it must be in the namespace of EntryCase.
// Without it, a failing case would be printed as raw bytes.
void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.what; }

class OPDSParserEntryTest : public testing::TestWithParam<EntryCase> {};

TEST_P(OPDSParserEntryTest, NamesTheBook) {
  const auto& c = GetParam();
  SCOPED_TRACE(c.what);
  const auto books = OPDSParser::parse(feed(c.entry));
  // A skipped entry leaves no book to inspect, so the case ends here and its articleRoot is not
  // looked at.
  if (!c.name) {
    EXPECT_TRUE(books.empty());
    return;
  }
  ASSERT_EQ(books.size(), 1u);
  EXPECT_EQ(books[0].name, c.name);
  EXPECT_EQ(books[0].articleRoot, c.articleRoot);
}

// Links are split at slashes before they are decoded: "/content/a%2Fb/A/x" gives the piece "a%2Fb"
// and then the name "a/b", where decoding first would have given "a". The root is encoded again
// from the name, so "a%b?" becomes "a%25b%3F/". Tests are named by index because GoogleTest does
// not accept the spaces in the descriptions.
INSTANTIATE_TEST_SUITE_P(
    Cases, OPDSParserEntryTest,
    testing::Values(
        EntryCase{"content href wins over the name element",
                  "<entry><name>other</name><link href=\"/content/book_a/\"/></entry>", "book_a",
                  "content/book_a/"},
        EntryCase{"text/html link of kiwix-serve 3.3.0",
                  "<entry><name>meta_name</name><link type=\"text/html\" href=\"/guide\"/></entry>",
                  "guide", "guide/"},
        EntryCase{"an encoded name is decoded, its root encoded again",
                  "<entry><link type=\"text/html\" href=\"/a%25b%3F\"/></entry>", "a%b?",
                  "a%25b%3F/"},
        EntryCase{"empty pieces are dropped before the name",
                  "<entry><link href=\"/content//wiki_en/\"/></entry>", "wiki_en",
                  "content/wiki_en/"},
        EntryCase{"an encoded slash stays inside the name",
                  "<entry><link href=\"/content/a%2Fb/A/x\"/></entry>", "a/b", "content/a%2Fb/"},
        EntryCase{"a dot-dot name never becomes a step out of the book",
                  "<entry><link href=\"/content/../catalog\"/></entry>", "..", "content/%2E%2E/"},
        EntryCase{"an encoded dot-dot name reads the same",
                  "<entry><link type=\"text/html\" href=\"/%2E%2E/\"/></entry>", "..", "%2E%2E/"},
        EntryCase{"a content link naming no book falls back to the name element",
                  "<entry><name>meta_name</name><link href=\"/content//\"/></entry>", "meta_name",
                  std::nullopt},
        EntryCase{"a text/html page on another host is not a content link",
                  "<entry><name>meta_name</name><link type=\"text/html\" "
                  "href=\"https://example.org/guide\"/></entry>",
                  "meta_name", std::nullopt},
        EntryCase{"a later content link replaces an earlier one",
                  "<entry><link href=\"/content/first\"/><link href=\"/content/second\"/></entry>",
                  "second", "content/second/"},
        EntryCase{"server-relative open-access link",
                  "<entry><link rel=\"http://opds-spec.org/acquisition/open-access\" "
                  "type=\"application/x-zim\" href=\"/guide\"/></entry>",
                  "guide", std::nullopt},
        EntryCase{"relative open-access link",
                  "<entry><link rel=\"http://opds-spec.org/acquisition/open-access\" "
                  "href=\"books/abc.zim\"/></entry>",
                  "books", std::nullopt},
        EntryCase{"a download address without a scheme on another host is not a name",
                  "<entry><name>meta_name</name><link "
                  "rel=\"http://opds-spec.org/acquisition/open-access\" "
                  "href=\"//download.example.org/zim/guide.zim\"/></entry>",
                  "meta_name", std::nullopt},
        EntryCase{"a download address on another host is not a name",
                  "<entry><name>meta_name</name><link "
                  "rel=\"http://opds-spec.org/acquisition/open-access\" "
                  "href=\"https://download.example.org/zim/guide.zim\"/></entry>",
                  "meta_name", std::nullopt},
        EntryCase{"thumbnail and other links are ignored",
                  "<entry><name>meta_name</name><link rel=\"http://opds-spec.org/image/thumbnail\" "
                  "href=\"/catalog/v2/illustration/guide/?size=48\" type=\"image/png\"/></entry>",
                  "meta_name", std::nullopt},
        EntryCase{"the author's name is not the book's",
                  "<entry><author><name>Someone</name></author></entry>", nullptr, std::nullopt},
        EntryCase{"no link and no name", "<entry><title>Lonely</title></entry>", nullptr,
                  std::nullopt},
        EntryCase{"an empty name", "<entry><name>  </name></entry>", nullptr, std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(OPDSParserTest, ReadsTheEntryFields) {
  const auto books = OPDSParser::parse(feed(R"(
    <entry>
      <name>guide</name>
      <summary>  Procedures
      </summary>
      <language>eng</language>
      <articleCount>+12</articleCount>
      <mediaCount>12a</mediaCount>
      <updated>2024-01-15T00:00:00Z</updated>
    </entry>
    <entry><name>bare</name><articleCount>99999999999999999999</articleCount></entry>)"));

  ASSERT_EQ(books.size(), 2u);
  // The entry has no title, so its name serves as one. "+12" is read as 12, but "12a" is no number
  // and leaves mediaCount at its default. The summary loses the white space around it, and the
  // time is cut off the date.
  ReferenceBook guide = book("guide", "guide");
  guide.description = "Procedures";
  guide.language = "eng";
  guide.articleCount = 12;
  guide.updated = "2024-01-15";
  EXPECT_EQ(books[0], guide);
  EXPECT_EQ(books[1], book("bare", "bare"));  // out-of-range count: none
}

TEST(OPDSParserTest, NamespacePrefixesReadLikePlainNames) {
  const std::string plain = feed(
      "<entry><title>Guide</title><link type=\"text/html\" href=\"/guide\"/>"
      "<summary>S</summary></entry>");
  // The entry element has a prefix bound to another namespace than its children and is still
  // recognized, so only the part after the colon counts.
  const std::string prefixed =
      "<atom:feed xmlns:atom=\"http://www.w3.org/2005/Atom\" xmlns:opds=\"x\">"
      "<opds:entry><atom:title>Guide</atom:title><atom:link type=\"text/html\" href=\"/guide\"/>"
      "<atom:summary>S</atom:summary></opds:entry></atom:feed>";
  EXPECT_EQ(OPDSParser::parse(prefixed), OPDSParser::parse(plain));
  // Two empty lists would be equal as well; this shows that the comparison above was made on a
  // real book.
  EXPECT_EQ(OPDSParser::parse(plain).size(), 1u);
}

TEST(OPDSParserTest, MalformedDocumentKeepsTheEntriesCompletedBeforeTheError) {
  const auto books = OPDSParser::parse(
      "<feed><entry><name>one</name></entry><entry><name>two</name></entry>"
      "<entry><name>three</name><oops></entry></feed>");
  // The unclosed "oops" element makes the third entry's end tag a mismatch. That entry never
  // completes and is left out, although its name had already been read.
  ASSERT_EQ(books.size(), 2u);
  EXPECT_EQ(books[1].name, "two");
  // Input without any entry, even if it is not XML, gives an empty list and no exception.
  EXPECT_TRUE(OPDSParser::parse("").empty());
  EXPECT_TRUE(OPDSParser::parse("not xml at all").empty());
}

}  // namespace
}  // namespace lh
