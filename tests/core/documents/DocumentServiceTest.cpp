#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <stop_token>
#include <thread>

#include "core/documents/EPUB.h"
#include "core/storage/Error.h"
#include "core/storage/LibraryTree.h"
#include "core/storage/UserFacingError.h"
#include "core/text/Unicode.h"
#include "core/text/Utf8.h"
#include "tests/core/documents/DocumentsFixture.h"
#include "tests/fixtures/documents/DocumentFixtures.h"

namespace fs = std::filesystem;

namespace lh {
namespace {

const std::string sentence =
    "Boil the water for one full minute before drinking it, then let it cool in a clean pot.";

std::string errorTitle(const std::function<void()>& work) {
  try {
    work();
  } catch (const UserFacingError& error) {
    return error.title();
  } catch (const std::exception& error) {
    return std::string("other: ") + error.what();
  }
  return "";
}

using DocumentServiceTest = DocumentsFixture;

TEST_F(DocumentServiceTest, ImportsAPDFPageByPageWithCleanedText) {
  const fs::path source = sources_ / "field_manual__v2.pdf";
  test::writePDF(source,
                 {{"Purifying water", "Clean water is the first need. A hyphen-", "ated word and",
                   "water", "must be boiled."},
                  {},
                  {"Page three about " + sentence}},
                 "  ");
  const LibraryDocument document =
      *service_->importDocument(source, std::nullopt, std::nullopt, true);
  EXPECT_EQ(document.title, "field manual v2");
  EXPECT_EQ(document.id, DocumentService::documentID("field_manual__v2.pdf"));
  EXPECT_EQ(document.id.size(), 16u);
  EXPECT_EQ(document.kind, LibraryDocument::Kind::pdf);
  // The page without text leaves a gap.
  EXPECT_EQ(document.pageCount, 2);
  EXPECT_EQ(document.sizeBytes, static_cast<std::int64_t>(fs::file_size(source)));
  EXPECT_EQ(document.sha256->size(), 64u);
  const std::string first = service_->pageText(document.id, 1);
  EXPECT_NE(first.find("hyphenated word and water must be boiled."), std::string::npos) << first;
  EXPECT_NE(first.find("Purifying water\nClean water"), std::string::npos) << first;
  EXPECT_EQ(service_->pageText(document.id, 2), "");
  EXPECT_NE(service_->pageText(document.id, 3).find("Page three"), std::string::npos);
  // The sidecar holds the title; every chunk carries it in the full-text table.
  EXPECT_EQ(DocumentSidecar::read(layout_.documentsFolder() / "field_manual__v2.json"),
            DocumentSidecar{.title = "field manual v2"});
  EXPECT_EQ(*database_->db()
                 ->scalar("SELECT COUNT(*) FROM doc_chunks_fts WHERE title = 'field manual v2'")
                 .asInteger(),
            count("doc_chunks"));
}

TEST_F(DocumentServiceTest, NamesStoredFilesSafelyAndUniquely) {
  test::writePDF(sources_ / "a" / "REPORT.PDF", {{"first report " + sentence}}, "First");
  test::writePDF(sources_ / "b" / "REPORT.PDF", {{"second report " + sentence}}, "Second");
  test::writePDF(sources_ / "c" / "REPORT.PDF", {{"third report " + sentence}}, "Third");
  test::writePDF(sources_ / "odd:name\\x.pdf", {{sentence}});
  EXPECT_EQ(service_->importDocument(sources_ / "a" / "REPORT.PDF").fileName, "REPORT.PDF");
  EXPECT_EQ(service_->importDocument(sources_ / "b" / "REPORT.PDF").fileName, "REPORT-2.pdf");
  EXPECT_EQ(service_->importDocument(sources_ / "c" / "REPORT.PDF").fileName, "REPORT-3.pdf");
  EXPECT_EQ(service_->importDocument(sources_ / "odd:name\\x.pdf").fileName, "odd_name_x.pdf");
  EXPECT_EQ(service_->importDocument(sources_ / "a" / "REPORT.PDF").title, "First");

  // guide.pdf and guide.epub would share guide.json: the second takes a free stem.
  test::writePDF(sources_ / "guide.pdf", {{sentence}}, "PDF guide");
  test::writeZip(sources_ / "guide.epub", test::epubEntries("EPUB guide", {{"One", sentence}}));
  EXPECT_EQ(service_->importDocument(sources_ / "guide.pdf").fileName, "guide.pdf");
  const LibraryDocument epub = service_->importDocument(sources_ / "guide.epub");
  EXPECT_EQ(epub.fileName, "guide-2.epub");
  EXPECT_EQ(epub.title, "EPUB guide");
  EXPECT_EQ(DocumentSidecar::read(layout_.documentsFolder() / "guide.json")->title, "PDF guide");
  // No copy in progress is ever left in the folder.
  for (const auto& entry : fs::directory_iterator(layout_.documentsFolder())) {
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
  }
}

TEST_F(DocumentServiceTest, SkipsReusesAndRestoresKnownContent) {
  const fs::path source = sources_ / "notes.md";
  test::writeFile(source, "# Notes\n\n" + sentence);
  const LibraryDocument first = *service_->importDocument(source, std::nullopt, std::nullopt, true);
  EXPECT_EQ(first.title, "notes");
  EXPECT_EQ(first.kind, LibraryDocument::Kind::text);
  EXPECT_EQ(first.pageCount, 1);
  EXPECT_EQ(service_->importDocument(source, std::nullopt, std::nullopt, true), std::nullopt);
  EXPECT_EQ(count("documents"), 1);

  // Without skipping, the stored file is reused and the row keeps its first added time.
  const LibraryDocument again = service_->importDocument(source, "Renamed", Subject::water);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.title, "Renamed");
  EXPECT_EQ(again.subject, Subject::water);
  EXPECT_EQ(again.addedAt, first.addedAt);
  EXPECT_EQ(count("documents"), 1);

