/*
 * Checks EPUB reading end to end: a test describes archive entries, writes them as a zip into a
 * temporary folder, reads the book back and compares title, chapters or error. The entries from
 * epubEntries have a fixed order that several tests rely on: index 2 is the package document with
 * manifest and spine, and the chapter files start at index 3. Package paths and hrefs are resolved
 * inside the archive, while the folder around the book plays the library. The later tests vary
 * storage order and limits to show that the result follows the spine and that the work stays
 * bounded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/documents/EPUB.h"
#include "core/storage/LibraryTree.h"
#include "core/storage/UserFacingError.h"
#include "tests/fixtures/documents/Bzip2Zip.h"
#include "tests/fixtures/documents/DocumentFixtures.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace lh {
namespace {

// At 64 characters this clears the minimum length for a chapter, so a chapter that uses it and
// still goes missing was dropped for another reason.
const std::string longText = "A chapter long enough to be kept, with forty characters or more.";

// Reads a book of a test's folder, the folder standing for the library.
EPUB readBook(const fs::path& book, const EPUB::Reading& reading = {}) {
  return EPUB::read(LibraryTree(book.parent_path()), book, reading);
}

// Returns an empty string when the work throws nothing, so a comparison with an expected title
// also fails if no error came. Exceptions of other types pass through and fail the test.
std::string titleOfError(const std::function<void()>& work) {
  try {
    work();
  } catch (const UserFacingError& error) {
    return error.title();
  }
  return "";
}

TEST(EPUBTest, ReadsTitleAuthorAndKeptChaptersInSpineOrder) {
  test::TempDir dir;
  const fs::path book = dir / "book.epub";
  test::writeZip(book, test::epubEntries("Water &amp; Fire", {{"One", longText},
                                                              {"Cover", "short"},
                                                              {"Three", longText + " three"}}));
  // HTML is kept on request: the same book read with the default options further down has chapters
  // with empty html.
  const EPUB epub = readBook(book, {.keepHTML = true});
  EXPECT_EQ(epub.title, "Water & Fire");
  EXPECT_EQ(epub.author, "Test Author");
  ASSERT_EQ(epub.chapters.size(), 2u);
  EXPECT_EQ(epub.chapters[0].title, "One");
  EXPECT_EQ(epub.chapters[1].title, "Three");
  // The href still says c3 although this is the second kept chapter, because files are numbered
  // before the short "Cover" is dropped. Index in chapters and position in the spine are therefore
  // different things.
  EXPECT_EQ(epub.chapters[1].href, "text/c3.xhtml");
  EXPECT_NE(epub.chapters[0].text.find("forty characters"), std::string::npos);
  EXPECT_FALSE(epub.chapters[0].html.empty());
  EXPECT_TRUE(readBook(book).chapters[0].html.empty());
}

TEST(EPUBTest, ToleratesTheQuirksOfRealPackages) {
  test::TempDir dir;
  const fs::path book = dir / "quirks.epub";
  // The bytes are Latin-1, which is not valid UTF-8 here, and must come out as proper accented
  // text. The literal is split before the last "e" because a hex escape takes every hex digit that
  // follows, so "\xe9e" would be read as one number.
  const std::string latin1Body =
      "<p>Caf\xe9 au lait, cr\xe8me br\xfbl\xe9"
      "e and more words here.</p>";
  // One package gathers many irregularities: an upper-case attribute in single quotes, a title of
  // blanks, href before id, an id given twice, a spine reference to no item, and a file name with
  // a space that its href writes as %20. The package sits in pkg/, so "../up/out.html" resolves to
  // up/out.html, still within the archive.
  test::writeZip(book,
                 {{"META-INF/container.xml", "<rootfile FULL-PATH='pkg/book.opf'/>", std::nullopt},
                  {"pkg/book.opf",
                   "<dc:title>   </dc:title><manifest>"
                   "<item href=\"first.html\" id=\"a\"/>"
                   "<item id=\"b\" href=\"old.html\"/><item id=\"b\" href=\"my%20chapter.html\"/>"
                   "<item id=\"c\" href=\"latin.html\"/><item id=\"d\" href=\"../up/out.html\"/>"
                   "</manifest><spine><itemref idref=\"a\"/><itemref idref=\"missing\"/>"
                   "<itemref idref=\"b\"/><itemref idref=\"c\"/><itemref idref=\"d\"/></spine>",
                   std::nullopt},
                  {"pkg/first.html", "<p>" + std::string(39, 'x') + "</p>", std::nullopt},
                  {"pkg/my chapter.html", "<p>" + longText + "</p>", std::nullopt},
                  {"pkg/latin.html", latin1Body, std::nullopt},
                  {"up/out.html", "<p>" + longText + " from a sibling folder of the package</p>",
                   std::nullopt}});
  const EPUB epub = readBook(book);
  // A title of nothing but spaces counts as no title, not as an empty one.
  EXPECT_EQ(epub.title, std::nullopt);
  ASSERT_EQ(epub.chapters.size(), 3u);
  // The 39-character chapter is dropped and the next kept one takes its number.
  EXPECT_EQ(epub.chapters[0].title, "Chapter 1");
  // Of the two items with id "b" the later one is used. The href is reported as the manifest
  // spells it, with %20 still in place, although the file was found under its decoded name.
  EXPECT_EQ(epub.chapters[0].href, "my%20chapter.html");
  EXPECT_NE(epub.chapters[1].text.find("Café au lait, crème brûlée"), std::string::npos);
  // "../" that stays inside the book is fine.
  EXPECT_EQ(epub.chapters[2].href, "../up/out.html");
}

// Runs the same four chapters against two kinds of contents list, an EPUB 3 navigation document
// and an NCX, and expects the same titles from both. Files a, b and c have no title of their own,
// while d has one.
TEST(EPUBTest, ChaptersWithoutTitlesTakeTheirNamesFromTheTableOfContents) {
  const std::string untitled = "<html><body><p>" + longText + "</p></body></html>";
  const std::string titled =
      "<html><head><title>Own Title</title></head><body><p>" + longText + "</p></body></html>";
  const std::string chapters =
      "<item id=\"a\" href=\"text/a.xhtml\"/><item id=\"b\" href=\"text/b%20two.xhtml\"/>"
      "<item id=\"c\" href=\"text/c.xhtml\"/><item id=\"d\" href=\"text/d.xhtml\"/>";
  const std::string spineItems =
      "<itemref idref=\"a\"/><itemref idref=\"b\"/><itemref idref=\"c\"/><itemref idref=\"d\"/>";
  struct Case {
    const char* name;
    std::string manifestExtra;
    // Pasted directly after "<spine", so a value that is not empty must begin with a space.
    std::string spineAttributes;
    std::string tocFile;
    std::string toc;
  };
  // Links count from the folder of the contents file: "../text/a.xhtml" in pkg/nav/ means
  // pkg/text/a.xhtml, while the NCX in pkg/ writes "text/a.xhtml" for the same file. The
  // navigation item is found although "nav" is one of two words in its properties. Its last link
  // climbs above the archive's root and must not disturb the other names.
  const Case cases[] = {
      {"navigation document", "<item properties=\"scripted nav\" id=\"n\" href=\"nav/toc.xhtml\"/>",
       "", "pkg/nav/toc.xhtml",
       "<nav epub:type=\"toc\"><ol>"
       "<li><a href=\"../text/a.xhtml\">Water &amp; <em>Fire</em></a></li>"
       "<li><a href=\"../text/b%20two.xhtml#start\">\n  Second\n  part </a></li>"
       "<li><a href=\"../text/b%20two.xhtml#later\">Later heading</a></li>"
       "<li><a href=\"../text/d.xhtml\">Listed but titled</a></li>"
       "<li><a href=\"../../../outside.xhtml\">Outside</a></li></ol></nav>"},
      {"NCX", "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>",
       " toc=\"ncx\"", "pkg/toc.ncx",
       "<ncx><navMap><navPoint id=\"p1\"><navLabel><text>Water &amp; Fire</text></navLabel>"
       "<content src=\"text/a.xhtml\"/></navPoint>"
       "<navPoint id=\"p2\"><navLabel>\n<text>Second part</text>\n</navLabel>\n"
       "<content src=\"text/b%20two.xhtml#start\"/>"
       "<navPoint id=\"p3\"><navLabel><text>Later heading</text></navLabel>"
       "<content src=\"text/b%20two.xhtml#later\"/></navPoint></navPoint>"
       "<navPoint id=\"p4\"><navLabel><text>Listed but titled</text></navLabel>"
       "<content src=\"text/d.xhtml\"/></navPoint></navMap></ncx>"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path book = dir / "book.epub";
    test::writeZip(
        book, {{"META-INF/container.xml", "<rootfile full-path=\"pkg/book.opf\"/>", std::nullopt},
               {"pkg/book.opf",
                "<package><manifest>" + chapters + c.manifestExtra + "</manifest><spine" +
                    c.spineAttributes + ">" + spineItems + "</spine></package>",
                std::nullopt},
               {c.tocFile, c.toc, std::nullopt},
               {"pkg/text/a.xhtml", untitled, std::nullopt},
               {"pkg/text/b two.xhtml", untitled, std::nullopt},
               {"pkg/text/c.xhtml", untitled, std::nullopt},
               {"pkg/text/d.xhtml", titled, std::nullopt}});
    const EPUB epub = readBook(book);
    // Expected names in spine order: a takes its entry with the entity decoded and the inner tag
    // removed; b takes "Second part", with line breaks folded to one space and the fragment
    // ignored; c is not listed and gets its position, 3; d keeps its own title.
    std::vector<std::string> titles;
    for (const auto& chapter : epub.chapters) titles.push_back(chapter.title);
    // The first entry for a file names it; a file the contents leave out keeps its number; a
    // chapter's own title comes first.
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Water & Fire", "Second part", "Chapter 3", "Own Title"}))
        << c.name;
  }
}

TEST(EPUBTest, NeverReadsOutsideTheBooksFolder) {
  test::TempDir dir;
  // The text is longer than forty characters on purpose. If it were ever read it would pass as a
  // chapter and raise the count below, instead of being dropped unnoticed for its length.
  test::writeFile(dir / "secret.txt", "private key material that must never be indexed at all");
  const fs::path book = dir / "hostile.epub";
  auto entries = test::epubEntries("Hostile", {{"One", longText}});
  // Replaces the package document with one whose spine names the outside file in three ways: by
  // "..", by the same dots percent-encoded, and by its absolute path. The encoded form shows that
  // the check has to hold after decoding. These items are skipped, and the ordinary chapter beside
  // them is still read.
  entries[2].contents =
      "<manifest><item id=\"a\" href=\"text/c1.xhtml\"/><item id=\"s\" "
      "href=\"../../secret.txt\"/><item id=\"t\" href=\"%2E%2E/%2E%2E/secret.txt\"/>"
      "<item id=\"u\" href=\"" +
      (dir / "secret.txt").string() +
      "\"/></manifest>"
      "<spine><itemref idref=\"a\"/><itemref idref=\"s\"/><itemref idref=\"t\"/>"
      "<itemref idref=\"u\"/></spine>";
  test::writeZip(book, entries);
  const EPUB epub = readBook(book);
  ASSERT_EQ(epub.chapters.size(), 1u);
  EXPECT_EQ(epub.chapters[0].title, "One");

  const fs::path outsidePackage = dir / "package.epub";
  test::writeZip(outsidePackage, {{"META-INF/container.xml",
                                   "<rootfile full-path=\"../secret.txt\"/>", std::nullopt}});
  // A chapter outside the book is merely left out, but without a package document there is nothing
  // to read, so here the whole book is refused.
  EXPECT_EQ(titleOfError([&] { readBook(outsidePackage); }), "Not a readable EPUB");
}

TEST(EPUBTest, ReadsEachSpineFileOnceAndSkipsOversizedOnes) {
  test::TempDir dir;
  const fs::path book = dir / "padded.epub";
  auto entries = test::epubEntries("Padded", {{"One", longText}});
  // Deflate packs 65 MiB of one letter into about 64 KiB: a small book, a huge chapter.
  entries.push_back(
      {"OEBPS/huge.xhtml",
       "<html><body><p>" + std::string(std::size_t{65} << 20, 'a') + "</p></body></html>",
       std::nullopt});
  // The spine lists c1.xhtml three times, twice through id "a" and once through id "again", so
  // repeats have to be recognised by file and not by id. The huge file between them is passed over
  // without failing the book.
  entries[2].contents =
      "<manifest><item id=\"a\" href=\"text/c1.xhtml\"/><item id=\"h\" href=\"huge.xhtml\"/>"
      "<item id=\"again\" href=\"text/c1.xhtml\"/></manifest><spine><itemref idref=\"a\"/>"
      "<itemref idref=\"h\"/><itemref idref=\"a\"/><itemref idref=\"again\"/></spine>";
  test::writeZip(book, entries);
  const EPUB epub = readBook(book);
  ASSERT_EQ(epub.chapters.size(), 1u);
  EXPECT_EQ(epub.chapters[0].title, "One");
}

TEST(EPUBTest, RefusesHostileAndDamagedContainers) {
  test::TempDir dir;
  // The third field of an entry, when set, makes it a link to that target. The first three books
  // fail on their entries, before any package is looked for; the last unpacks well but its
  // container names no package, hence the different title.
  const struct {
    std::string name;
    std::vector<test::ZipEntry> entries;
    std::string title;
  } cases[] = {
      {"dotdot", {{"../escaped.txt", "x", std::nullopt}}, "Could not unpack"},
      {"absolute", {{"/tmp/lh-absolute-entry.txt", "x", std::nullopt}}, "Could not unpack"},
      {"link", {{"META-INF/container.xml", "", std::string("/etc/passwd")}}, "Could not unpack"},
      {"norootfile",
       {{"META-INF/container.xml", "<container/>", std::nullopt}},
       "Not a readable EPUB"},
  };
  for (const auto& testCase : cases) {
    const fs::path book = dir / (testCase.name + ".epub");
    test::writeZip(book, testCase.entries);
    EXPECT_EQ(titleOfError([&] { readBook(book); }), testCase.title) << testCase.name;
    // Checked after each case, so that an entry written outside the book is noticed even when the
    // error is the expected one.
    EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
    EXPECT_FALSE(fs::exists("/tmp/lh-absolute-entry.txt"));
  }
  // A book of more entries than any real book unpacks nothing.
  std::vector<test::ZipEntry> many;
  for (int i = 0; i < 10'050; ++i) many.push_back({"f/" + std::to_string(i), "x", std::nullopt});
  test::writeZip(dir / "bomb.epub", many);
  EXPECT_EQ(titleOfError([&] { readBook(dir / "bomb.epub"); }), "Could not unpack");
  EXPECT_FALSE(fs::exists(dir / "bomb.epub.d"));
  // A truncated book is no archive.
  const fs::path good = dir / "good.epub";
  test::writeZip(good, test::epubEntries("Good", {{"One", longText}}));
  const std::string bytes = test::readFile(good);
  // A zip keeps its directory of entries at the end of the file, so the first half alone has none.
  test::writeFile(dir / "truncated.epub", bytes.substr(0, bytes.size() / 2));
  EXPECT_EQ(titleOfError([&] { readBook(dir / "truncated.epub"); }), "Could not unpack");
  // Nothing half-made is left beside the books.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
  }
}

TEST(EPUBTest, ReadsTheBookInPlaceAndNeverThroughALink) {
  test::TempDir dir;
  const fs::path book = dir / "book.epub";
  test::writeZip(book, test::epubEntries("First", {{"One", longText}}));
  // What an earlier version unpacked beside the book is not what is read.
  test::writeFile(dir / "book.epub.d" / "META-INF" / "container.xml",
                  "<rootfile full-path=\"OEBPS/content.opf\"/>");
  test::writeFile(dir / "book.epub.d" / "OEBPS" / "text" / "c1.xhtml",
                  "<p>" + longText + " edited</p>");
  // Taken once the book and the unpacked folder are in place and before the library folder is made
  // further down. The second digest must be compared in that span, or the test's own writes would
  // count as changes.
  const auto before = test::treeDigest(dir.path());
  const EPUB epub = readBook(book);
  EXPECT_EQ(epub.title, "First");
  ASSERT_EQ(epub.chapters.size(), 1u);
  EXPECT_EQ(epub.chapters[0].text.find("edited"), std::string::npos);
  EXPECT_EQ(EPUB::titleOf(LibraryTree(dir.path()), book), "First");
  // Nothing was written anywhere beside the book.
  EXPECT_EQ(test::treeDigest(dir.path()), before);

  // A library whose "documents" folder is a link to another place: the book there is not read.
  test::TempDir elsewhere;
  // The linked book is well formed, so the refusal below can come only from the link on the way to
  // it.
  test::writeZip(elsewhere / "linked.epub", test::epubEntries("Linked", {{"One", longText}}));
  const fs::path library = dir / "library";
  fs::create_directories(library);
  fs::create_directory_symlink(elsewhere.path(), library / "documents");
  const fs::path linked = library / "documents" / "linked.epub";
  // The two entry points report the link differently: read throws, while titleOf answers with no
  // title.
  EXPECT_THROW(EPUB::read(LibraryTree(library), linked, {}), LinkInLibrary);
  EXPECT_EQ(EPUB::titleOf(LibraryTree(library), linked), std::nullopt);
}

// A zip may store a book's files in any order; its chapters come in reading order all the same,
// whether few and large or many and small, and a reading that stops at a number of chapters or
// at a bound on the text gets exactly what it gets from the book stored in reading order. The
// cover first in the reading order has too little text to be a chapter.
TEST(EPUBTest, ReadsChaptersInReadingOrderWhateverOrderTheArchiveKeeps) {
  const struct {
    std::string name;
    std::size_t chapters;
    std::size_t repeats;
  } books[] = {{"short chapters", 8, 1}, {"long chapters", 4, std::size_t{1} << 12}};
  for (const auto& book : books) {
    SCOPED_TRACE(book.name);
    test::TempDir dir;
    // One entry more than the chapters wanted: the first becomes the cover, so part k sits at
    // index 3 + k. The empty titles and bodies are placeholders that are overwritten below.
    auto entries = test::epubEntries(
        "Shuffled", std::vector<std::pair<std::string, std::string>>(book.chapters + 1));
    entries[3].contents = "<p>Cover</p>";
    for (std::size_t k = 1; k <= book.chapters; ++k) {
      test::ZipEntry& chapter = entries[3 + k];
      chapter.contents = fmt::format("<p>Part {} {}</p>\n", k, longText);
      // The contents are written this many times over. One copy is 79 bytes, so 4096 of them make
      // a long chapter of 323,584 bytes, about 316 KiB.
      chapter.repeats = book.repeats;
    }
    test::writeZip(dir / "in-order.epub", entries);
    std::reverse(entries.begin() + 3, entries.end());
    test::writeZip(dir / "reversed.epub", entries);
    // Every other chapter, then the rest.
    std::stable_partition(entries.begin() + 3, entries.end(),
                          [&](const test::ZipEntry& entry) { return entry.name.size() % 2 == 0; });
    std::rotate(entries.begin() + 3, entries.begin() + 4, entries.end());
    test::writeZip(dir / "shuffled.epub", entries);

    const EPUB whole = readBook(dir / "in-order.epub");
    ASSERT_EQ(whole.chapters.size(), book.chapters);
    for (std::size_t k = 0; k < book.chapters; ++k) {
      EXPECT_TRUE(whole.chapters[k].text.starts_with(fmt::format("Part {} ", k + 1))) << k;
    }
    // The bounds below are built from measured text sizes, so they fall exactly on or just beside
    // a chapter's end whatever the text extraction does with white space.
    const std::size_t first = whole.chapters[0].text.size();
    const std::size_t second = whole.chapters[1].text.size();
    // The bounds stop the reading inside the first chapter, exactly at a chapter's end, and a few
    // bytes into the next. With first + second + 1 and two chapters, the number of chapters ends
    // the reading before the text does. Part numbers have one digit, so all chapters are equally
    // long and the last bound falls three bytes into the final chapter.
    const EPUB::Reading readings[] = {
        {},
        {.keepHTML = true},
        {.chapters = 2},
        {.textBytes = 1},
        {.textBytes = first},
        {.textBytes = first + 7},
        {.textBytes = first + second},
        {.textBytes = first + second + 1, .chapters = 2},
        {.textBytes = (book.chapters - 1) * first + 3},
    };
    for (const EPUB::Reading& reading : readings) {
      SCOPED_TRACE(fmt::format("{} bytes, {} chapters", reading.textBytes, reading.chapters));
      // The book in reading order is read again with the same options and serves as the reference,
      // including whether the text bound was reached.
      const EPUB expected = readBook(dir / "in-order.epub", reading);
      for (const char* order : {"reversed.epub", "shuffled.epub"}) {
        const EPUB read = readBook(dir / order, reading);
        EXPECT_EQ(read.chapters, expected.chapters) << order;
        EXPECT_EQ(read.textFull, expected.textFull) << order;
      }
    }
    const EPUB cut = readBook(dir / "reversed.epub", {.textBytes = first + 7});
    EXPECT_TRUE(cut.textFull);
    ASSERT_EQ(cut.chapters.size(), 2u);
    // Seven bytes are left for the second chapter, just the length of "Part 2 ". A chapter cut by
    // the bound is kept even though it is now far below the usual minimum length.
    EXPECT_EQ(cut.chapters[1].text, "Part 2 ");
  }
}

// A book of chapters that are all markup (a few characters of text, so the bound on the text
// never stops the reading), each packed by bzip2 into a few hundred bytes, stored in the archive
// in reading order or in reverse. Whatever the order, the book is read in as many passes, and the
// reading as a whole stays within the archive's limit on inflated bytes: the limit that lets one
// pass read the 100 chapters of the book in reading order refuses the book of 200 chapters in
// reverse order.
TEST(EPUBTest, TheWholeReadingOfABookIsBoundWhateverOrderItsChaptersAreStoredIn) {
  constexpr std::size_t chapterBytes = std::size_t{256} << 10;
  const std::string markup = "<i></i>";
  const auto writeBook = [&](const fs::path& file, std::size_t count, bool reversed) {
    auto entries = test::epubEntries(
        "Markup", std::vector<std::pair<std::string, std::string>>(count, {"", "x"}));
    for (std::size_t k = 3; k < entries.size(); ++k) {
      entries[k].contents = markup;
      // The division rounds down: 262,144 / 7 gives 37,449 copies, or 262,143 bytes, so a chapter
      // never exceeds the size the limit is computed from.
      entries[k].repeats = chapterBytes / markup.size();
    }
    if (reversed) std::reverse(entries.begin() + 3, entries.end());
    test::writeBzip2Zip(file, entries);
  };
  Archive::Limits limits = Archive::epubLimits;
  // The chapters of the first book and room for its container and package.
  limits.maximumBytes = 100 * chapterBytes + (std::int64_t{64} << 10);
  const struct {
    std::string name;
    std::size_t chapters;
    bool reversed;
    bool readable;
  } books[] = {
      {"100 in reading order", 100, false, true},
      {"100 in reverse order", 100, true, true},
      {"200 in reverse order", 200, true, false},
  };
  test::TempDir dir;
  std::optional<int> inOrderPasses;
  for (const auto& book : books) {
    SCOPED_TRACE(book.name);
    const fs::path file = dir / "book.epub";
    writeBook(file, book.chapters, book.reversed);
    // Confirms that the file itself is small, so a refusal comes from the inflated bytes and not
    // from the size on disk.
    ASSERT_LT(fs::file_size(file), std::uintmax_t{1} << 20);
    Archive::Tally tally;
    // Shared by both outcomes: called directly where the chapters are counted, and passed to
    // titleOfError, which discards the result, where a refusal is expected.
    const auto read = [&] {
      return EPUB::read(LibraryTree(dir.path()), file, {}, {}, limits, &tally);
    };
    if (book.readable) {
      // Tags without text give no chapters, so zero is the right answer for a book that was read
      // to its end.
      EXPECT_EQ(read().chapters.size(), 0u);
    } else {
      EXPECT_EQ(titleOfError(read), "Could not unpack");
    }
    if (!inOrderPasses) inOrderPasses = tally.passes;
    // Also checked after a refusal, so the tally must be filled in while the reading runs and not
    // just when it succeeds.
    EXPECT_LE(tally.passes, *inOrderPasses);
  }
}

TEST(EPUBTest, ScansTagsWithTheFixedPatterns) {
  // Names match in any case and blanks around "=" are allowed. The value ends at the first quote
  // of either kind, so the double quote cuts off the x although a single quote opened it.
  EXPECT_EQ(EPUB::attribute("full-path", "rootfile", "<ROOTFILE Full-Path = 'a/b.opf\"x'/>"),
            "a/b.opf");
  // The tag name must match whole: "item" does not find "itemref", otherwise spine entries would
  // be taken for manifest items.
  EXPECT_EQ(EPUB::attribute("href", "item", "<itemref href='no'/>"), std::nullopt);
  // Outer white space is trimmed and entities are decoded, but inner tags stay, so a caller that
  // wants plain text has to strip them itself.
  EXPECT_EQ(EPUB::elementText("dc:title", "<DC:TITLE lang='en'>\n A <b>b</b> &amp; c\n</dc:title>"),
            "A <b>b</b> & c");
  // Two matches show three things at once: the dot also matches a line break, case is ignored, and
  // the lazy pattern stops at the first closing tag instead of running on to the last.
  EXPECT_EQ(EPUB::allMatches("<p>.*?</p>", "<p>a\nb</p><P>c</P>").size(), 2u);
}

TEST(EPUBTest, ReadsRealBooks) {
  const auto guide = test::debianDocument(
      "ubuntu-packaging-guide-epub/usr/share/doc/ubuntu-packaging-guide-epub/"
      "ubuntu-packaging-guide.epub");
  const auto manual =
      test::debianDocument("live-manual-epub/usr/share/doc/live-manual/epub/live-manual.en.epub");
  // Both books are needed. If either has not been fetched the test is skipped, not failed.
  if (!guide || !manual) GTEST_SKIP() << "run scripts/fetch_test_documents.sh";
  test::TempDir dir;
  fs::copy_file(*guide, dir / "guide.epub");
  const EPUB epub = readBook(dir / "guide.epub");
  EXPECT_TRUE(epub.title.has_value());
  EXPECT_GT(epub.chapters.size(), 5u);
  // The live manual's spine names files its zip lacks: those chapters are skipped.
  fs::copy_file(*manual, dir / "manual.epub");
  const EPUB live = readBook(dir / "manual.epub");
  EXPECT_TRUE(live.title.has_value());
}

}  // namespace
}  // namespace lh
