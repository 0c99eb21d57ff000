#pragma once
// The text of a PDF's pages, read in a child process under limits.
//
// A PDF can be made to cost without bound: a small file whose page content inflates to
// hundreds of megabytes of text operators keeps a PDF library busy for minutes and can take
// gigabytes. So the app never reads page text in its own process: the reader, lh-pdf-text, is
// run through ProcessRunner (registered with the supervisor, in a process group of its own)
// and writes each page's text as it is read (PDFTextFrames). The reader runs
//   - under a time limit that follows its progress: it has a while to open the document, then
//     each page must come within a page's allowance of the one before, and the whole document
//     never takes more than a hard cap. The page count a file claims buys it no time, so a page
//     that floods the reader is stopped after one allowance, whatever the count;
//   - under a memory limit: the reader limits its own address space (RLIMIT_AS) first thing;
//   - with a limit on the text kept of one page: longer text is cut;
//   - with a limit on the text kept of the whole document: the read stops before the page that
//     would pass it, so many pages sharing one stream of text cannot fill the index.
// When a limit stops the reader, the pages it finished are kept and a problem line says what
// was left out; when none of them gave any text, the document is refused instead. A stop
// requested through the stop token ends the reader at once (SIGTERM to its group).
//
// The reader program is found beside the app like the launcher (OwnProgram). It is handed the
// document as an open file, its standard input, never by its path: the caller opens it where it
// lies (a library's documents through LibraryTree), so what the reader reads is the file the
// caller looked at, whatever happens to the path meanwhile.
//
// Threads: `extract` blocks its caller (run it in background work) and reports progress on the
// caller's thread; any number may run at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/storage/Descriptor.h"

namespace lh::PDFText {

struct Limits {
  // Time for starting the reader and opening the document (and for reading a title).
  std::chrono::milliseconds timeToOpen = std::chrono::seconds(10);
  // The most one page may take: a page that gives nothing within it of the page before (or of
  // the document's opening) stops the read.
  std::chrono::milliseconds timePerPage = std::chrono::seconds(10);
  // The whole document's time, however steadily its pages come.
  std::chrono::milliseconds timeCap = std::chrono::minutes(10);
  // The reader's address space (RLIMIT_AS), in bytes.
  std::uint64_t memoryBytes = std::uint64_t{1} << 30;
  // The most text kept of one page, in bytes; a dense printed page holds some 10 KB.
  std::size_t pageTextBytes = std::size_t{1} << 20;
  // The most text kept of one document, in bytes. A long book stays well under it: a
  // 1,500-page reference manual holds some 5 MB of text, and a 5,000-page one some 20 MB.
  // DocumentService holds EPUBs and text files to it too.
  std::size_t documentTextBytes = std::size_t{32} << 20;
};

// Why a document's text ends early when it reached `documentTextBytes`, whatever its kind:
// "the text kept of one document is at most 32 MB".
std::string documentTextProblem(const Limits& limits);

struct Extraction {
  std::int64_t pageCount = 0;
  // (page number from 1, text as printed with line feeds) of every page that was read, in page
  // order; a page that could not be had is absent.
  std::vector<std::pair<std::int64_t, std::string>> pages{};
  // What was left out, each a sentence without the file's name and without a final full stop
  // ("the text of page 3 was cut to 1 MB"); empty when nothing was.
  std::vector<std::string> problems{};
};

// Pages read so far, of all pages.
using Progress = std::function<void(std::int64_t pagesDone, std::int64_t pageCount)>;

// Reads the text of every page of `file`, a regular file open for reading (its offset is
// shared with the reader, which does not move it); `shownAs` names it in messages. Throws
// UserFacingError "Not a readable PDF" when it does not open (damaged, locked, not a PDF), "PDF
// too demanding to read" when a limit stopped the reader before any page gave text,
// "lh-pdf-text could not be launched" when the reader is missing, and lh::Cancelled when `stop`
// was requested.
Extraction extract(const Descriptor& file, const std::filesystem::path& shownAs,
                   const Limits& limits, std::stop_token stop = {}, const Progress& progress = {});

// The title of the information dictionary of `file` (as extract takes it), read by the reader
// under the memory limit and the time to open; none when it has none, does not open, or the
// reader failed, stopped or could not be launched (reading the text reports those).
std::optional<std::string> title(const Descriptor& file, const Limits& limits,
                                 std::stop_token stop = {});

// The reader program, or none when it is not where OwnProgram looks.
std::optional<std::filesystem::path> readerPath();

}  // namespace lh::PDFText