  // A row whose file was deleted by hand gets its file back under its own name.
  fs::remove(layout_.documentsFolder() / "notes.md");
  const auto restored = service_->importDocument(source, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->fileName, "notes.md");
  EXPECT_EQ(restored->title, "Renamed");
  EXPECT_TRUE(fs::exists(layout_.documentsFolder() / "notes.md"));

  // A file already in the folder is indexed where it is.
  const fs::path inPlace = layout_.documentsFolder() / "here.txt";
  test::writeFile(inPlace, sentence + " in place");
  EXPECT_EQ(service_->importDocument(inPlace).fileName, "here.txt");
  EXPECT_FALSE(fs::exists(layout_.documentsFolder() / "here-2.txt"));
}

TEST_F(DocumentServiceTest, RefusesBadInputAndLeavesTheIndexAsItWas) {
  test::writePDF(sources_ / "good.pdf", {{sentence}});
  service_->importDocument(sources_ / "good.pdf");
  const std::int64_t chunksBefore = count("doc_chunks");

  test::writeFile(sources_ / "sheet.xlsx", "cells");
  const std::string pdf = test::makePDF({{sentence}, {sentence}});
  test::writeFile(sources_ / "truncated.pdf", pdf.substr(0, 60));
  test::writeFile(sources_ / "html.pdf", "<html><body>not a pdf</body></html>");
  test::writeFile(sources_ / "broken.epub", "PK\x03\x04 not really a zip");
  ASSERT_TRUE(test::run("qpdf --encrypt user owner 256 -- " + (sources_ / "good.pdf").string() +
                        " " + (sources_ / "locked.pdf").string()));
  const struct {
    std::string file;
    std::string title;
  } cases[] = {
      {"sheet.xlsx", "Unsupported file"},  {"truncated.pdf", "Not a readable PDF"},
      {"html.pdf", "Not a readable PDF"},  {"locked.pdf", "Not a readable PDF"},
      {"broken.epub", "Could not unpack"}, {"missing.pdf", "other: "},
  };
  for (const auto& testCase : cases) {
    const std::string title =
        errorTitle([&] { service_->importDocument(sources_ / testCase.file); });
    EXPECT_EQ(title.substr(0, testCase.title.size()), testCase.title) << testCase.file;
  }
  EXPECT_FALSE(fs::exists(layout_.documentsFolder() / "sheet.xlsx"));
  EXPECT_EQ(count("documents"), 1);
  EXPECT_EQ(count("doc_chunks"), chunksBefore);

  // A PDF with only an owner password opens and is indexed.
  ASSERT_TRUE(test::run("qpdf --encrypt '' owner 256 -- " + (sources_ / "good.pdf").string() + " " +
                        (sources_ / "owner.pdf").string()));
  EXPECT_EQ(service_->importDocument(sources_ / "owner.pdf").pageCount, 1);
}

TEST_F(DocumentServiceTest, ImportsAScannedPDFWithNoPages) {
  test::writePDF(sources_ / "text.pdf", {{sentence}});
  if (!test::run("gs -q -dBATCH -dNOPAUSE -sDEVICE=pdfimage24 -r50 -sOutputFile=" +
                 (sources_ / "scan.pdf").string() + " " + (sources_ / "text.pdf").string())) {
    GTEST_SKIP() << "ghostscript missing";
  }
  const LibraryDocument document = service_->importDocument(sources_ / "scan.pdf");
  EXPECT_EQ(document.pageCount, 0);
  EXPECT_EQ(count("doc_chunks"), 0);
}

TEST_F(DocumentServiceTest, IndexesEPUBChaptersAndTextFiles) {
  std::vector<std::pair<std::string, std::string>> chapters;
  for (int i = 1; i <= 12; ++i) {
    chapters.emplace_back("Part " + std::to_string(i), sentence + " chapter " + std::to_string(i));
  }
  test::writeZip(sources_ / "book.epub", test::epubEntries("Book", chapters));
  const LibraryDocument book = service_->importDocument(sources_ / "book.epub");
  EXPECT_EQ(book.kind, LibraryDocument::Kind::epub);
  EXPECT_EQ(book.pageCount, 12);
  EXPECT_NE(service_->pageText(book.id, 12).find("chapter 12"), std::string::npos);
  // Chunk ord numbers run on across pages.
  const auto ords =
      database_->db()->query("SELECT page, ord FROM doc_chunks WHERE document_id = ? ORDER BY ord",
                             {SQLiteDatabase::Value::text(book.id)});
  for (std::size_t i = 0; i < ords.size(); ++i) {
    EXPECT_EQ(ords[i].int64("ord"), static_cast<std::int64_t>(i));
    EXPECT_EQ(ords[i].int64("page"), static_cast<std::int64_t>(i) + 1);
  }

  test::writeZip(sources_ / "empty.epub", test::epubEntries("Empty", {{"Cover", "tiny"}}));
  const LibraryDocument empty = service_->importDocument(sources_ / "empty.epub");
  EXPECT_EQ(empty.pageCount, 0);

  test::writeFile(sources_ / "latin.txt", "Caf\xe9 cr\xe8me " + sentence);
  const LibraryDocument latin = service_->importDocument(sources_ / "latin.txt");
  EXPECT_EQ(latin.pageCount, 1);
  EXPECT_NE(service_->pageText(latin.id, 1).find("Café crème"), std::string::npos);
}

// `text` in UTF-16 with its byte-order mark, as Windows Notepad writes "Unicode" (little-endian)
// and others "Unicode big endian".
std::string utf16File(const std::string& text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : toUtf16(text)) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// A text file is read in the encoding its byte-order mark names, and none of it is lost to a NUL
// (which the index would otherwise take for the text's end).
TEST_F(DocumentServiceTest, ReadsTextFilesInTheEncodingTheirMarkNames) {
  const std::string text = "Boil the water for one full minute. Café crème, \xF0\x9F\x98\x80 done.";
  // Past the first 256 Ki units of the file: a character of two units that the reading meets
  // half at a time.
  const std::string split =
      std::string((std::size_t{1} << 18) - 1, 'a') + "\xF0\x9F\x98\x80 minute";
  using namespace std::string_literals;
  const struct {
    std::string file;
    std::string bytes;
    std::string page;
  } cases[] = {
      {"notepad.txt", utf16File(text, false), text},
      {"big-endian.md", utf16File(text, true), text},
      {"marked.txt", "\xEF\xBB\xBF" + text, text},
      {"nul.txt", "Boil the water\0for one full minute."s, "Boil the water for one full minute."},
      {"nul-utf16.txt", utf16File("Boil the water\0for one full minute."s, false),
       "Boil the water for one full minute."},
      {"split.txt", utf16File(split, false), split},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.file);
    test::writeFile(sources_ / testCase.file, testCase.bytes);
    std::vector<std::string> problems;
    const LibraryDocument document = *service_->importDocument(
        sources_ / testCase.file, std::nullopt, std::nullopt, false, {}, {}, std::nullopt,
        [&](const std::string& problem) { problems.push_back(problem); });
    const std::string page = service_->pageText(document.id, 1);
    EXPECT_TRUE(page == testCase.page) << page.substr(0, 60);
    EXPECT_EQ(problems, std::vector<std::string>{});
    bool found = false;
    for (const auto& hit : service_->search("minute", 20, false)) {
      found = found || hit.document.id == document.id;
    }
    EXPECT_TRUE(found);
  }
}

