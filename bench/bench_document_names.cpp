// What finding a free stored name costs an import into a crowded documents folder, beside the
// same import into an empty one: the folder holds report.txt and report-2.txt up to
// report-N.txt (N = 3,000 and 6,000, each of other content), and one more report.txt is
// imported, which must take the name report-(N+1).txt. Three imports each, the best and the
// worst printed. The documents lock is held while the name is found, so this is also how long
// a delete or another import waits for it.
//
// Usage: bench_document_names

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/documents/DocumentService.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void writeFile(const fs::path& file, const std::string& contents) {
  std::ofstream(file, std::ios::binary) << contents;
}

// Seconds one import of `source` into a library whose documents folder holds `crowd` reports
// takes; the library is made afresh in `scratch`.
double importSeconds(const fs::path& scratch, const fs::path& source, int crowd) {
  fs::remove_all(scratch);
  const lh::LibraryLayout layout(scratch / "library");
  layout.createIfNeeded();
  for (int n = 1; n <= crowd; ++n) {
    const std::string name = n == 1 ? "report.txt" : fmt::format("report-{}.txt", n);
    writeFile(layout.documentsFolder() / name, fmt::format("Stored report number {}.\n", n));
  }
  auto database = std::make_shared<lh::IndexDatabase>(layout.databaseURL());
  lh::DocumentService documents(layout, database);
  const auto start = Clock::now();
  const auto imported = documents.importDocument(source, std::nullopt, std::nullopt, true);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string expected = crowd == 0 ? "report.txt" : fmt::format("report-{}.txt", crowd + 1);
  if (!imported || imported->fileName != expected) {
    fmt::print(stderr, "imported as {}, not {}\n", imported ? imported->fileName : "nothing",
               expected);
  }
  return seconds;
}

}  // namespace

int main() {
  const fs::path scratch =
      fs::temp_directory_path() / fmt::format("lh-bench-document-names-{}", ::getpid());
  const fs::path source = fs::path(scratch.string() + "-source") / "report.txt";
  fs::create_directories(source.parent_path());
  writeFile(source, "A new report on the water supply, imported into a crowded folder.\n");

  fmt::print("import of report.txt   best of 3   worst of 3\n");
  for (const int crowd : {0, 3000, 6000}) {
    double best = 1e9;
    double worst = 0;
    for (int round = 0; round < 3; ++round) {
      const double seconds = importSeconds(scratch, source, crowd);
      best = std::min(best, seconds);
      worst = std::max(worst, seconds);
    }
    fmt::print("{:>5} reports beside  {:8.3f} s  {:8.3f} s\n", crowd, best, worst);
  }
  fs::remove_all(scratch);
  fs::remove_all(source.parent_path());
  return 0;
}
