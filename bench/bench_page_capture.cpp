// Saving web pages and searching them, each beside its peer:
// 1. capturing real pages (the ghostscript manual's Use.html with its requisites, chapters of
//    the Debian administrator's handbook) served by nginx, through PageService::capture, against
//    wget --page-requisites --convert-links of the same pages, run alternately;
// 2. saved-page search through PageRetriever over 100,000 passages, against the same SQL (the
//    full-text query and the page look-ups) on the raw SQLite C API, p50 and p95 of 1,000
//    questions; and one re-save of a page at that size, with the page's full-text rows deleted
//    by row id as the store does, beside a delete that matches on page_id.
//
// Needs the real-site fixtures (scripts/setup.sh) and nginx-light. Prints one table per part.

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/assistant/PageRetriever.h"
#include "core/pages/PageService.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"
#include "tests/fixtures/NginxServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Value = lh::SQLiteDatabase::Value;

// The steady clock is not moved by changes to the system time, so an interval cannot come out
// negative. This is elapsed time, not processor time, so the wait for wget's child process counts
// in full. If work throws, the exception passes through and no time is returned.
double millisecondsOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's order stays as it was. The position is cut down to a whole
// index, without interpolation: 0.5 of 5 times gives index 2, the true median, and 0.95 of 1,000
// gives 949.05, so index 949. The list must hold at least one value, because size() - 1 is
// unsigned.
double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// The process id keeps two runs at the same time apart, and the removal clears what an earlier
// process with the same id may have left. The caller deletes the folder when it is done.
fs::path temporaryFolder(const char* name) {
  const fs::path folder = fs::temp_directory_path() / fmt::format("lh-bench-{}-{}", name, ::getpid());
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void capturePages(const fs::path& siteRoot) {
  const lh::test::NginxServer server(siteRoot);
  const std::vector<std::string> pages = {
      "/doc/ghostscript/html/Use.html",
      "/doc/debian-handbook/html/en-US/sect.apt-get.html",
      "/doc/debian-handbook/html/en-US/apt.html",
      "/doc/debian-handbook/html/en-US/basic-configuration.html",
  };
  const fs::path work = temporaryFolder("capture");
  const lh::LibraryLayout layout(work / "library");
  layout.createIfNeeded();
  const lh::PageService service(layout, std::make_shared<lh::IndexDatabase>(layout.databaseURL()),
                                lh::PageArchiver());
  constexpr int rounds = 5;
  fmt::print("Capturing {} real pages from nginx, {} rounds, alternated (median ms)\n",
             pages.size(), rounds);
  fmt::print("{:<56} {:>10} {:>10} {:>7} {:>8}\n", "page", "capture", "wget", "ratio", "assets");
  double captureTotal = 0;
  double wgetTotal = 0;
  for (const std::string& page : pages) {
    std::vector<double> captures;
    std::vector<double> wgets;
    std::int64_t assets = 0;
    // Both tools run once in each round, so a slow spell of the machine falls on both and not on
    // one side's whole series.
    for (int round = 0; round < rounds; ++round) {
      captures.push_back(millisecondsOf([&] {
        service.capture(server.url(page));
      }));
      // A fresh folder for each round, removed after the timing, so wget never finds files from
      // the round before.
      const fs::path target = work / fmt::format("wget-{}", round);
      const std::string command = fmt::format(
          "wget -q --page-requisites --convert-links -P '{}' '{}' >/dev/null 2>&1",
          target.string(), server.url(page));
      wgets.push_back(millisecondsOf([&] {
        // std::system gives -1 when no child process could be run. wget's own exit status does not
        // stop the benchmark: it is 8 when the server answers one request with an error, and such
        // a page is still timed.
        if (std::system(command.c_str()) == -1) throw std::runtime_error("wget did not run");
      }));
      fs::remove_all(target);
    }
    // One more capture, outside the timings and straight through the archiver, just to learn the
    // number of assets for the table.
    assets = lh::PageArchiver().capture(server.url(page)).assetCount;
    const double capture = percentile(captures, 0.5);
    const double wget = percentile(wgets, 0.5);
    captureTotal += capture;
    wgetTotal += wget;
    fmt::print("{:<56} {:>10.1f} {:>10.1f} {:>6.2f}x {:>8}\n", page, capture, wget,
               capture / wget, assets);
  }
  // The totals are sums of the pages' medians, so slow pages weigh more than in a mean of the
  // ratios. Pages at 30 against 20 ms and 100 against 100 ms would give 130 / 120 = 1.08, not
  // 1.25.
  fmt::print("{:<56} {:>10.1f} {:>10.1f} {:>6.2f}x   (goal: at most 1.50x)\n\n", "all pages",
             captureTotal, wgetTotal, captureTotal / wgetTotal);
  fs::remove_all(work);
}

// A deterministic word stream, so both sides search for the same things.
struct Words {
  std::uint64_t state = 12345;
  std::vector<std::string> vocabulary;
  Words() {
    // The number at the end makes each of the 5,000 words different, for example w3x100 for i =
    // 100. Letters and digits alone mean a word can stand between quotes in a MATCH expression
    // without escaping.
    for (int i = 0; i < 5000; ++i) vocabulary.push_back(fmt::format("w{}x{}", i % 97, i));
  }
  // A linear congruential generator, whose unsigned product wraps by design. The shift drops the
  // low bits, which repeat soonest. Squaring u favours the front of the vocabulary: u = 0.5 gives
  // index 1250, so half the draws come from the first quarter, and some words are common and
  // others rare. As u stays below 1, the index ends at 4999.
  const std::string& next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double u = static_cast<double>((state >> 33) % 1'000'000) / 1'000'000.0;
    return vocabulary[static_cast<std::size_t>(u * u * static_cast<double>(vocabulary.size()))];
  }
};