// Numbered words, each with a two-byte character: "café1 café2 …".
std::string cafeWords(int from, int count) {
  std::string text;
  for (int i = from; i < from + count; ++i) text += "caf\xc3\xa9" + std::to_string(i) + " ";
  return text;
}

// The words of `text` that start as those do ("caf"), so the pieces the index leaves out (a
// chapter's short heading, a passage too short to find) do not count.
std::vector<std::string> cafeWordsOf(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> found;
  std::copy_if(std::istream_iterator<std::string>(stream), std::istream_iterator<std::string>(),
               std::back_inserter(found),
               [](const std::string& word) { return word.starts_with("caf"); });
  return found;
}

// Where two lists of words first differ, "" when they do not.
std::string firstDifference(const std::vector<std::string>& got,
                            const std::vector<std::string>& expected) {
  const auto [g, e] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  if (g == got.end() && e == expected.end()) return "";
  return "word " + std::to_string(g - got.begin()) + ": " + (g == got.end() ? "(none)" : *g) +
         " for " + (e == expected.end() ? "(none)" : *e);
}

// No one document's text fills the index, whatever its kind: an EPUB keeps its chapters up to
// the bound on a document's text, the one that passes it cut, and a text file is read no
// further than the bound. Here the bound falls at an "é", which is never kept in part.
TEST_F(DocumentServiceTest, KeepsTheBeginningOfEveryKindOfDocumentUpToTheTextBound) {
  const auto epub = [](int chapters) {
    return [chapters](const fs::path& file, int wordCount) {
      std::vector<std::pair<std::string, std::string>> content;
      const int each = wordCount / chapters;
      for (int c = 0; c < chapters; ++c) {
        content.emplace_back("Part " + std::to_string(c + 1), cafeWords(c * each + 1, each));
      }
      test::writeZip(file, test::epubEntries("Book", content));
    };
  };
  const auto text = [](const fs::path& file, int wordCount) {
    test::writeFile(file, cafeWords(1, wordCount));
  };
  const auto utf16Text = [](const fs::path& file, int wordCount) {
    test::writeFile(file, utf16File(cafeWords(1, wordCount), false));
  };
  const struct {
    std::string file;
    std::function<void(const fs::path&, int wordCount)> write;
    // Bytes of the "é" within the bound: 1 cuts it in two; with 0 the byte read past the bound
    // is its first.
    std::size_t intoCharacter;
  } cases[] = {
      {"chapters.epub", epub(30), 1}, {"one-chapter.epub", epub(1), 1}, {"long.txt", text, 1},
      {"long-before.txt", text, 0},   {"long-utf16.txt", utf16Text, 1},
  };
  // A document's pages as its reader gives them.
  const auto pagesOf = [](const fs::path& file) {
    std::vector<std::string> pages;
    if (file.extension() == ".epub") {
      for (EPUB::Chapter& chapter :
           EPUB::read(LibraryTree(file.parent_path()), file, {}).chapters) {
        pages.push_back(std::move(chapter.text));
      }
    } else if (file.filename().string().find("utf16") != std::string::npos) {
      const std::string bytes = test::readFile(file);
      std::u16string units;
      for (std::size_t k = 2; k + 1 < bytes.size(); k += 2) {
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[k]) |
                                              static_cast<unsigned char>(bytes[k + 1]) << 8));
      }
      pages.push_back(fromUtf16(units));
    } else {
      pages.push_back(test::readFile(file));
    }
    return pages;
  };
  // The text the index keeps of a document, its chunks in order, and its size.
  std::size_t keptBytes = 0;
  const auto keptText = [&](const LibraryDocument& document) {
    std::string text;
    keptBytes = 0;
    for (const auto& row :
         database_->db()->query("SELECT text FROM doc_chunks WHERE document_id = ? ORDER BY ord",
                                {SQLiteDatabase::Value::text(document.id)})) {
      const std::string chunk = row.string("text").value_or("");
      keptBytes += chunk.size();
      text += chunk + "\n";
    }
    return text;
  };
  const auto import = [&](const fs::path& file, std::vector<std::string>& problems) {
    return *service_->importDocument(
        file, std::nullopt, std::nullopt, false, {}, {}, std::nullopt,
        [&](const std::string& problem) { problems.push_back(problem); });
  };

  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.file);
    // Some 135 KB of text; the bound at the first "é" from 64 KB on.
    const fs::path large = sources_ / testCase.file;
    testCase.write(large, 15'000);
    const std::vector<std::string> pages = pagesOf(large);
    std::string whole;
    for (const std::string& page : pages) whole += page;
    const std::size_t cut = whole.find("\xc3\xa9", 64 << 10);
    ASSERT_LT(cut + 2, whole.size());
    PDFText::Limits limits;
    limits.documentTextBytes = cut + testCase.intoCharacter;
    service_->setPDFLimits(limits);
    // What the document holds before that "é", page by page.
    std::string expected;
    std::size_t room = cut;
    std::int64_t pagesStarted = 0;
    for (const std::string& page : pages) {
      if (room > 0) ++pagesStarted;
      expected += page.substr(0, room) + "\n";
      room -= std::min(room, page.size());
    }

    std::vector<std::string> problems;
    const LibraryDocument document = import(large, problems);
    EXPECT_EQ(problems, std::vector<std::string>{"the text kept of one document is at most 64 KB"});
    EXPECT_EQ(document.pageCount, pagesStarted);
    if (document.kind == LibraryDocument::Kind::epub) {
      // The viewer names the chapters kept.
      std::vector<std::string> titles;
      for (std::int64_t k = 1; k <= pagesStarted; ++k)
        titles.push_back("Part " + std::to_string(k));
      EXPECT_EQ(service_->chapterTitles(document), titles);
    }
    const std::string kept = keptText(document);
    EXPECT_LE(keptBytes, limits.documentTextBytes);
    EXPECT_EQ(firstDifference(cafeWordsOf(kept), cafeWordsOf(expected)), "");
    // The cut fell before the "é", and its first byte did not turn the text into Latin-1.
    EXPECT_EQ(cafeWordsOf(kept).back(), "caf");
    EXPECT_NE(kept.find("caf\xc3\xa9"
                        "100 "),
              std::string::npos);
    EXPECT_TRUE(isValidUtf8(kept));
    EXPECT_EQ(kept.find("\xef\xbf\xbd"), std::string::npos);

    // A document under the bound is kept whole.
    const fs::path underBound = sources_ / ("small-" + testCase.file);
    testCase.write(underBound, 1'500);
    std::string all;
    for (const std::string& page : pagesOf(underBound)) all += page + "\n";
    problems.clear();
    EXPECT_EQ(
        firstDifference(cafeWordsOf(keptText(import(underBound, problems))), cafeWordsOf(all)), "");
    EXPECT_EQ(problems, std::vector<std::string>{});
  }
}

