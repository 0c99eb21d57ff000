// The starter download of first-run setup beside its command-line peer, in one run against the
// same local update service (scripts/dev_update_service.sh with scripts/starter_catalogue.py,
// as scripts/run.sh serves a newcomer) and on the same file system:
// - ours: the update check, then the changes of the free and core tiers (what the wizard
//   offers ticked) queued on the DownloadManager, which downloads, verifies and installs each
//   into a fresh library through the UpdateService; timed from the queueing (the wizard's
//   Download) to the last install. The check is timed on its own beside it.
// - peer: the same artefact files fetched by one `curl` process given every address (one
//   connection, one file after the other, as `curl -o … url -o … url` does) into a fresh
//   folder, then `sha256sum -c` over the manifest's checksums; timed together.
// The runs alternate, each figure is the median of the runs. The starter artefacts are small,
// so a second variant adds one generated artefact of --pad-mib MiB to the core tier of the
// served manifest, to show the cost per byte and not only the cost per artefact.
//
//   bench_starter_download [--runs N] [--pad-mib N] [--verbose] [folder for the files]
//   (defaults: 5 runs, 256 MiB, $TMPDIR or /tmp; --pad-mib 0 skips the padded variant;
//   --verbose prints when each artefact finished in our runs)
//
// The service listens on the port named by LARKSPURHOLD_UPDATES_PORT, which the benchmark sets
// to a free one; a service script that ignores it serves on its fixed port, which is read back
// from the configuration it wrote.

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/RandomFile.h"
#include "core/setup/StarterPlan.h"
#include "core/storage/AppSettings.h"
#include "core/storage/ByteFormat.h"
#include "core/storage/Checksum.h"
#include "core/storage/Config.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"
#include "core/storage/UserDefaults.h"
#include "core/updates/DownloadManager.h"
#include "core/updates/UpdateService.h"
#include "tests/support/Ports.h"

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Thrown, not exited, so the update service is stopped on the way out.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) fail("failed: " + command);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The queue's thread: runs what the download queue posts, in order, as the app's event loop
// does.
class LoopExecutor final : public lh::MainExecutor {
 public:
  void post(std::function<void()> job) override {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    posted_.notify_one();
  }

  // Runs posted jobs on the calling thread until `done` holds.
  void runUntil(const std::function<bool()>& done) {
    while (!done()) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        posted_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> jobs_;
};

// The local update service for the length of the benchmark.
class LocalUpdateService {
 public:
  LocalUpdateService(fs::path folder, const fs::path& buildFolder) : folder_(std::move(folder)) {
    const auto wanted = lh::test::unusedPort();
    ::setenv("LARKSPURHOLD_UPDATES_PORT", std::to_string(wanted).c_str(), 1);
    shell(fmt::format("{}/scripts/dev_update_service.sh start {} >/dev/null", LH_SOURCE_DIR,
                      quoted(folder_)));
    started_ = true;
    try {
      shell(fmt::format("python3 {}/scripts/starter_catalogue.py {} {}", LH_SOURCE_DIR,
                        quoted(folder_ / "files"), quoted(buildFolder)));
      port_ = servedPort();
      const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
      while (!lh::test::acceptsOnLoopback(port_)) {
        if (SteadyClock::now() > deadline) fail(fmt::format("nothing listens on port {}", port_));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    } catch (...) {
      stop();
      throw;
    }
  }
  ~LocalUpdateService() { stop(); }
  LocalUpdateService(const LocalUpdateService&) = delete;
  LocalUpdateService& operator=(const LocalUpdateService&) = delete;

  void stop() {
    if (!std::exchange(started_, false)) return;
    const auto command =
        fmt::format("{}/scripts/dev_update_service.sh stop {}", LH_SOURCE_DIR, quoted(folder_));
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  }

  std::string baseURL() const { return fmt::format("http://127.0.0.1:{}/", port_); }
  fs::path files() const { return folder_ / "files"; }

  // Adds a generated artefact of `size` bytes (random, so nothing compresses it) to the core
  // tier at the end of the served manifest.
  void addPadding(std::int64_t size) const {
    const auto name = "bench-padding.gguf";
    lh::bench::writeRandomFile(files() / name, size);
    const auto manifestFile = files() / "manifest.json";
    auto manifest = nlohmann::json::parse(std::ifstream(manifestFile));
    manifest["artefacts"].push_back({
        {"id", "model-bench-padding"},
        {"kind", "model"},
        {"tier", "core"},
        {"title", "Benchmark padding (random bytes)"},
        {"path", name},
        {"sizeBytes", size},
        {"sha256", lh::Checksum::sha256File(files() / name)},
        {"minAppVersion", "0.1.0"},
    });
    std::ofstream(manifestFile) << manifest.dump(2);
  }

 private:
  // The port in the `listen` line of the configuration the script wrote.
  std::uint16_t servedPort() const {
    std::ifstream in(folder_ / "nginx.conf");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(R"(listen\s+127\.0\.0\.1:(\d+))"))) {
      fail("the update service's configuration names no loopback port");
    }
    return static_cast<std::uint16_t>(std::stoi(match[1].str()));
  }

