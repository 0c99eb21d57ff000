// What documents cost, each figure beside its peer:
// 1. the text of real PDFs through the indexer's extraction and clean-up (the lh-pdf-text reader
//    program under its limits, and DocumentService::cleanPDFText) against pdftotext on the same
//    files, alternated, three rounds (goal: within 1.2x); beside them the same extraction with
//    poppler in this process, as the indexer read PDFs before it used the reader program;
// 2. import throughput (pages/s, MB/s: hashing, copying, extraction, chunking, classifying and
//    the transaction) next to extraction alone (goal: at most 2x);
// 3. search p50/p95 over 100,000 chunks through DocumentRetriever against the same SQL on the
//    raw SQLite C API (goal: p95 at most 2 ms above it);
// 4. the two huge files: a 3,110-page PDF (gnuplot's manual ten times over, joined by qpdf) and
//    a 200 MB text file, each imported with its time and the process's peak memory beside the
//    file's size;
// 5. what the reader program's start costs each document: the pages of gnuplot's manual split
//    into one-page PDFs (qpdf), each read through the reader program and in this process.
//
// The PDFs are the Debian manuals scripts/fetch_test_documents.sh keeps under
// build/test-documents. Usage: bench_documents [DOCUMENTS_FOLDER]

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/assistant/DocumentRetriever.h"
#include "core/documents/DocumentService.h"
#include "core/documents/PDFFile.h"
#include "core/documents/PDFText.h"
#include "core/storage/FTSQuery.h"
#include "core/storage/IndexDatabase.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lh::SQLiteDatabase;
using Value = SQLiteDatabase::Value;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<fs::path> benchPDFs(const fs::path& root) {
  std::vector<fs::path> files;
  for (const char* relative :
       {"gnuplot-doc/usr/share/doc/gnuplot/gnuplot.pdf",
        "libtasn1-doc/usr/share/doc/libtasn1-doc/libtasn1.pdf",
        "shared-mime-info/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
        "ghostscript-doc/usr/share/doc/ghostscript/GS9_Color_Management.pdf"}) {
    if (fs::is_regular_file(root / relative)) files.push_back(root / relative);
  }
  return files;
}

// Pages and characters of the indexer's extraction of one file.
std::pair<std::int64_t, std::int64_t> extract(const fs::path& file) {
  const lh::Descriptor opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  const auto pdf = lh::PDFText::extract(opened, file, lh::PDFText::Limits{});
  std::int64_t characters = 0;
  for (const auto& [page, text] : pdf.pages) {
    characters += static_cast<std::int64_t>(lh::DocumentService::cleanPDFText(text).size());
  }
  return {pdf.pageCount, characters};
}

// The same with poppler in this process.
std::pair<std::int64_t, std::int64_t> extractInProcess(const fs::path& file) {
  const auto pdf = lh::PDFFile::open(file);
  if (!pdf) return {0, 0};
  std::int64_t characters = 0;
  for (int i = 0; i < pdf->pageCount(); ++i) {
    if (auto text = pdf->pageText(i)) characters += lh::DocumentService::cleanPDFText(*text).size();
  }
  return {pdf->pageCount(), characters};
}

void pdftotext(const fs::path& file) {
  const std::string command = "pdftotext -q '" + file.string() + "' - > /dev/null";
  if (std::system(command.c_str()) != 0)
    fmt::print(stderr, "pdftotext failed on {}\n", file.string());
}

// Keeps the compiler from dropping reads whose result nothing uses.
// The process's peak resident memory so far, in MB.
double peakMemoryMB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void importHuge(lh::DocumentService& service, const fs::path& file) {
  const double before = peakMemoryMB();
  const auto start = Clock::now();
  const auto document = service.importDocument(file);
  fmt::print("   {:<22} {:7.1f} MB  {:5} pages  {:7.2f} s  peak memory {:7.1f} MB (was {:.1f})\n",
             file.filename().string(), fs::file_size(file) / 1e6, document.pageCount,
             secondsSince(start), peakMemoryMB(), before);
}

void benchmarkSink(std::size_t value) {
  static volatile std::size_t sink = 0;
  sink = sink + value;
}

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> list;
    for (const char* word :
         {"water",   "boil",     "filter", "bleach",   "radio",   "antenna", "battery", "solar",
          "wound",   "bleeding", "splint", "fracture", "shelter", "tarp",    "stove",   "map",
          "compass", "garden",   "seed",   "soil",     "latrine", "hygiene", "storm",   "flood",
          "knot",    "fire",     "engine", "repair",   "canning", "ration"}) {
      list.emplace_back(word);
    }
    for (int i = 0; i < 5000; ++i) list.push_back(fmt::format("term{}", i));
    return list;
  }();
  return words;
}

std::uint64_t nextRandom(std::uint64_t& state) {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return state >> 33;
}