// A figure of this process's /proc status ("VmHWM", "VmRSS") in bytes; none when it cannot be
// read.
std::optional<std::int64_t> statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with(field + ":")) continue;
    return std::stoll(line.substr(field.size() + 1)) * 1024;  // given in kB
  }
  return std::nullopt;
}

// Makes the peak resident memory the present one, so the next peak is that of what follows.
bool resetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// A book far longer than the bound on a document's text costs about what is kept of it: the
// reading stops once the text is full, and nothing of the book is left unpacked in the library.
// Two small books that inflate to almost a gigabyte of text each: a few huge chapters, and
// thousands of small ones. A book whose archive stores its chapters in reverse is read in one
// pass, the first chapter last: the chapters met before it wait only as the text still kept.
TEST_F(DocumentServiceTest, ABookPastTheTextBoundCostsOnlyTheTextKept) {
  if (!test::addressSpaceCanBeLimited) GTEST_SKIP() << "AddressSanitizer holds on to freed memory";
  const std::string paragraph = "<p>" + sentence + "</p>\n";
  const struct {
    std::string file;
    std::size_t chapters;
    std::size_t chapterBytes;
    bool reversed;
  } books[] = {
      {"long-chapters.epub", 15, std::size_t{60} << 20, false},
      {"many-chapters.epub", 2'000, std::size_t{480} << 10, false},
      {"reversed-chapters.epub", 6, std::size_t{60} << 20, true},
  };
  // Books and their sidecars are all the imports leave in the library.
  std::set<std::string> stored;
  PDFText::Limits limits;
  limits.documentTextBytes = std::size_t{4} << 20;
  service_->setPDFLimits(limits);
  for (const auto& book : books) {
    SCOPED_TRACE(book.file);
    {
      std::vector<std::pair<std::string, std::string>> chapters(book.chapters);
      auto entries = test::epubEntries("Long book", chapters);
      for (test::ZipEntry& entry : entries) {
        if (!entry.name.ends_with(".xhtml")) continue;
        entry.contents = paragraph;
        entry.repeats = book.chapterBytes / paragraph.size();
      }
      if (book.reversed) std::reverse(entries.begin() + 3, entries.end());
      test::writeZip(sources_ / book.file, entries);
    }
    ASSERT_LT(fs::file_size(sources_ / book.file), std::uintmax_t{8} << 20);
    // Memory the test freed goes back to the system, so the peak counts what the import takes.
    ::malloc_trim(0);
    if (!resetPeakMemory()) GTEST_SKIP() << "the peak memory of a process cannot be reset here";
    const std::int64_t before = *statusBytes("VmRSS");
    std::vector<std::string> problems;
    const LibraryDocument document = *service_->importDocument(
        sources_ / book.file, std::nullopt, std::nullopt, false, {}, {}, std::nullopt,
        [&](const std::string& problem) { problems.push_back(problem); });
    const std::int64_t peak = *statusBytes("VmHWM") - before;
    RecordProperty(book.file + "PeakBytes", std::to_string(peak));
    // One chapter file at its largest read (64 MiB) with its text, and the text kept as pages
    // and chunks; reading the whole book took a gigabyte.
    EXPECT_LE(peak, 4 * (std::int64_t{64} << 20) + 4 * std::int64_t{4 << 20});
    EXPECT_EQ(problems, std::vector<std::string>{"the text kept of one document is at most 4 MB"});
    EXPECT_GT(document.pageCount, 0);
    fs::remove(sources_ / book.file);
    stored.insert(book.file);
    stored.insert(fs::path(book.file).replace_extension("json").string());
    std::uintmax_t besides = 0;
    for (const auto& entry : fs::recursive_directory_iterator(layout_.documentsFolder())) {
      if (stored.contains(entry.path().filename().string())) continue;
      besides += entry.is_regular_file() ? entry.file_size() : 0;
    }
    EXPECT_EQ(besides, 0u);
  }
}

TEST_F(DocumentServiceTest, ChoosesTheSubjectFromTheSidecarOrTheText) {
  const fs::path stored = layout_.documentsFolder() / "radio.txt";
  test::writeFile(stored, "Ham radio antenna repeater frequencies " + sentence);
  EXPECT_EQ(service_->index(stored, {.title = "Radio"}, std::nullopt).subject,
            Subject::communications);
  EXPECT_EQ(service_->index(stored, {.title = "Radio", .subject = "water"}, std::nullopt).subject,
            Subject::water);
  EXPECT_EQ(service_->index(stored, {.title = "Radio", .subject = "Water"}, std::nullopt).subject,
            Subject::communications);
}

TEST_F(DocumentServiceTest, CancelledIndexingWritesNothingAndReportsPages) {
  std::vector<std::vector<std::string>> pages(30, {sentence});
  test::writePDF(sources_ / "long.pdf", pages);
  std::stop_source stop;
  std::vector<std::int64_t> reported;
  EXPECT_THROW(service_->importDocument(sources_ / "long.pdf", std::nullopt, std::nullopt, false,
                                        stop.get_token(),
                                        [&](std::int64_t done, std::int64_t total) {
                                          EXPECT_EQ(total, 30);
                                          reported.push_back(done);
                                          if (done == 10) stop.request_stop();
                                        }),
               Cancelled);
  EXPECT_EQ(reported.back(), 10);
  EXPECT_EQ(count("documents"), 0);
  EXPECT_EQ(count("doc_chunks"), 0);
  // The copied file stays: the next re-index finishes the work.
  EXPECT_EQ(service_->reindexAll().indexed, 1);
  EXPECT_EQ(service_->allDocuments().at(0).pageCount, 30);
}

// A library just opened re-indexes its folder while the user already imports and deletes. The
// re-index acts on a listing a moment old; it must neither drop the rows of a document imported
// since nor write back the rows of one deleted since.
TEST_F(DocumentServiceTest, AReindexBesideImportsAndDeletesKeepsWhatTheUserDid) {
  constexpr int rounds = 30;
  constexpr int documentsPerRound = 4;
  std::vector<std::string> kept;
  std::vector<std::string> deleted;
  for (int round = 0; round < rounds; ++round) {
    std::atomic<bool> userDone = false;
    std::jthread pass([&] {
      while (!userDone) service_->reindexAll();
    });
    for (int k = 0; k < documentsPerRound; ++k) {
      const std::string name = "r" + std::to_string(round) + "-" + std::to_string(k) + ".txt";
      test::writeFile(sources_ / name, sentence + " Note " + name + ".");
      const LibraryDocument document = service_->importDocument(sources_ / name);
      if (k % 2 == 0) {
        kept.push_back(document.id);
      } else {
        service_->deleteDocument(document, true);
        deleted.push_back(document.id);
      }
    }
    userDone = true;
    pass.join();
    for (const std::string& id : kept) ASSERT_TRUE(service_->document(id)) << "round " << round;
    for (const std::string& id : deleted) ASSERT_FALSE(service_->document(id)) << "round " << round;
  }
  EXPECT_EQ(service_->reindexAll().indexed, 0);
}

// A document being read may meanwhile be deleted, or imported again: the delete goes ahead and is
// not undone by the reading that ends after it, and content imported twice at once is stored and
// counted once.
TEST_F(DocumentServiceTest, WorkOnADocumentBeingReadKeepsWhatTheUserDid) {
  using namespace std::chrono_literals;
  test::writeFile(sources_ / "notes.txt", sentence);
  const LibraryDocument stored = service_->importDocument(sources_ / "notes.txt");
  const fs::path folder = layout_.documentsFolder();
  // Holds an import in its reading (its progress comes once the text is read, before its rows are
  // written) until `release` is set.
  struct Gate {
    std::promise<void> reached;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    DocumentService::PageProgress progress() {
      return [this](std::int64_t, std::int64_t) {
        reached.set_value();
        released.wait();
      };
    }
  };

  Gate reading;
  auto again = std::async(std::launch::async, [&] {
    return service_->importDocument(sources_ / "notes.txt", std::nullopt, std::nullopt, false, {},
                                    reading.progress());
  });
  ASSERT_EQ(reading.reached.get_future().wait_for(60s), std::future_status::ready);
  auto deleting = std::async(std::launch::async, [&] { service_->deleteDocument(stored, true); });
  const bool deletedAtOnce = deleting.wait_for(60s) == std::future_status::ready;
  reading.release.set_value();
  EXPECT_TRUE(deletedAtOnce) << "the delete waited for the reading of its document";
  EXPECT_EQ(errorTitle([&] { again.get(); }), "Import failed");
  EXPECT_EQ(count("documents") + count("doc_chunks"), 0);
  EXPECT_FALSE(fs::exists(folder / "notes.txt"));
  EXPECT_FALSE(fs::exists(folder / "notes.json"));

  Gate first;
  auto firstImport = std::async(std::launch::async, [&] {
    return service_->importDocument(sources_ / "notes.txt", std::nullopt, std::nullopt, true, {},
                                    first.progress());
  });
  ASSERT_EQ(first.reached.get_future().wait_for(60s), std::future_status::ready);
  std::atomic<bool> secondRead = false;
  auto secondImport = std::async(std::launch::async, [&] {
    return service_->importDocument(sources_ / "notes.txt", std::nullopt, std::nullopt, true, {},
                                    [&](std::int64_t, std::int64_t) { secondRead = true; });
  });
  first.release.set_value();
  EXPECT_TRUE(firstImport.get());
  EXPECT_EQ(secondImport.get(), std::nullopt);
  EXPECT_FALSE(secondRead);
  EXPECT_EQ(count("documents"), 1);
  EXPECT_FALSE(fs::exists(folder / "notes-2.txt"));
}

// Someone who shares the drive (another account on a shared folder, the server of a library on
// the network) swaps "documents" for a link to the user's own folder, back and forth, while the
// folder is re-indexed: the pass lists the real folder and must then read nothing through the
// link, neither the text of a document nor its sidecar.
TEST_F(DocumentServiceTest, AFolderSwappedForALinkDuringAReindexGetsNothingOfTheLinkedFolderRead) {
  const fs::path folder = layout_.documentsFolder();
  test::TempDir home;
  const fs::path own = home / "documents";
  constexpr int notes = 8;
  for (int k = 0; k < notes; ++k) {
    const std::string name = "note-" + std::to_string(k);
    test::writeFile(folder / (name + ".txt"), sentence + " Library note " + name + ".");
    test::writeFile(own / (name + ".txt"), "Private diary " + name + ": the door code is 4471.");
    test::writeFile(own / (name + ".json"), R"({"title": "Private diary"})");
  }
  test::writePDF(folder / "manual.pdf", {{"Library manual. " + sentence}});
  test::writePDF(own / "manual.pdf", {{"Private letter: the door code is 4471."}});
  test::writeFile(own / "manual.json", R"({"title": "Private letter"})");
  const fs::path link = layout_.root() / "swapped-in";
  fs::create_directory_symlink(own, link);
  const auto swap = [&] {
    return ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0;
  };
  if (!swap() || !swap()) GTEST_SKIP() << "this drive cannot exchange two names atomically";

  constexpr int rounds = 10;
  int roundsThatRead = 0;
  for (int round = 0; round < rounds; ++round) {
    database_->db()->execute("DELETE FROM doc_chunks_fts");
    database_->db()->execute("DELETE FROM doc_chunks");
    database_->db()->execute("DELETE FROM documents");
    std::atomic<bool> passDone = false;
    std::jthread swapper([&] {
      bool swapped = false;
      while (!passDone) {
        if (swap()) swapped = !swapped;
      }
      if (swapped) swap();
    });
    const auto summary = service_->reindexAll();
    passDone = true;
    swapper.join();
    ASSERT_FALSE(fs::is_symlink(folder));
    if (summary.indexed > 0) ++roundsThatRead;
    EXPECT_EQ(*database_->db()
                   ->scalar("SELECT COUNT(*) FROM doc_chunks_fts WHERE doc_chunks_fts MATCH 'door'")
                   .asInteger(),
              0)
        << "round " << round;
    EXPECT_EQ(*database_->db()
                   ->scalar("SELECT COUNT(*) FROM documents WHERE title LIKE 'Private%'")
                   .asInteger(),
              0)
        << "round " << round;
  }
  EXPECT_GT(roundsThatRead, 0) << "no pass got to read a file while the folder was swapped";
  // What the user's folder holds is as it was.
  EXPECT_EQ(test::readFile(own / "note-0.txt"), "Private diary note-0: the door code is 4471.");
}

TEST_F(DocumentServiceTest, SearchesOneHitPerPageBestFirst) {
  std::vector<std::vector<std::string>> pages;
  for (int i = 0; i < 7; ++i) {
    // Page i mentions "tourniquet" i + 1 times, in three chunks of its own.
    std::vector<std::string> lines;
    for (int chunk = 0; chunk < 3; ++chunk) {
      std::string line = "Paragraph";
      for (int k = 0; k <= i; ++k) line += " tourniquet";
      lines.push_back(line + " " + sentence + ".");
      lines.push_back("");
    }
    pages.push_back(lines);
  }
  test::writePDF(sources_ / "aid.pdf", pages, "First aid");
  const LibraryDocument document = service_->importDocument(sources_ / "aid.pdf");
  const auto hits = service_->search("tourniquet", 5, false);
  ASSERT_EQ(hits.size(), 5u);
  std::set<std::int64_t> seenPages;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_GT(hits[i].score, 0);
    if (i > 0) {
      EXPECT_GE(hits[i - 1].score, hits[i].score);
    }
    EXPECT_TRUE(seenPages.insert(hits[i].page).second);
    EXPECT_NE(hits[i].snippet.find("«tourniquet»"), std::string::npos);
    EXPECT_EQ(hits[i].document, document);
  }
  EXPECT_TRUE(service_->search("?!  ", 5, false).empty());
  EXPECT_EQ(service_->search("tourniq", 5, false).size(), 5u);  // last word as a prefix
  EXPECT_TRUE(service_->search("tourniq", 5, true).empty());    // whole words only
  EXPECT_EQ(service_->search("tourniquet zebra", 5, true).size(), 5u);

  // Chunks whose document row is gone are skipped.
  database_->db()->execute("DELETE FROM documents");
  EXPECT_TRUE(service_->search("tourniquet", 5, false).empty());
}