  fs::path folder_;
  bool started_ = false;
  std::uint16_t port_ = 0;
};

// A fresh library, as "Use Larkspurhold Library" makes it, with its update service.
struct FreshLibrary {
  FreshLibrary(const fs::path& root, const fs::path& settingsFile, const std::string& baseURL)
      : layout(root), defaults(settingsFile) {
    layout.createIfNeeded();
    settings.emplace(defaults, 16ULL << 30);
    service = std::make_shared<lh::UpdateService>(
        layout, std::make_shared<lh::IndexDatabase>(layout.databaseURL()), baseURL,
        lh::Config::appVersion(), nullptr, lh::UpdateService::contentKeyring(), *settings);
  }

  lh::LibraryLayout layout;
  lh::UserDefaults defaults;
  std::optional<lh::AppSettings> settings;
  std::shared_ptr<lh::UpdateService> service;
};

struct Selection {
  std::string manifestVersion;
  std::vector<lh::ManifestDiff::Change> changes;
};

struct OurRun {
  double checkSeconds = 0;
  double downloadSeconds = 0;
  std::vector<std::pair<std::string, double>> finishedAt;  // item title, seconds after queueing
};

// The check, then the free and core changes queued and run to the last install.
OurRun runOurs(const fs::path& root, const std::string& baseURL, Selection& selection) {
  const auto settingsFile = root.parent_path() / "settings.json";
  fs::remove_all(root);
  fs::remove(settingsFile);
  FreshLibrary library(root, settingsFile, baseURL);
  ::sync();
  OurRun run;
  const auto checkStart = SteadyClock::now();
  const auto fetched = library.service->check();
  const auto diff = library.service->diff(fetched.manifest);
  selection.manifestVersion = fetched.manifest.version;
  selection.changes =
      lh::StarterPlan::chosenChanges({lh::ContentTier::free, lh::ContentTier::core}, diff);
  run.checkSeconds = secondsSince(checkStart);

  LoopExecutor executor;
  lh::DownloadManager manager(
      executor, [service = library.service] { return service; }, [] { return nullptr; });
  std::size_t finished = 0;
  std::optional<std::string> failure;
  const auto start = SteadyClock::now();
  manager.onItemFinished = [&](const lh::DownloadItem& item) {
    ++finished;
    run.finishedAt.emplace_back(item.title, secondsSince(start));
    if (item.state.error) failure = item.title + ": " + item.state.error->message();
  };
  manager.enqueue(selection.changes, selection.manifestVersion);
  executor.runUntil([&] { return finished == selection.changes.size(); });
  run.downloadSeconds = secondsSince(start);
  if (failure) fail(*failure);
  // A figure for a library that did not fill would measure nothing.
  const auto installed = library.service->database().installedArtefacts().size();
  if (installed != selection.changes.size()) {
    fail(fmt::format("{} of {} artefacts are in the index", installed, selection.changes.size()));
  }
  return run;
}