void fillChunks(SQLiteDatabase& db, int chunkCount) {
  std::uint64_t random = 7;
  const auto& words = vocabulary();
  db.transaction([&] {
    for (int document = 0; document < 100; ++document) {
      db.executeOnQueue(
          "INSERT INTO documents(id, file_name, title, page_count, size_bytes, added_at, kind, "
          "subject, sha256) VALUES (?, ?, ?, 100, 1000, 0, 'pdf', 'general', 'x')",
          {Value::text(fmt::format("{:016}", document)),
           Value::text(fmt::format("d{}.pdf", document)),
           Value::text(fmt::format("Manual {}", document))});
    }
    for (int chunk = 0; chunk < chunkCount; ++chunk) {
      // Filler words skewed toward the frequent ones, as in prose; each of the 30 topic words
      // that questions ask for turns up in about one chunk in a hundred.
      std::string text;
      for (int word = 0; word < 140; ++word) {
        const std::uint64_t a = nextRandom(random) % (words.size() - 30);
        const std::uint64_t b = nextRandom(random) % (words.size() - 30);
        text += words[30 + std::min(a, b)] + ' ';
      }
      if (nextRandom(random) % 100 < 30) text += words[nextRandom(random) % 30];
      const std::string document = fmt::format("{:016}", chunk % 100);
      db.executeOnQueue("INSERT INTO doc_chunks(document_id, page, ord, text) VALUES (?, ?, ?, ?)",
                        {Value::text(document), Value::integer(chunk / 100 + 1),
                         Value::integer(chunk / 100), Value::text(text)});
      db.executeOnQueue(
          "INSERT INTO doc_chunks_fts(chunk_id, document_id, title, text) VALUES (?, ?, ?, ?)",
          {Value::integer(db.lastInsertRowIDOnQueue()), Value::text(document),
           Value::text("Manual"), Value::text(text)});
    }
  });
}

const char* searchSQL =
    "SELECT c.document_id AS document_id, c.page AS page, c.text AS chunk_text, "
    "snippet(doc_chunks_fts, 3, '«', '»', '…', 24) AS snip, "
    "bm25(doc_chunks_fts, 0, 0, 3.0, 1.0) AS score\n"
    "FROM doc_chunks_fts f JOIN doc_chunks c ON c.id = f.chunk_id WHERE doc_chunks_fts MATCH ? "
    "ORDER BY score LIMIT ?";