TEST_F(DocumentServiceTest, ReindexAllFollowsTheFolderAndGoesOnAfterFailures) {
  const fs::path folder = layout_.documentsFolder();
  test::writePDF(folder / "a.pdf", {{sentence}}, "Alpha manual");
  test::writeFile(folder / "b.txt", sentence);
  test::writeFile(folder / "._c.pdf", "AppleDouble bytes, not a PDF");
  test::writeFile(folder / "d.xlsx", "cells");
  test::writeZip(folder / "e.epub", test::epubEntries("Echo", {{"One", sentence}}));
  std::vector<std::string> seen;
  DocumentService::ReindexSummary summary =
      service_->reindexAll({}, [&](std::int64_t, std::int64_t total, const std::string& name) {
        EXPECT_EQ(total, 4);
        seen.push_back(name);
      });
  EXPECT_EQ(summary.indexed, 3);
  ASSERT_EQ(summary.failures.size(), 1u);
  EXPECT_EQ(summary.failures[0].rfind("._c.pdf: ", 0), 0u) << summary.failures[0];
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(DocumentSidecar::read(folder / "a.json")->title, "Alpha manual");
  EXPECT_EQ(DocumentSidecar::read(folder / "b.json")->title, "b");
  EXPECT_EQ(DocumentSidecar::read(folder / "e.json")->title, "Echo");
  EXPECT_EQ(count("documents"), 3);

  // Unchanged: nothing read. A same-size change goes unseen, by design.
  test::writeFile(folder / "b.txt", std::string(sentence.size(), 'z'));
  EXPECT_EQ(service_->reindexAll().indexed, 0);
  EXPECT_NE(service_->search("boil", 5, false).size(), 0u);

  // What earlier versions unpacked a book of the library into is removed; a folder of that
  // name without its book beside it is someone's own, and stays, as other folders do.
  test::writeFile(folder / "e.epub.d" / "META-INF" / "container.xml", "<container/>");
  test::writeFile(folder / "e.epub.d.partial-3-af" / "OEBPS" / "c1.xhtml", "<p/>");
  test::writeFile(folder / "old.epub.d" / "META-INF" / "container.xml", "<container/>");
  test::writeFile(folder / "Old.EPUB.d.partial-3-af" / "OEBPS" / "c1.xhtml", "<p/>");
  test::writeFile(folder / "E.epub.d" / "keep.txt", "kept");
  test::writeFile(folder / "notes.d" / "keep.txt", "kept");
  EXPECT_EQ(service_->reindexAll().indexed, 0);
  EXPECT_FALSE(fs::exists(folder / "e.epub.d"));
  EXPECT_FALSE(fs::exists(folder / "e.epub.d.partial-3-af"));
  EXPECT_TRUE(fs::exists(folder / "old.epub.d" / "META-INF" / "container.xml"));
  EXPECT_TRUE(fs::exists(folder / "Old.EPUB.d.partial-3-af" / "OEBPS" / "c1.xhtml"));
  EXPECT_TRUE(fs::exists(folder / "E.epub.d" / "keep.txt"));
  EXPECT_TRUE(fs::exists(folder / "notes.d" / "keep.txt"));

  // Another size re-indexes; a removed file loses its rows.
  test::writeFile(folder / "b.txt", "Purify with tablets. " + sentence);
  fs::remove(folder / "a.pdf");
  summary = service_->reindexAll();
  EXPECT_EQ(summary.indexed, 1);
  EXPECT_EQ(summary.removed, 1);
  EXPECT_EQ(count("documents"), 2);
  EXPECT_EQ(service_->search("tablets", 5, false).size(), 1u);
}