constexpr int pageCount = 1000;
constexpr int chunksPerPage = 100;

// Writes the rows directly, without page files, in one transaction, which spares a commit for each
// of the 200,000 passage inserts.
void fillIndex(lh::SQLiteDatabase& db, Words& words) {
  db.transaction([&] {
    std::int64_t chunk = 0;
    for (int page = 0; page < pageCount; ++page) {
      const std::string id = fmt::format("{:016x}", page);
      db.executeOnQueue(
          "INSERT INTO pages(id, url, title, file_name, captured_at, size_bytes, text_length, "
          "excerpt) VALUES (?, ?, ?, ?, 0, 0, 0, '')",
          {Value::text(id), Value::text("https://example.org/" + id),
           Value::text(words.next() + " " + words.next()), Value::text(id + ".html")});
      for (int ord = 0; ord < chunksPerPage; ++ord) {
        std::string text;
        for (int w = 0; w < 120; ++w) text += words.next() + ' ';
        // Counts on across pages, and the same number becomes the passage's id and its full-text
        // row id. That tie is what lets full-text rows be found by row id.
        ++chunk;
        db.executeOnQueue("INSERT INTO page_chunks(id, page_id, ord, text) VALUES (?, ?, ?, ?)",
                          {Value::integer(chunk), Value::text(id), Value::integer(ord),
                           Value::text(text)});
        db.executeOnQueue(
            "INSERT INTO page_chunks_fts(rowid, chunk_id, page_id, title, text) VALUES (?, ?, ?, "
            "'', ?)",
            {Value::integer(chunk), Value::integer(chunk), Value::text(id), Value::text(text)});
      }
    }
  });
}

