// What the reference-book engine adds to a search: 200 different searches, each naming its
// books, run through KiwixServeService::search against the real kiwix-serve, and the same 200
// search addresses fetched with libcurl directly. The two alternate, request by request, so
// both see the same server and machine state. Prints p50 and p95 of each and of the
// difference; the goal is less than 1 ms added at p95.
//
// Both paths open a new connection per request, as LocalHTTP does: kiwix-serve answers every
// request with "Connection: close", so no connection could be reused anyway.
//
// Usage: bench_kiwix_search [ZIM_FOLDER]   (default: the test books the build makes)

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/KiwixBench.h"
#include "core/reference/KiwixServeService.h"
#include "core/reference/PercentEncoding.h"

namespace {

namespace fs = std::filesystem;
using lh::bench::Clock;
using lh::bench::microseconds;
using lh::bench::percentile;
using lh::bench::unusedPort;

constexpr int searches = 200;
constexpr int limit = 10;

struct Search {
  std::string query;
  std::vector<std::string> books;
};

// 200 distinct searches over words of the test books: each word alone and as a prefix
// ("wat*"), each naming one or both books.
std::vector<Search> makeSearches() {
  const std::vector<std::string> words = {
      "water",  "burn",     "bleeding",   "pressure", "shock",    "cold",    "boil",
      "fire",   "bread",    "coffee",     "wound",    "skin",     "blanket", "warm",
      "drink",  "cloth",    "help",       "minutes",  "person",   "heat",    "oxygen",
      "rain",   "sea",      "yeast",      "flour",    "mushroom", "poison",  "choking",
      "cough",  "dressing", "tourniquet", "clothing", "shelter",  "fungus",  "cycle",
      "clouds", "oil",      "blisters",   "germs",    "food"};
  const std::vector<std::vector<std::string>> bookSets = {
      {"fieldguide"}, {"encyclopedia"}, {"fieldguide", "encyclopedia"}};
  std::vector<Search> result;
  for (std::size_t i = 0; result.size() < searches; ++i) {
    const auto& word = words[i % words.size()];
    const bool prefix = i >= 3 * words.size();
    const std::string query = prefix ? word.substr(0, 4) + "*" : word;
    result.push_back({query, bookSets[(i / words.size()) % bookSets.size()]});
  }
  return result;
}

// The address the engine asks for the search.
std::string searchURL(const std::string& base, const Search& search) {
  std::string url = base + "search?pattern=" + lh::PercentEncoding::queryComponent(search.query) +
                    "&pageLength=" + std::to_string(limit) + "&format=xml";
  for (const auto& book : search.books) {
    url += "&books.name=" + lh::PercentEncoding::queryComponent(book);
  }
  return url;
}

size_t keepBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// One GET with libcurl and nothing else; returns the status.
long rawGet(const std::string& url) {
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path zims = argc > 1 ? fs::path(argv[1]) : fs::path(LH_TEST_ZIMS_DIR);
  const fs::path scratch =
      fs::temp_directory_path() / ("lh-bench-kiwix-" + std::to_string(::getpid()));
  try {
    lh::bench::findKiwixServe(scratch / "bin");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    lh::KiwixServeService engine(unusedPort());
    engine.start({zims / "fieldguide.zim", zims / "encyclopedia.zim"});
    if (!engine.isRunning())
      throw std::runtime_error("kiwix-serve did not start on " + zims.string());

    const auto all = makeSearches();
    std::vector<double> viaEngine, viaCurl, added;
    std::size_t hits = 0;
    constexpr int rounds = 6;  // the first warms the server's caches and is not counted
    for (int round = 0; round < rounds; ++round) {
      if (round == 1) {
        viaEngine.clear();
        viaCurl.clear();
        added.clear();
        hits = 0;
      }
      for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& search = all[i];
        const auto url = searchURL(engine.baseURL(), search);
        // Alternate which goes first, so neither always meets a server just woken up.
        double engineTime = 0, curlTime = 0;
        for (int turn = 0; turn < 2; ++turn) {
          const auto start = Clock::now();
          if ((turn == 0) == (i % 2 == 0)) {
            hits += engine.search(search.query, search.books, limit).size();
            engineTime = microseconds(Clock::now() - start);
          } else {
            if (rawGet(url) != 200) throw std::runtime_error("search failed: " + url);
            curlTime = microseconds(Clock::now() - start);
          }
        }
        viaEngine.push_back(engineTime);
        viaCurl.push_back(curlTime);
        added.push_back(engineTime - curlTime);
      }
    }
    engine.stop();

    std::printf(
        "%d searches naming their books, %zu hits each round, %d rounds, kiwix-serve over %s\n",
        searches, hits / (rounds - 1), rounds - 1, zims.c_str());
    std::printf("%-28s %10s %10s\n", "", "p50 (ms)", "p95 (ms)");
    std::printf("%-28s %10.3f %10.3f\n", "engine search", percentile(viaEngine, 0.5) / 1000,
                percentile(viaEngine, 0.95) / 1000);
    std::printf("%-28s %10.3f %10.3f\n", "libcurl GET, same address",
                percentile(viaCurl, 0.5) / 1000, percentile(viaCurl, 0.95) / 1000);
    std::printf("%-28s %10.3f\n", "added, median of pairs", percentile(added, 0.5) / 1000);
    std::printf("goal: added < 1 ms at p95 (p95 engine - p95 libcurl = %.3f ms)\n",
                (percentile(viaEngine, 0.95) - percentile(viaCurl, 0.95)) / 1000);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_kiwix_search: %s\n", error.what());
    fs::remove_all(scratch);
    return 1;
  }
  fs::remove_all(scratch);
  return 0;
}