TEST_F(DocumentServiceTest, DeletesRowsAndTrashesFiles) {
  test::writeZip(sources_ / "book.epub", test::epubEntries("Book", {{"One", sentence}}));
  const LibraryDocument book = service_->importDocument(sources_ / "book.epub");
  const fs::path folder = layout_.documentsFolder();
  // The book is read in place: nothing is unpacked beside it.
  EXPECT_FALSE(fs::exists(folder / "book.epub.d"));

  service_->deleteDocument(book, false);
  EXPECT_EQ(count("documents"), 0);
  EXPECT_TRUE(fs::exists(folder / "book.epub"));
  EXPECT_EQ(service_->reindexAll().indexed, 1);

  // The folder an earlier version unpacked the book into goes with it.
  test::writeFile(folder / "book.epub.d" / "OEBPS" / "c1.xhtml", "<p/>");
  service_->deleteDocument(*service_->document(book.id), true);
  EXPECT_EQ(count("documents") + count("doc_chunks") + count("doc_chunks_fts"), 0);
  EXPECT_FALSE(fs::exists(folder / "book.epub"));
  EXPECT_FALSE(fs::exists(folder / "book.json"));
  EXPECT_FALSE(fs::exists(folder / "book.epub.d"));

  // A crafted row never reaches outside the folder.
  test::writeFile(dir_ / "outside.pdf", "keep me");
  LibraryDocument crafted = book;
  crafted.fileName = "../../outside.pdf";
  service_->deleteDocument(crafted, true);
  EXPECT_TRUE(fs::exists(dir_ / "outside.pdf"));
  EXPECT_EQ(errorTitle([&] { service_->reindex(crafted); }), "Not a library file");
}

