// Download and install speed beside their command-line peers, in one run against the same
// nginx on loopback and on the same file system:
// - throughput: a 1 GiB file fetched by ResumableDownloader (no checksum) and by `curl -s -o`,
//   alternated three times; then the same with the SHA-256 check against
//   `curl -s -o … && sha256sum …`;
// - resume: with 90 % of the file present, the rest fetched by ResumableDownloader and by
//   `curl -C -`, with the bytes nginx sent for each (from its access log);
// - install: the 1 GiB staged model put in place by UpdateService::install (a rename) beside
//   `cp` into the same folder.
// Each figure is the best of three runs.
//
//   bench_download [folder for the files]   (default: $TMPDIR or /tmp)

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/storage/AppSettings.h"
#include "core/storage/Checksum.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/UserDefaults.h"
#include "core/updates/Artefact.h"
#include "core/updates/ResumableDownloader.h"
#include "core/updates/UpdateService.h"
#include "bench/RandomFile.h"
#include "tests/fixtures/NginxServer.h"

namespace {

namespace fs = std::filesystem;
// Signed 64-bit, like the byte counts it is subtracted from and compared with: 1,073,741,824
// bytes.
constexpr std::int64_t fileSize = std::int64_t{1} << 30;

// Runs the work once and returns the elapsed seconds on a clock that never goes backwards. An
// exception from the work passes through, so it yields no time.
double timed(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the line through the system's shell and waits for it, so && and redirections work. A
// non-zero status ends the benchmark, because a command that failed early would otherwise count as
// a fast run.
void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// Adds up the response bodies logged from index firstRequest on. The caller takes the request
// count just before a transfer and passes it here; with no newer request the sum is 0.
std::int64_t bytesSentSince(const lh::test::NginxServer& server, std::size_t firstRequest) {
  std::int64_t sent = 0;
  const auto requests = server.requests();
  for (std::size_t i = firstRequest; i < requests.size(); ++i) sent += requests[i].bodyBytes;
  return sent;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::path(tmp ? tmp : "/tmp");
  const fs::path folder = base / "lh-bench-download";
  // Clears what an interrupted run left. Only this subfolder is deleted, not the folder given on
  // the command line.
  fs::remove_all(folder);
  fs::create_directories(folder / "out");
  lh::test::NginxServer server(folder / "nginx");
  const auto served = server.root() / "big.bin";
  std::printf("writing a 1 GiB file…\n");
  lh::bench::writeRandomFile(served, fileSize);
  // Hashed once, outside the timings, for the runs with a checksum.
  const auto sha = lh::Checksum::sha256File(served);
  const auto out = folder / "out";
  const auto url = server.url("files/big.bin");
  const lh::ResumableDownloader downloader;
  lh::Artefact artefact{.id = "bench",
                        .kind = lh::ArtefactKind::model,
                        .path = "files/big.bin",
                        .sizeBytes = fileSize};
  // Where the downloader keeps an unfinished file. Removing it makes a run start from nothing;
  // filling it in advance sets up the resume runs.
  const auto partial = lh::ResumableDownloader::partialURL(artefact, out);
  const auto curlFile = out / "curl.bin";

  // Throughput, alternated.
  double ours = 1e9, curl = 1e9;
  // Taking turns lets a slow spell of the machine fall on both tools rather than on one.
  for (int i = 0; i < 3; ++i) {
    fs::remove(partial);
    ours = std::min(ours, timed([&] { downloader.download(artefact, server.url(), out, {}); }));
    fs::remove(curlFile);
    curl = std::min(
        curl, timed([&] { shell(fmt::format("curl -s -o '{}' '{}'", curlFile.string(), url)); }));
  }
  // MB here are 10^6 bytes, so 2 s gives 537 MB/s. The ratio is curl's time over the downloader's:
  // 1.8 s against 2.0 s prints 0.90, and above 1 the downloader is faster.
  std::printf(
      "throughput   ResumableDownloader %6.2f s (%5.0f MB/s)   curl -o %6.2f s (%5.0f MB/s)"
      "   ratio %.2f× curl's speed\n",
      ours, fileSize / ours / 1e6, curl, fileSize / curl / 1e6, curl / ours);

  artefact.sha256 = sha;
  double oursHashed = 1e9, curlHashed = 1e9;
  for (int i = 0; i < 3; ++i) {
    fs::remove(partial);
    oursHashed =
        std::min(oursHashed, timed([&] { downloader.download(artefact, server.url(), out, {}); }));
    fs::remove(curlFile);
    curlHashed =
        std::min(curlHashed, timed([&] {
                   // Both commands fall within one timing, and the hash starts only once curl has
                   // succeeded. The digest is discarded, since only the time matters.
                   shell(fmt::format("curl -s -o '{0}' '{1}' && sha256sum '{0}' > /dev/null",
                                     curlFile.string(), url));
                 }));
  }
  std::printf(
      "with SHA-256 ResumableDownloader %6.2f s                curl -o && sha256sum %6.2f s"
      "   ratio %.2f× the pair's speed\n",
      oursHashed, curlHashed, curlHashed / oursHashed);

  // Resume from 90 %.
  artefact.sha256.clear();
  // Dividing first rounds down: 107,374,182 × 9 = 966,367,638 bytes present, leaving 107,374,186
  // to fetch.
  const std::int64_t present = fileSize / 10 * 9;
  double oursResume = 1e9, curlResume = 1e9;
  std::int64_t oursSent = 0, curlSent = 0;
  for (int i = 0; i < 3; ++i) {
    fs::remove(partial);
    fs::copy_file(served, partial);
    fs::resize_file(partial, static_cast<std::uintmax_t>(present));
    // The saved state has to describe the truncated file exactly: same URL, full size expected,
    // and bytesReceived equal to the length just set.
    lh::ResumableDownloadState{.sourceURL = url,
                               .expectedSize = fileSize,
                               .bytesReceived = present,
                               .updatedAt = std::chrono::system_clock::now()}
        .save(partial);
    auto first = server.requests().size();
    oursResume =
        std::min(oursResume, timed([&] { downloader.download(artefact, server.url(), out, {}); }));
    // Overwritten each round, so the printed count is the last round's, while the time is the best
    // one's.
    oursSent = bytesSentSince(server, first);
    fs::remove(curlFile);
    fs::copy_file(served, curlFile);
    fs::resize_file(curlFile, static_cast<std::uintmax_t>(present));
    // Counted afresh, so the downloader's requests are left out of curl's sum.
    first = server.requests().size();
    curlResume = std::min(curlResume, timed([&] {
                            // With -C - curl takes the offset from the length of the output file,
                            // so it needs no saved state.
                            shell(fmt::format("curl -s -C - -o '{}' '{}'", curlFile.string(), url));
                          }));
    curlSent = bytesSentSince(server, first);
  }
  // This ratio is the other way round from those above: the downloader's time over curl's, so
  // below 1 the downloader is faster.
  std::printf(
      "resume 90 %%  ResumableDownloader %6.3f s, %lld bytes sent   curl -C - %6.3f s, "
      "%lld bytes sent   missing %lld bytes   time %.2f× curl's\n",
      oursResume, static_cast<long long>(oursSent), curlResume, static_cast<long long>(curlSent),
      static_cast<long long>(fileSize - present), oursResume / curlResume);

  // Install: a rename against a copy.
  const lh::LibraryLayout layout(folder / "library");
  layout.createIfNeeded();
  lh::UserDefaults defaults(folder / "settings.json");
  lh::AppSettings settings(defaults, 16ULL << 30);
  lh::UpdateService service(layout, std::make_shared<lh::IndexDatabase>(layout.databaseURL()),
                            server.url(), "1.0.0", nullptr, lh::Keyring(), settings);
  const lh::Artefact model{.id = "model-bench",
                           .kind = lh::ArtefactKind::model,
                           .path = "big.gguf",
                           .sizeBytes = fileSize};
  const auto staged = layout.stagingFolder() / "model-bench-big.gguf.part";
  double install = 1e9, copy = 1e9;
  for (int i = 0; i < 3; ++i) {
    // Installing moves the staged file away, so each round needs a new copy.
    fs::copy_file(served, staged, fs::copy_options::overwrite_existing);
    // Flushes the gigabyte just written, so that its write-back does not slow the timed step.
    shell("sync");
    install = std::min(install, timed([&] { service.install(staged, model, std::nullopt, "v"); }));
    fs::remove(layout.modelsFolder() / "copy.gguf");
    shell("sync");
    copy = std::min(copy, timed([&] {
                      shell(fmt::format("cp '{}' '{}'", served.string(),
                                        (layout.modelsFolder() / "copy.gguf").string()));
                    }));
  }
  // With cp at 0.5 s and the install at 0.001 s this prints 1/500.
  std::printf(
      "install      UpdateService::install %8.4f s   cp %6.2f s   ratio 1/%.0f of cp's time\n",
      install, copy, copy / install);
  // The server's folder lies inside the one removed next, so nginx stops first.
  server.stop();
  fs::remove_all(folder);
  return 0;
}