// One curl for every address, then sha256sum over the manifest's checksums.
double runCurl(const fs::path& folder, const std::string& baseURL, const Selection& selection) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::string fetch = "curl -s --fail";
  std::ostringstream sums;
  for (const auto& change : selection.changes) {
    const auto& artefact = change.artefact;
    const auto file = folder / (artefact.id + "-" + artefact.fileName());
    fetch += fmt::format(" -o {} '{}'", quoted(file), artefact.downloadURL(baseURL));
    sums << artefact.sha256 << "  " << file.string() << "\n";
  }
  const auto sumsFile = folder.parent_path() / (folder.filename().string() + ".sha256");
  std::ofstream(sumsFile) << sums.str();
  const auto command = fmt::format("{} && sha256sum -c --quiet {}", fetch, quoted(sumsFile));
  ::sync();
  const auto start = SteadyClock::now();
  shell(command);
  return secondsSince(start);
}

void measure(const std::string& name, LocalUpdateService& service, const fs::path& work, int runs,
             bool verbose) {
  Selection selection;
  std::vector<double> checks, ours, curls;
  for (int i = 0; i < runs; ++i) {
    const auto run = runOurs(work / "library", service.baseURL(), selection);
    checks.push_back(run.checkSeconds);
    ours.push_back(run.downloadSeconds);
    if (verbose) {
      std::printf("  run %d:", i + 1);
      for (const auto& [title, seconds] : run.finishedAt) {
        std::printf("  %.3f s %s;", seconds, title.c_str());
      }
      std::printf("\n");
    }
    curls.push_back(runCurl(work / "curl", service.baseURL(), selection));
  }
  const auto total = lh::StarterPlan::totalBytes(selection.changes);
  const auto ourTime = median(ours);
  const auto curlTime = median(curls);
  std::printf(
      "%-28s %zu artefacts, %s (%lld bytes), median of %d runs\n"
      "  check                                         %8.3f s\n"
      "  queued → last install (DownloadManager)       %8.3f s  %7.1f MB/s\n"
      "  curl (one process, %zu URLs) + sha256sum -c    %8.3f s  %7.1f MB/s\n"
      "  ratio                                         %8.2f× curl's time\n",
      name.c_str(), selection.changes.size(), lh::ByteFormat::string(total).c_str(),
      static_cast<long long>(total), runs, median(checks), ourTime, total / ourTime / 1e6,
      selection.changes.size(), curlTime, total / curlTime / 1e6, ourTime / curlTime);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::int64_t padMiB = 256;
  bool verbose = false;
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp ? tmp : "/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--pad-mib" && i + 1 < argc) {
      padMiB = std::max(0, std::atoi(argv[++i]));
    } else if (argument == "--verbose") {
      verbose = true;
    } else if (!argument.starts_with("-")) {
      base = argument;
    } else {
      std::fprintf(stderr,
                   "usage: bench_starter_download [--runs N] [--pad-mib N] [--verbose] [folder]\n");
      return 2;
    }
  }
  const auto work = base / "lh-bench-starter";
  fs::remove_all(work);
  fs::create_directories(work);
  std::printf("load average before: %s (%u cores)\n", loadAverage().c_str(),
              std::thread::hardware_concurrency());
  try {
    LocalUpdateService service(work / "service", LH_BUILD_DIR);
    std::printf("local update service at %s\n", service.baseURL().c_str());
    measure("starter (free + core)", service, work, runs, verbose);
    if (padMiB > 0) {
      service.addPadding(padMiB << 20);
      measure(fmt::format("starter + {} MiB artefact", padMiB), service, work, runs, verbose);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_starter_download: %s\n", error.what());
    return 1;
  }
  std::printf("load average after:  %s\n", loadAverage().c_str());
  fs::remove_all(work);
  return 0;
}