// The same content fetched again (a link downloaded twice) lands on the stored file, which keeps
// what its sidecar records; only what the import gives (here its source link) is added.
TEST_F(DocumentServiceTest, KnownContentImportedAgainKeepsItsSidecar) {
  test::writeFile(sources_ / "boil.txt", sentence);
  const LibraryDocument first = service_->importDocument(sources_ / "boil.txt", "Boiling water");
  auto sidecar = *DocumentSidecar::read(DocumentService::sidecarURL(service_->fileURL(first)));
  sidecar.publisher = "Field Manual Press";
  sidecar.licence = "CC0";
  service_->writeSidecar(sidecar, service_->fileURL(first));
  service_->setSubject(Subject::medical, first);

  const fs::path fetched = sources_ / "link" / "boil.txt";
  test::writeFile(fetched, sentence);
  const LibraryDocument again = *service_->importDocument(
      fetched, std::nullopt, std::nullopt, false, {}, {}, "https://example.org/boil.txt");
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.title, "Boiling water");
  EXPECT_EQ(again.subject, Subject::medical);
  const auto kept = DocumentSidecar::read(DocumentService::sidecarURL(service_->fileURL(again)));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->publisher, "Field Manual Press");
  EXPECT_EQ(kept->licence, "CC0");
  EXPECT_EQ(kept->subject, "medical");
  EXPECT_EQ(kept->sourceURL, "https://example.org/boil.txt");
  EXPECT_EQ(count("documents"), 1);
}

