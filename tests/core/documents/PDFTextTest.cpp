// PDF text read through the reader program under its limits: a page that floods the reader
// with text operators costs no more than the limits allow whatever page count the file claims,
// the pages before it are kept, a document's text stops at its bound, a cancel ends the reader
// at once, and ordinary PDFs lose nothing.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "core/documents/PDFText.h"
#include "core/documents/PDFTextFrames.h"
#include "core/storage/Error.h"
#include "core/storage/UserFacingError.h"
#include "tests/core/documents/DocumentsFixture.h"
#include "tests/fixtures/documents/DocumentFixtures.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace lh {
namespace {

const std::string sentence =
    "Boil the water for one full minute before drinking it, then let it cool in a clean pot.";

// A flood of a million glyphs run on past the page's edge, drawn 1,000 times: minutes of work
// for the reader, with little memory.
const test::TextFlood slowFlood{.glyphs = 1'000'000, .stacked = false, .repeats = 1000};
// A million glyphs stacked on one point: some 1.5 GB of text layout if it were read whole.
const test::TextFlood greedyFlood{.glyphs = 1'000'000, .stacked = true, .repeats = 1};

// Limits that only the memory can reach within a test's time, even on a busy machine.
PDFText::Limits memoryBound(std::uint64_t bytes) {
  PDFText::Limits limits;
  limits.timeToOpen = 10min;
  limits.timePerPage = 10min;
  limits.memoryBytes = bytes;
  return limits;
}

// The reader's reading of `file`, handed to it open.
PDFText::Extraction extract(const fs::path& file, const PDFText::Limits& limits,
                            const PDFText::Progress& progress) {
  const Descriptor opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  return PDFText::extract(opened, file, limits, {}, progress);
}

class PDFTextTest : public DocumentsFixture {
 protected:
  fs::path write(const std::string& name, const std::string& pdf) {
    const fs::path file = sources_ / name;
    test::writeFile(file, pdf);
    return file;
  }
};

TEST_F(PDFTextTest, ImportsThePagesReadBeforeALimitWithAProblemLine) {
  PDFText::Limits timeBound;
  // Generous for page 1 on a busy machine; page 2 alone would take minutes.
  timeBound.timeToOpen = 15s;
  timeBound.timePerPage = 5s;
  PDFText::Limits textBound;
  textBound.pageTextBytes = 4096;
  const std::vector<std::string> densePage(200, sentence);
  const struct {
    std::string name;
    std::string pdf;
    PDFText::Limits limits;
    std::string problem;
    std::size_t mostText;  // the page's text as stored: its chunks joined by blank lines
  } cases[] = {
      {"slow.pdf", test::makeTextFloodPDF({sentence}, slowFlood), timeBound,
       "only page 1 of 2 was read: page 2 took longer than the 5 s allowed for one page",
       sentence.size()},
      {"greedy.pdf", test::makeTextFloodPDF({sentence}, greedyFlood), memoryBound(256 << 20),
       "only page 1 of 2 was read: page 2 needed more than the 256 MB of memory allowed",
       sentence.size()},
      {"dense.pdf", test::makePDF({densePage}), textBound, "the text of page 1 was cut to 4 KB",
       4096 + 2 * 8},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    if (testCase.limits.memoryBytes < PDFText::Limits().memoryBytes &&
        !test::addressSpaceCanBeLimited)
      continue;
    service_->setPDFLimits(testCase.limits);
    std::vector<std::string> problems;
    const auto document = service_->importDocument(
        write(testCase.name, testCase.pdf), std::nullopt, std::nullopt, false, {}, {}, std::nullopt,
        [&](const std::string& problem) { problems.push_back(problem); });
    ASSERT_TRUE(document);
    EXPECT_EQ(problems, std::vector<std::string>{testCase.problem});
    EXPECT_EQ(document->pageCount, 1);
    const std::string text = service_->pageText(document->id, 1);
    EXPECT_NE(text.find(sentence), std::string::npos);
    EXPECT_LE(text.size(), testCase.mostText);
  }
  // The problem line as the screens show it.
  EXPECT_EQ(
      DocumentService::partImported(sources_ / "slow.pdf", "only page 1 of 2 was read").message(),
      "slow.pdf: only page 1 of 2 was read.");
}

TEST_F(PDFTextTest, RefusesAPDFThatGaveNoTextBeforeALimit) {
  if (!test::addressSpaceCanBeLimited) GTEST_SKIP() << "no memory limit under AddressSanitizer";
  service_->setPDFLimits(memoryBound(256 << 20));
  try {
    service_->importDocument(write("flood.pdf", test::makeTextFloodPDF({}, greedyFlood)));
    FAIL() << "imported";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.title(), "PDF too demanding to read");
    EXPECT_EQ(error.message(),
              "flood.pdf was read up to page 1 of 1, with no text: page 1 needed more than the "
              "256 MB of memory allowed.");
  }
  EXPECT_EQ(count("documents"), 0);
  EXPECT_EQ(count("doc_chunks"), 0);
}

