// What the connection's serial queue and value layer cost over raw SQLite, on the index's
// heaviest work: 100,000 chunk rows written into a full-text table in one transaction, then
// 1,000 MATCH queries ranked by bm25. Both sides prepare, bind, step and finalize a statement
// per call, as SQLiteDatabase does; the raw side reads every column of every result row, so
// the difference is the queue, the Value/Row objects and nothing else.
//
// Prints Google Benchmark's table, then each pair's ratio (SQLiteDatabase / raw C API) for the
// fastest and the mean run.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/storage/IndexDatabase.h"
#include "core/storage/SQLiteDatabase.h"

namespace {

namespace fs = std::filesystem;
using lh::SQLiteDatabase;
using Value = SQLiteDatabase::Value;

constexpr int chunkCount = 100'000;
constexpr int queryCount = 1'000;

const std::string insertSQL =
    "INSERT INTO doc_chunks_fts(chunk_id, document_id, title, text) VALUES (?, ?, ?, ?)";
const std::string matchSQL =
    "SELECT chunk_id, document_id, title, snippet(doc_chunks_fts, 3, '[', ']', '…', 12) AS "
    "snippet, bm25(doc_chunks_fts) AS score FROM doc_chunks_fts WHERE doc_chunks_fts MATCH ? "
    "ORDER BY score LIMIT 20";

// A deterministic stream of numbers, so both sides write and ask exactly the same.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_ >> 33;
  }
  // Skewed toward small numbers, as word frequencies are.
  size_t skewed(size_t limit) {
    const double u = static_cast<double>(next() % 1'000'000) / 1'000'000.0;
    return static_cast<size_t>(u * u * u * static_cast<double>(limit));
  }

 private:
  std::uint64_t state_;
};

struct Corpus {
  struct Chunk {
    std::int64_t id;
    std::string documentId;
    std::string title;
    std::string text;  // about 900 characters, the chunker's target
  };
  std::vector<Chunk> chunks;
  std::vector<std::string> queries;  // FTS5 expressions of two quoted words
};

const Corpus& corpus() {
  static const Corpus made = [] {
    Random random(20261011);
    std::vector<std::string> words;
    for (int n = 0; n < 20'000; ++n) {
      std::string word;
      const size_t length = 3 + random.next() % 8;
      for (size_t i = 0; i < length; ++i) word += static_cast<char>('a' + random.next() % 26);
      words.push_back(word);
    }
    Corpus corpus;
    for (int n = 0; n < chunkCount; ++n) {
      std::string text;
      while (text.size() < 900) text += words[random.skewed(words.size())] + ' ';
      corpus.chunks.push_back({n + 1, fmt::format("doc-{}", n / 40),
                               fmt::format("Manual {} page {}", n / 40, n % 40), text});
    }
    for (int n = 0; n < queryCount; ++n) {
      corpus.queries.push_back(
          fmt::format("\"{}\" \"{}\"", words[random.skewed(2'000)], words[random.skewed(2'000)]));
    }
    return corpus;
  }();
  return made;
}

// A private folder for the databases of one run, removed at exit.
const fs::path& workFolder() {
  static const struct Folder {
    Folder() {
      const char* tmp = getenv("TMPDIR");
      std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "lh-bench-XXXXXX").string();
      if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
      path = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
    fs::path path;
  } folder;
  return folder.path;
}

fs::path freshFile(const std::string& name) {
  const fs::path file = workFolder() / name;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
  return file;
}

// ---- Through SQLiteDatabase

void insertThroughWrapper(SQLiteDatabase& db) {
  db.transaction([&] {
    for (const auto& chunk : corpus().chunks) {
      db.execute(insertSQL, {Value::integer(chunk.id), Value::text(chunk.documentId),
                             Value::text(chunk.title), Value::text(chunk.text)});
    }
  });
}

std::int64_t matchThroughWrapper(SQLiteDatabase& db) {
  std::int64_t found = 0;
  for (const auto& query : corpus().queries)
    found += static_cast<std::int64_t>(db.query(matchSQL, {Value::text(query)}).size());
  return found;
}

// ---- Through the raw C API, one statement prepared per call

struct RawDatabase {
  explicit RawDatabase(const fs::path& file) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK)
      throw std::runtime_error("open failed");
    sqlite3_busy_timeout(db, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA foreign_keys=ON");
  }
  ~RawDatabase() { sqlite3_close_v2(db); }

  void exec(const std::string& sql) const {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
  }

  sqlite3* db = nullptr;
};

void insertThroughRawAPI(const RawDatabase& raw) {
  raw.exec("BEGIN IMMEDIATE");
  for (const auto& chunk : corpus().chunks) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(raw.db, insertSQL.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(raw.db));
    sqlite3_bind_int64(statement, 1, chunk.id);
    sqlite3_bind_text(statement, 2, chunk.documentId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, chunk.title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 4, chunk.text.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(raw.db));
    sqlite3_finalize(statement);
  }
  raw.exec("COMMIT");
}