TEST_F(DocumentServiceTest, KeepsSubjectChoicesAndCountsThem) {
  EXPECT_TRUE(service_->countsBySubject().empty());
  test::writeFile(sources_ / "water.txt",
                  "Water purification, water treatment and drinking water. " + sentence);
  test::writeFile(sources_ / "plain.txt", sentence);
  const LibraryDocument water = service_->importDocument(sources_ / "water.txt");
  const LibraryDocument plain = service_->importDocument(sources_ / "plain.txt");
  EXPECT_EQ(water.subject, Subject::water);
  service_->setSubject(Subject::medical, plain);
  EXPECT_EQ(service_->document(plain.id)->subject, Subject::medical);
  EXPECT_EQ(service_->reindex(*service_->document(plain.id)).subject, Subject::medical);
  EXPECT_EQ(service_->countsBySubject(),
            (std::map<Subject, std::int64_t>{{Subject::water, 1}, {Subject::medical, 1}}));

  // Without a sidecar only the row changes, and a re-index classifies again.
  fs::remove(layout_.documentsFolder() / "water.json");
  service_->setSubject(Subject::food, water);
  EXPECT_FALSE(fs::exists(layout_.documentsFolder() / "water.json"));
  EXPECT_EQ(service_->reindex(*service_->document(water.id)).subject, Subject::water);
}

TEST_F(DocumentServiceTest, ImportsRealManualsAndFindsTheirPages) {
  const auto gnuplot = test::debianDocument("gnuplot-doc/usr/share/doc/gnuplot/gnuplot.pdf");
  const auto tasn = test::debianDocument("libtasn1-doc/usr/share/doc/libtasn1-doc/libtasn1.pdf");
  const auto live = test::debianDocument(
      "live-manual-pdf/usr/share/doc/live-manual/pdf/live-manual.portrait.en.a4.pdf");
  if (!gnuplot || !tasn) GTEST_SKIP() << "run scripts/fetch_test_documents.sh";
  const LibraryDocument manual = service_->importDocument(*gnuplot);
  EXPECT_FALSE(manual.title.empty());
  EXPECT_GT(manual.pageCount, 250);
  const LibraryDocument asn = service_->importDocument(*tasn);
  EXPECT_GT(asn.pageCount, 20);
  if (live) service_->importDocument(*live);

  // A phrase printed on one page of gnuplot.pdf is found on that page.
  const std::string page47 = service_->pageText(manual.id, 47);
  ASSERT_FALSE(page47.empty());
  const auto words = Unicode::alphanumericWords(page47.substr(page47.size() / 2, 200));
  ASSERT_GE(words.size(), 6u);
  std::string phrase;
  for (std::size_t i = 1; i < 5; ++i) phrase += words[i] + " ";
  bool found = false;
  for (const auto& hit : service_->search(phrase, 20, false)) {
    if (hit.document.id == manual.id && hit.page == 47) found = true;
  }
  EXPECT_TRUE(found) << phrase;
}

}  // namespace
}  // namespace lh