TEST_F(PDFTextTest, APageThatGivesNothingStopsTheReadWhateverPageCountTheFileClaims) {
  // 300 pages sharing one content stream that draws some 40 GB of text operators (a 4 MB form
  // drawn 10,000 times, which builds in a blink where deflating 40 GB would take over an hour):
  // page 1 alone would keep the reader busy for a quarter of an hour. A hundred draws take
  // about the page's allowance on an ordinary machine, too close to be sure the page outlasts
  // it. The default limits apply.
  const fs::path file =
      write("bomb300.pdf",
            test::makeTextFloodPDF({}, {.glyphs = 4'000'000 / 7, .repeats = 10'000, .pages = 300}));
  const auto startedAt = std::chrono::steady_clock::now();
  try {
    service_->importDocument(file);
    FAIL() << "imported";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.title(), "PDF too demanding to read");
    EXPECT_EQ(error.message(),
              "bomb300.pdf was read up to page 1 of 300, with no text: page 1 took longer than "
              "the 10 s allowed for one page.");
  }
  // The figure to watch: a little over the one page's allowance.
  RecordProperty(
      "seconds",
      std::to_string(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count()));
  EXPECT_EQ(count("documents"), 0);
}

TEST_F(PDFTextTest, APageThatComesAfterItsAllowanceIsNotKeptHoweverSoonItIsSeen) {
  // With no time for a page, every page comes after its allowance, however quickly the reader
  // writes it and however soon it is looked at: the read stops at page 1 with nothing kept.
  PDFText::Limits limits;
  limits.timePerPage = 0ms;
  const fs::path file = write("manual.pdf", test::makePDF({{sentence}, {sentence}, {sentence}}));
  std::vector<std::int64_t> progress;
  try {
    extract(file, limits, [&](std::int64_t done, std::int64_t) { progress.push_back(done); });
    FAIL() << "read";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.title(), "PDF too demanding to read");
    EXPECT_EQ(error.message(),
              "manual.pdf was read up to page 1 of 3, with no text: page 1 took longer than the "
              "0 s allowed for one page.");
  }
  EXPECT_TRUE(progress.empty());
}

TEST_F(PDFTextTest, ACallerBusyForLongerThanAPagesAllowanceStopsNoPageThatCameInTime) {
  // Pages of words that the reader writes every few tens of milliseconds, read until the
  // document's text bound, while the caller's thread is held up after page 1 for longer than a
  // page's allowance, as a loaded machine can hold it: the pages came in time, so the read
  // ends at the bound, not at a page said to have taken too long.
  std::string line = sentence;
  for (int i = 0; i < 3; ++i) line += " " + sentence;
  const fs::path file = write(
      "flood.pdf", test::makeTextFloodPDF({}, {.glyphs = 145, .pages = 20'000, .line = line}));
  // An allowance a starved reader still meets on a loaded machine: each page takes it
  // milliseconds, page 1 (fonts and all) a little more.
  PDFText::Limits limits;
  limits.timePerPage = 3s;
  limits.documentTextBytes = std::size_t{1} << 20;
  const PDFText::Extraction extraction =
      extract(file, limits, [&](std::int64_t done, std::int64_t) {
        if (done == 1) std::this_thread::sleep_for(limits.timePerPage + 1s);
      });
  EXPECT_EQ(extraction.problems,
            std::vector<std::string>{fmt::format("only pages 1 to {} of 20000 were read: the text "
                                                 "kept of one document is at most 1 MB",
                                                 extraction.pages.size())});
}

TEST_F(PDFTextTest, ADocumentsTextStopsAtItsBoundWithAProblemLine) {
  // 20,000 pages sharing one stream of some 50 KB of words: a 4 MB file that would put a
  // gigabyte of text into the index.
  std::string line = sentence;
  for (int i = 0; i < 3; ++i) line += " " + sentence;
  const fs::path file = write(
      "flood.pdf", test::makeTextFloodPDF({}, {.glyphs = 145, .pages = 20'000, .line = line}));
  PDFText::Limits limits;
  limits.documentTextBytes = std::size_t{1} << 20;  // a bound a test reaches in seconds
  service_->setPDFLimits(limits);
  const auto indexBytes = [&] {
    std::uintmax_t bytes = 0;
    for (const char* suffix : {"", "-wal"}) {
      std::error_code error;
      const auto size = fs::file_size(layout_.databaseURL().string() + suffix, error);
      if (!error) bytes += size;
    }
    return bytes;
  };
  const std::uintmax_t before = indexBytes();

  std::vector<std::string> problems;
  const auto document =
      service_->importDocument(file, std::nullopt, std::nullopt, false, {}, {}, std::nullopt,
                               [&](const std::string& problem) { problems.push_back(problem); });
  ASSERT_TRUE(document);
  // At the bound: every page kept but the one that would have passed it.
  const std::int64_t pagesPerBound = limits.documentTextBytes / (4 * (sentence.size() + 1) * 145);
  EXPECT_GE(document->pageCount, pagesPerBound - 1);
  EXPECT_LE(document->pageCount, pagesPerBound);
  EXPECT_EQ(problems, std::vector<std::string>{fmt::format(
                          "only pages 1 to {} of 20000 were read: the text kept of one document "
                          "is at most 1 MB",
                          document->pageCount)});
  EXPECT_NE(service_->pageText(document->id, document->pageCount).find(sentence),
            std::string::npos);
  // The index holds each chunk twice (its row and the full-text table) and the full-text
  // index beside them.
  EXPECT_LE(indexBytes() - before, 4 * limits.documentTextBytes);
  RecordProperty("indexGrowthBytes", std::to_string(indexBytes() - before));
}

TEST_F(PDFTextTest, CancellingEndsTheReaderAtOnce) {
  // Neither limit would end this reading for many minutes: only the cancel can.
  PDFText::Limits limits;
  limits.timePerPage = 1h;
  limits.timeCap = 2h;
  service_->setPDFLimits(limits);
  const fs::path file = write("slow.pdf", test::makeTextFloodPDF({sentence}, slowFlood));
  std::stop_source stop;
  std::promise<void> firstPageRead;
  auto import = std::async(std::launch::async, [&] {
    service_->importDocument(file, std::nullopt, std::nullopt, false, stop.get_token(),
                             [&](std::int64_t done, std::int64_t) {
                               if (done == 1) firstPageRead.set_value();
                             });
  });
  // Whatever fails below, the import must not be left reading for minutes.
  struct StopOnExit {
    std::stop_source& stop;
    ~StopOnExit() { stop.request_stop(); }
  } stopOnExit{stop};
  ASSERT_EQ(firstPageRead.get_future().wait_for(60s), std::future_status::ready);
  stop.request_stop();
  ASSERT_EQ(import.wait_for(60s), std::future_status::ready);
  EXPECT_THROW(import.get(), Cancelled);
  EXPECT_EQ(count("documents"), 0);
}

// A reading holds up no other document: while the reader is stuck on a slow page of one PDF,
// another document is deleted and another imported, and the folder is re-indexed, each ending
// while that reading still goes on.
TEST_F(PDFTextTest, WorkOnOtherDocumentsDoesNotWaitForAReading) {
  PDFText::Limits limits;
  limits.timePerPage = 1h;
  limits.timeCap = 2h;
  service_->setPDFLimits(limits);
  test::writeFile(sources_ / "other.txt", sentence + " Another note.");
  const LibraryDocument other = service_->importDocument(sources_ / "other.txt");
  test::writeFile(sources_ / "new.txt", sentence + " A new note.");
  const fs::path file = write("slow.pdf", test::makeTextFloodPDF({sentence}, slowFlood));
  std::stop_source stop;
  std::promise<void> firstPageRead;
  auto import = std::async(std::launch::async, [&] {
    service_->importDocument(file, std::nullopt, std::nullopt, false, stop.get_token(),
                             [&](std::int64_t done, std::int64_t) {
                               if (done == 1) firstPageRead.set_value();
                             });
  });
  std::future<DocumentService::ReindexSummary> work;
  // Whatever fails below, the import must not be left reading for minutes (nor the work waiting
  // for it).
  struct StopOnExit {
    std::stop_source& stop;
    ~StopOnExit() { stop.request_stop(); }
  } stopOnExit{stop};
  ASSERT_EQ(firstPageRead.get_future().wait_for(60s), std::future_status::ready);
  work = std::async(std::launch::async, [&] {
    service_->deleteDocument(other, true);
    service_->importDocument(sources_ / "new.txt");
    // Stopped with the import, should it wait for the reading after all.
    return service_->reindexAll(stop.get_token());
  });
  ASSERT_EQ(work.wait_for(60s), std::future_status::ready) << "waited for the reading";
  EXPECT_EQ(import.wait_for(0s), std::future_status::timeout);
  // The PDF being read is its reader's to index.
  EXPECT_EQ(work.get().indexed, 0);
  EXPECT_FALSE(service_->document(other.id));
  EXPECT_EQ(count("documents"), 1);
  stop.request_stop();
  ASSERT_EQ(import.wait_for(60s), std::future_status::ready);
  EXPECT_THROW(import.get(), Cancelled);
  EXPECT_EQ(count("documents"), 1);
}

TEST_F(PDFTextTest, ReadsEveryPageOfAnOrdinaryPDF) {
  std::vector<std::vector<std::string>> pages;
  for (int i = 1; i <= 12; ++i) {
    pages.push_back({"Page " + std::to_string(i) + " back\\slash", sentence, ""});
  }
  pages[4] = {};  // a page without text
  const fs::path file = write("manual.pdf", test::makePDF(pages));
  std::vector<std::int64_t> progress;
  const PDFText::Extraction extraction = extract(
      file, PDFText::Limits{}, [&](std::int64_t done, std::int64_t) { progress.push_back(done); });
  EXPECT_EQ(extraction.pageCount, 12);
  EXPECT_TRUE(extraction.problems.empty());
  ASSERT_EQ(extraction.pages.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(extraction.pages[i].first, i + 1);
    if (i == 4) continue;
    EXPECT_NE(extraction.pages[i].second.find("Page " + std::to_string(i + 1) + " back\\slash\n"),
              std::string::npos);
  }
  EXPECT_EQ(progress, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(PDFTextFramesTest, FramesSurviveTheLineCutting) {
  using Frame = PDFTextFrames::Frame;
  const Frame frames[] = {
      {Frame::Kind::pages, 3, "", 0},
      {Frame::Kind::page, 1, "two\nlines\r\nand a \\n that is text", 0},
      {Frame::Kind::page, 2, "", 0},
      {Frame::Kind::cut, 3, "", 123456},
      {Frame::Kind::none, 3, "", 0},
      {Frame::Kind::title, 0, "A \\ title\non two lines", 0},
  };
  for (const Frame& frame : frames) {
    const std::string line = PDFTextFrames::encode(frame);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    EXPECT_EQ(PDFTextFrames::decode(line), frame) << line;
  }
  for (const char* line :
       {"", "page", "page 1", "page x text", "page -1 text", "page 1 bad\\q", "page 1 trailing\\",
        "pages", "pages 2 more", "cut 1", "none 1 2", "end 1", "title", "title bad\\q"}) {
    EXPECT_FALSE(PDFTextFrames::decode(line)) << line;
  }
  // A cut never splits a character.
  EXPECT_EQ(PDFTextFrames::cutToLimit("caf\xc3\xa9", 4), "caf");
  EXPECT_EQ(PDFTextFrames::cutToLimit("caf\xc3\xa9", 5), "caf\xc3\xa9");
  EXPECT_EQ(PDFTextFrames::cutToLimit("\xe2\x82\xac\xe2\x82\xac", 5), "\xe2\x82\xac");
}

TEST(PDFTextFramesCut, EndsBeforeTheCharacterTheLimitFallsInside) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::size_t kept;
  };
  const Case cases[] = {
      {"shorter than the limit", "caf\xC3\xA9", 9, 5},
      {"at a character's start", "caf\xC3\xA9", 3, 3},
      {"inside a two-byte character", "caf\xC3\xA9", 4, 3},
      {"after the last byte of a four-byte one", "x\xF0\x9F\x98\x80y", 5, 5},
      {"at the last byte of a four-byte one", "x\xF0\x9F\x98\x80y", 4, 1},
      {"inside the first character", "\xE2\x82\xAC", 2, 0},
      // Latin-1 text there: no character to keep whole, so the limit holds.
      {"more continuation bytes than a character has", "a\xB0\xB0\xB0\xB0\xB0", 5, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PDFTextFrames::cutToLimit(c.text, c.limit).size(), c.kept) << c.name;
}

}  // namespace
}  // namespace lh