// The store's search, written on the C API: the full-text query, then each new page's row.
void rawSearch(sqlite3* db, const std::string& match, int limit) {
  sqlite3_stmt* query = nullptr;
  // bm25 gives lower scores to better matches, so ascending order puts the best first. The weights
  // follow the columns: none for the two ids, 3 for the title, 1 for the text. The snippet's
  // column 3 is the text, counted from zero. Keep this in step with the store's query, or the two
  // sides no longer do the same work.
  sqlite3_prepare_v2(db,
                     "SELECT f.page_id AS page_id, f.text AS chunk_text, snippet(page_chunks_fts, "
                     "3, '«', '»', '…', 24) AS snip, bm25(page_chunks_fts, 0, 0, 3.0, 1.0) AS "
                     "score\nFROM page_chunks_fts f WHERE page_chunks_fts MATCH ? ORDER BY score "
                     "LIMIT ?",
                     -1, &query, nullptr);
  sqlite3_bind_text(query, 1, match.c_str(), -1, SQLITE_TRANSIENT);
  // Asks for more rows than pages wanted, since several passages can belong to one page: 18 rows
  // for a limit of 6. If few pages fill those rows, fewer than 6 are taken.
  sqlite3_bind_int(query, 2, 3 * limit);
  std::vector<std::string> taken;
  while (sqlite3_step(query) == SQLITE_ROW && static_cast<int>(taken.size()) < limit) {
    const std::string id(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
    // Rows come best first, so a page is taken at its best passage and its later ones are passed
    // over.
    if (std::find(taken.begin(), taken.end(), id) != taken.end()) continue;
    sqlite3_stmt* page = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM pages WHERE id = ?", -1, &page, nullptr);
    sqlite3_bind_text(page, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(page) == SQLITE_ROW) {
      for (int column = 0; column < sqlite3_column_count(page); ++column)
        (void)sqlite3_column_value(page, column);
      taken.push_back(id);
    }
    sqlite3_finalize(page);
  }
  sqlite3_finalize(query);
}

void searchPages() {
  const fs::path work = temporaryFolder("search");
  const lh::LibraryLayout layout(work / "library");
  layout.createIfNeeded();
  auto index = std::make_shared<lh::IndexDatabase>(layout.databaseURL());
  // One stream feeds the index, then the questions, then the re-saved page. Drawing words in
  // another order or number changes all the data after that point.
  Words words;
  const double fillTime = millisecondsOf([&] { fillIndex(*index->db(), words); });
  auto service = std::make_shared<lh::PageService>(layout, index, lh::PageArchiver());
  const lh::PageRetriever retriever("pages", service);
  sqlite3* raw = nullptr;
  // A second, read-only connection to the same file, opened after the fill has been committed. It
  // is closed before the re-save writes.
  sqlite3_open_v2(layout.databaseURL().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);

  constexpr int questions = 1000;
  constexpr int limit = 6;
  std::vector<double> retrieverTimes;
  std::vector<double> rawTimes;
  for (int i = 0; i < questions; ++i) {
    const std::string first = words.next();
    const std::string second = words.next();
    const std::string question = "how " + first + " " + second;
    // Leaves out "how", which no generated passage contains. Either word is enough for a match, as
    // the two are joined by OR.
    const std::string match = "\"" + first + "\" OR \"" + second + "\"";
    retrieverTimes.push_back(millisecondsOf([&] { retriever.search(question, limit, {}); }));
    rawTimes.push_back(millisecondsOf([&] { rawSearch(raw, match, limit); }));
  }
  sqlite3_close(raw);
  fmt::print("Saved-page search over {} passages ({} pages; index filled in {:.0f} ms), {} "
             "questions, limit {}\n",
             pageCount * chunksPerPage, pageCount, fillTime, questions, limit);
  fmt::print("{:<28} {:>10} {:>10}\n", "", "p50 ms", "p95 ms");
  fmt::print("{:<28} {:>10.3f} {:>10.3f}\n", "PageRetriever", percentile(retrieverTimes, 0.5),
             percentile(retrieverTimes, 0.95));
  fmt::print("{:<28} {:>10.3f} {:>10.3f}\n", "same SQL, SQLite C API", percentile(rawTimes, 0.5),
             percentile(rawTimes, 0.95));
  // Subtracts one side's percentile from the other's. It is not the percentile of the differences
  // question by question.
  fmt::print("{:<28} {:>10.3f} {:>10.3f}   (goal: p95 at most 2 ms above)\n\n", "difference",
             percentile(retrieverTimes, 0.5) - percentile(rawTimes, 0.5),
             percentile(retrieverTimes, 0.95) - percentile(rawTimes, 0.95));

  // One re-save: a page file of about a hundred passages imported over an existing page.
  std::string html = "<title>Re-saved</title>";
  for (int p = 0; p < chunksPerPage; ++p) {
    html += "<p>";
    for (int w = 0; w < 140; ++w) html += words.next() + ' ';
    html += "</p>";
  }
  const std::string address = "https://example.org/re-saved";
  const fs::path file = layout.pagesFolder() / (lh::PageService::pageID(address) + ".html");
  std::ofstream(file) << html;
  // This untimed import creates the page, so that the timed one below has an existing page to
  // replace.
  service->importHTMLFile(file, address, std::nullopt, std::chrono::system_clock::now());
  const double resave = millisecondsOf(
      [&] { service->importHTMLFile(file, address, std::nullopt, std::chrono::system_clock::now()); });
  const std::string id = lh::PageService::pageID(address);
  // An equality on page_id cannot use the full-text index, so SQLite goes through the whole table
  // to find the page's rows. This comes last because it leaves the page without its full-text
  // rows.
  const double scan = millisecondsOf([&] {
    index->db()->execute("DELETE FROM page_chunks_fts WHERE page_id = ?", {Value::text(id)});
  });
  fmt::print("Re-saving one page at {} passages: {:.1f} ms (full-text rows deleted by row id); "
             "a delete matching page_id alone takes {:.1f} ms\n",
             pageCount * chunksPerPage, resave, scan);
  fs::remove_all(work);
}

}  // namespace

int main() {
  const fs::path tree = fs::path(LH_SITE_FIXTURES_DIR) / "tree" / "usr" / "share";
  try {
    // Without the fixtures or nginx only the capture part is left out, with a message. The search
    // part needs neither and still runs, and the exit status stays 0.
    if (!fs::exists(tree)) {
      fmt::print("The real-site fixtures are missing: run scripts/setup.sh\n\n");
    } else if (!lh::test::NginxServer::isInstalled()) {
      fmt::print("nginx is missing: install nginx-light (scripts/setup.sh does)\n\n");
    } else {
      capturePages(tree);
    }
    searchPages();
  } catch (const std::exception& error) {
    fmt::print(stderr, "bench_page_capture: {}\n", error.what());
    return 1;
  }
  return 0;
}
