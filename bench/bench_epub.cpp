// What reading an EPUB costs when its chapters are stored out of reading order, beside the same
// chapters stored in reading order: two books of chapters that are 17 MiB of markup each (a few
// characters of text, so the bound on the text never stops the reading), packed by bzip2 into a
// few hundred bytes per chapter. The first holds 100 chapters in reading order, the second 200 in
// reverse order; each is read as indexing reads it (up to the bound on a document's text), and
// its time, passes over the archive, bytes inflated, outcome and the peak memory of the reading
// are printed side by side. Both pass the archive's bound on inflated bytes, so the goal is that
// the second costs no more than the first.
// Beside them, for scale, the real books scripts/fetch_test_documents.sh keeps, read the same way.
//
//   bench_epub [folder for the books]   (default: $TMPDIR or /tmp)

#include <fmt/format.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/documents/EPUB.h"
#include "core/documents/PDFText.h"
#include "core/storage/LibraryTree.h"
#include "tests/fixtures/documents/Bzip2Zip.h"
#include "tests/fixtures/documents/DocumentFixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t chapterBytes = std::size_t{17} << 20;

// Resident memory from /proc/self/status ("VmRSS", "VmHWM"), in MB.
double statusMB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// Makes the peak resident memory the present one, so the next peak is that of what follows.
void resetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

void writeBook(const fs::path& file, std::size_t chapters, bool reversed) {
  auto entries = lh::test::epubEntries(
      "Markup", std::vector<std::pair<std::string, std::string>>(chapters, {"", "x"}));
  const std::string markup = "<i></i>";
  for (std::size_t k = 3; k < entries.size(); ++k) {
    entries[k].contents = markup;
    entries[k].repeats = chapterBytes / markup.size();
  }
  if (reversed) std::reverse(entries.begin() + 3, entries.end());
  lh::test::writeBzip2Zip(file, entries);
}

struct Row {
  std::string name;
  double seconds = 0;
  lh::Archive::Tally tally;
  std::string outcome;
  double peakMB = 0;
};

Row readBook(const std::string& name, const fs::path& file) {
  Row row;
  row.name = name;
  ::malloc_trim(0);
  resetPeakMemory();
  const double before = statusMB("VmRSS");
  const auto start = Clock::now();
  try {
    const lh::EPUB book = lh::EPUB::read(lh::LibraryTree(file.parent_path()), file,
                                         {.textBytes = lh::PDFText::Limits{}.documentTextBytes}, {},
                                         lh::Archive::epubLimits, &row.tally);
    row.outcome = fmt::format("{} chapters", book.chapters.size());
  } catch (const std::exception& error) {
    row.outcome = fmt::format("refused: {}", error.what());
  }
  row.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  row.peakMB = statusMB("VmHWM") - before;
  return row;
}

void print(const Row& row) {
  fmt::print("  {:<34} {:8.2f} s  {:4} passes  {:8.1f} MB inflated  peak {:7.1f} MB  {}\n",
             row.name, row.seconds, row.tally.passes, row.tally.bytes / 1e6, row.peakMB,
             row.outcome);
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::path(tmp && *tmp ? tmp : "/tmp");
  const fs::path folder = base / fmt::format("lh-bench-epub-{}", ::getpid());
  fs::create_directories(folder);
  const fs::path inOrder = folder / "in-order.epub";
  const fs::path reversed = folder / "reversed.epub";
  writeBook(inOrder, 100, false);
  writeBook(reversed, 200, true);
  fmt::print("EPUB readings, chapters of {} MiB of markup, bzip2 (books of {} and {} KB):\n",
             chapterBytes >> 20, fs::file_size(inOrder) / 1000, fs::file_size(reversed) / 1000);
  print(readBook("100 chapters in reading order", inOrder));
  print(readBook("200 chapters in reverse order", reversed));

  const fs::path documents(LH_TEST_DOCUMENTS_DIR);
  for (const char* relative :
       {"ubuntu-packaging-guide-epub/usr/share/doc/ubuntu-packaging-guide-epub/"
        "ubuntu-packaging-guide.epub",
        "live-manual-epub/usr/share/doc/live-manual/epub/live-manual.en.epub"}) {
    const fs::path real = documents / relative;
    if (!fs::is_regular_file(real)) continue;
    const fs::path copy = folder / real.filename();
    fs::copy_file(real, copy, fs::copy_options::overwrite_existing);
    print(readBook(real.filename().string(), copy));
  }
  fs::remove_all(folder);
  return 0;
}