std::int64_t matchThroughRawAPI(const RawDatabase& raw) {
  std::int64_t found = 0;
  std::int64_t checksum = 0;
  for (const auto& query : corpus().queries) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(raw.db, matchSQL.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(raw.db));
    sqlite3_bind_text(statement, 1, query.c_str(), -1, SQLITE_TRANSIENT);
    int result = 0;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
      ++found;
      checksum += sqlite3_column_int64(statement, 0);
      for (int column = 1; column <= 3; ++column) {
        checksum += sqlite3_column_text(statement, column) != nullptr;
        checksum += sqlite3_column_bytes(statement, column);
      }
      checksum += static_cast<std::int64_t>(sqlite3_column_double(statement, 4));
    }
    if (result != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(raw.db));
    sqlite3_finalize(statement);
  }
  benchmark::DoNotOptimize(checksum);
  return found;
}

// ---- Benchmarks

// A new index file with the whole schema, made and closed the same way for both sides.
fs::path newIndex(const std::string& name) {
  const fs::path file = freshFile(name);
  const lh::IndexDatabase schema(file);
  return file;
}

void Insert100kChunks_SQLiteDatabase(benchmark::State& state) {
  corpus();
  for (auto _ : state) {
    state.PauseTiming();
    {
      SQLiteDatabase db(newIndex("wrapper-insert.sqlite").string());
      state.ResumeTiming();
      insertThroughWrapper(db);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}

void Insert100kChunks_RawCAPI(benchmark::State& state) {
  corpus();
  for (auto _ : state) {
    state.PauseTiming();
    {
      const RawDatabase raw(newIndex("raw-insert.sqlite"));
      state.ResumeTiming();
      insertThroughRawAPI(raw);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}

// One filled index shared by both query benchmarks, so they search the very same file.
const fs::path& filledIndex() {
  static const fs::path file = [] {
    const fs::path made = freshFile("filled.sqlite");
    lh::IndexDatabase index(made);
    insertThroughWrapper(*index.db());
    index.db()->execute("PRAGMA wal_checkpoint(TRUNCATE)");
    return made;
  }();
  return file;
}

void Match1000Queries_SQLiteDatabase(benchmark::State& state) {
  SQLiteDatabase db(filledIndex().string());
  std::int64_t found = 0;
  for (auto _ : state) found = matchThroughWrapper(db);
  state.counters["rows"] = static_cast<double>(found);
}

void Match1000Queries_RawCAPI(benchmark::State& state) {
  const RawDatabase raw(filledIndex());
  std::int64_t found = 0;
  for (auto _ : state) found = matchThroughRawAPI(raw);
  state.counters["rows"] = static_cast<double>(found);
}

// Repeated and interleaved at random (see main), so that a machine busy with other work
// weighs on both sides alike. The ratios compare the fastest runs, the best estimate of the
// work itself when other programs compete for the machine, and the means.
double fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

void repeated(benchmark::internal::Benchmark* benchmark, int repetitions) {
  benchmark->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(repetitions)
      ->ComputeStatistics("min", fastest);
}

BENCHMARK(Insert100kChunks_SQLiteDatabase)->Apply([](auto* b) { repeated(b, 4); });
BENCHMARK(Insert100kChunks_RawCAPI)->Apply([](auto* b) { repeated(b, 4); });
BENCHMARK(Match1000Queries_SQLiteDatabase)->Apply([](auto* b) { repeated(b, 6); });
BENCHMARK(Match1000Queries_RawCAPI)->Apply([](auto* b) { repeated(b, 6); });

// The console table, and afterwards each SQLiteDatabase run against its raw counterpart.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate &&
          (run.aggregate_name == "mean" || run.aggregate_name == "min"))
        milliseconds_[run.aggregate_name][name] = run.GetAdjustedRealTime();
      if (run.run_type == Run::RT_Iteration && run.repetitions <= 1) {
        milliseconds_["mean"][name] = run.GetAdjustedRealTime();
        milliseconds_["min"][name] = run.GetAdjustedRealTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* statistic : {"min", "mean"}) {
      const auto& times = milliseconds_[statistic];
      double wrapperTotal = 0;
      double rawTotal = 0;
      for (const char* work : {"Insert100kChunks", "Match1000Queries"}) {
        const auto wrapper = times.find(std::string(work) + "_SQLiteDatabase");
        const auto raw = times.find(std::string(work) + "_RawCAPI");
        if (wrapper == times.end() || raw == times.end()) continue;
        wrapperTotal += wrapper->second;
        rawTotal += raw->second;
        fmt::print("{} ({}): SQLiteDatabase {:.1f} ms, raw C API {:.1f} ms, ratio {:.3f}\n", work,
                   statistic, wrapper->second, raw->second, wrapper->second / raw->second);
      }
      if (rawTotal > 0) {
        fmt::print(
            "Both together ({}): SQLiteDatabase {:.1f} ms, raw C API {:.1f} ms, ratio {:.3f}\n",
            statistic, wrapperTotal, rawTotal, wrapperTotal / rawTotal);
      }
    }
  }

 private:
  // Statistic ("min", "mean") to benchmark function to milliseconds.
  std::map<std::string, std::map<std::string, double>> milliseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // Interleaving is the default here; a flag given on the command line comes later and wins.
  std::vector<char*> arguments(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave.data());
  argc = static_cast<int>(arguments.size());
  argv = arguments.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