double rawSearch(sqlite3* db, const std::string& expression, int limit) {
  const auto start = Clock::now();
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, searchSQL, -1, &statement, nullptr);
  sqlite3_bind_text(statement, 1, expression.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(statement, 2, 3 * limit);
  std::size_t bytes = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int column = 0; column < 5; ++column) bytes += sqlite3_column_bytes(statement, column);
  }
  sqlite3_finalize(statement);
  benchmarkSink(bytes);
  return secondsSince(start) * 1000;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path(LH_TEST_DOCUMENTS_DIR);
  const auto files = benchPDFs(root);
  if (files.empty()) {
    fmt::print(stderr, "no PDFs in {}: run scripts/fetch_test_documents.sh\n", root.string());
    return 1;
  }
  std::int64_t pages = 0;
  std::int64_t bytes = 0;
  for (const auto& file : files) {
    pages += extract(file).first;
    bytes += static_cast<std::int64_t>(fs::file_size(file));
  }
  fmt::print("documents: {} PDFs, {} pages, {:.1f} MB\n", files.size(), pages, bytes / 1e6);

  // 1. Extraction against pdftotext, alternated.
  double ours = 0;
  double inProcess = 0;
  double theirs = 0;
  for (int round = 0; round < 3; ++round) {
    for (const auto& file : files) {
      auto start = Clock::now();
      extract(file);
      ours += secondsSince(start);
      start = Clock::now();
      extractInProcess(file);
      inProcess += secondsSince(start);
      start = Clock::now();
      pdftotext(file);
      theirs += secondsSince(start);
    }
  }
  fmt::print(
      "1. extraction and clean-up  {:8.3f} s   pdftotext {:8.3f} s   ratio {:.2f} (goal <= 1.20)"
      "   in this process {:8.3f} s\n",
      ours / 3, theirs / 3, ours / theirs, inProcess / 3);

  // 2. Import throughput next to extraction alone.
  const fs::path scratch =
      fs::temp_directory_path() / fmt::format("lh-bench-documents-{}", ::getpid());
  fs::remove_all(scratch);
  {
    const lh::LibraryLayout layout(scratch / "library");
    layout.createIfNeeded();
    auto database = std::make_shared<lh::IndexDatabase>(layout.databaseURL());
    lh::DocumentService service(layout, database);
    const auto start = Clock::now();
    for (const auto& file : files) service.importDocument(file);
    const double seconds = secondsSince(start);
    const double extraction = ours / 3;
    fmt::print(
        "2. import {:8.1f} pages/s {:6.1f} MB/s   extraction alone {:8.1f} pages/s {:6.1f} MB/s   "
        "ratio {:.2f} (goal <= 2.00)\n",
        pages / seconds, bytes / 1e6 / seconds, pages / extraction, bytes / 1e6 / extraction,
        seconds / extraction);
  }

  // 3. Search over 100,000 chunks.
  {
    const lh::LibraryLayout layout(scratch / "search");
    layout.createIfNeeded();
    auto database = std::make_shared<lh::IndexDatabase>(layout.databaseURL());
    fillChunks(*database->db(), 100'000);
    auto service = std::make_shared<lh::DocumentService>(layout, database);
    const lh::DocumentRetriever retriever("documents", service);
    sqlite3* raw = nullptr;
    sqlite3_open_v2(layout.databaseURL().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::uint64_t random = 11;
    const auto& words = vocabulary();
    std::vector<double> retrieverTimes;
    std::vector<double> rawTimes;
    for (int query = 0; query < 300; ++query) {
      std::string question;
      for (int word = 0; word < 3; ++word) {
        question += words[nextRandom(random) % 30] + ' ';
      }
      auto start = Clock::now();
      retriever.search(question, 6, {});
      retrieverTimes.push_back(secondsSince(start) * 1000);
      const auto expression = lh::FTSQuery::match(question, false, true);
      rawTimes.push_back(rawSearch(raw, *expression, 6));
    }
    sqlite3_close(raw);
    fmt::print(
        "3. search p50 {:6.2f} ms p95 {:6.2f} ms   raw SQLite p50 {:6.2f} ms p95 {:6.2f} ms   p95 "
        "difference {:+.2f} ms (goal <= 2)\n",
        percentile(retrieverTimes, 0.5), percentile(retrieverTimes, 0.95),
        percentile(rawTimes, 0.5), percentile(rawTimes, 0.95),
        percentile(retrieverTimes, 0.95) - percentile(rawTimes, 0.95));
  }
  // 4. Huge files.
  {
    const lh::LibraryLayout layout(scratch / "huge");
    layout.createIfNeeded();
    auto database = std::make_shared<lh::IndexDatabase>(layout.databaseURL());
    lh::DocumentService service(layout, database);
    fmt::print("4. huge files\n");
    const fs::path gnuplot = root / "gnuplot-doc/usr/share/doc/gnuplot/gnuplot.pdf";
    const fs::path joined = scratch / "gnuplot-ten-times.pdf";
    std::string command = "qpdf --empty --pages";
    for (int copy = 0; copy < 10; ++copy) command += " '" + gnuplot.string() + "'";
    command += " -- '" + joined.string() + "'";
    if (fs::is_regular_file(gnuplot) && std::system(command.c_str()) == 0) {
      importHuge(service, joined);
    } else {
      fmt::print(stderr, "   qpdf could not join gnuplot.pdf: no 3,110-page PDF\n");
    }
    const fs::path text = scratch / "two-hundred-megabytes.txt";
    {
      std::ofstream out(text, std::ios::binary);
      const auto& words = vocabulary();
      std::uint64_t random = 5;
      std::string line;
      for (std::int64_t written = 0; written < 200'000'000;) {
        line.clear();
        for (int word = 0; word < 12; ++word)
          line += words[nextRandom(random) % words.size()] + ' ';
        line += ".\n";
        out << line;
        written += static_cast<std::int64_t>(line.size());
      }
    }
    importHuge(service, text);
  }
  // 5. The reader program's start, per document.
  {
    const fs::path gnuplot = root / "gnuplot-doc/usr/share/doc/gnuplot/gnuplot.pdf";
    const fs::path split = scratch / "split";
    fs::create_directories(split);
    const std::string command =
        "qpdf --split-pages '" + gnuplot.string() + "' '" + (split / "page-%d.pdf").string() + "'";
    std::vector<fs::path> pieces;
    if (fs::is_regular_file(gnuplot) && std::system(command.c_str()) == 0) {
      for (const auto& entry : fs::directory_iterator(split)) pieces.push_back(entry.path());
    }
    if (pieces.empty()) {
      fmt::print(stderr, "5. qpdf could not split gnuplot.pdf\n");
    } else {
      double throughReader = 0;
      double inThisProcess = 0;
      for (const auto& piece : pieces) {
        auto start = Clock::now();
        extract(piece);
        throughReader += secondsSince(start);
        start = Clock::now();
        extractInProcess(piece);
        inThisProcess += secondsSince(start);
      }
      const double count = static_cast<double>(pieces.size());
      fmt::print(
          "5. {} one-page PDFs: through the reader {:6.2f} ms each   in this process {:6.2f} ms "
          "each   difference {:+.2f} ms per document\n",
          pieces.size(), throughReader / count * 1000, inThisProcess / count * 1000,
          (throughReader - inThisProcess) / count * 1000);
    }
  }
  fs::remove_all(scratch);
  return 0;
}
