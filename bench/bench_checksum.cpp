// Hashing speed and memory of Checksum::sha256File on a 1 GiB file, beside `openssl dgst -sha256`
// (the same library: the practical limit of this machine) and coreutils' `sha256sum`.
//
// Every tool hashes the file three times, from the page cache after the first run, and the best
// run counts. The peak resident memory is that of a fresh child process (this program started
// again with --hash-only) that does nothing but hash, from getrusage. Linux carries the spawning
// process's own peak into a child's figure (the child starts in the parent's memory until it
// executes), so the children run while this process is still small, and its peak at that moment
// is printed too: a child's figure above it is the child's own.
//
//   bench_checksum [folder for the 1 GiB file]   (default: $TMPDIR or /tmp)

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/storage/Checksum.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t fileSize = 1ULL << 30;

struct ChildRun {
  double seconds;
  long peakKiB;
  std::string output;
};

// Runs the program with the arguments, its standard output into a file, and returns its time,
// its peak resident memory and what it printed.
ChildRun runChild(const std::vector<std::string>& arguments, const fs::path& outputFile) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  std::ifstream output(outputFile);
  std::string text((std::istreambuf_iterator<char>(output)), std::istreambuf_iterator<char>());
  return {seconds, usage.ru_maxrss, text};
}

double best(int runs, const std::function<double()>& run) {
  double fastest = 1e300;
  for (int i = 0; i < runs; ++i) fastest = std::min(fastest, run());
  return fastest;
}

// This process's own peak resident memory so far, in KiB.
long ownPeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double mibPerSecond(double seconds) { return static_cast<double>(fileSize) / (1 << 20) / seconds; }

void makeFile(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  std::vector<char> block(64 << 10);
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (std::uint64_t written = 0; written < fileSize; written += block.size()) {
    for (auto& byte : block) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      byte = static_cast<char>(state >> 56);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hash-only") {
    std::puts(lh::Checksum::sha256File(argv[2]).c_str());
    return 0;
  }
  const char* tmp = std::getenv("TMPDIR");
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(tmp && *tmp ? tmp : "/tmp");
  const fs::path file = folder / "lh-bench-checksum-1GiB.bin";
  const fs::path output = folder / "lh-bench-checksum-output.txt";
  makeFile(file);
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  const long parentPeakKiB = ownPeakKiB();
  ChildRun hashOnly{}, openssl{}, coreutils{};
  const double hashOnlySeconds = best(3, [&] {
    hashOnly = runChild({self, "--hash-only", file.string()}, output);
    return hashOnly.seconds;
  });
  const double opensslSeconds = best(3, [&] {
    openssl = runChild({"openssl", "dgst", "-sha256", "-r", file.string()}, output);
    return openssl.seconds;
  });
  const double coreutilsSeconds = best(3, [&] {
    coreutils = runChild({"sha256sum", file.string()}, output);
    return coreutils.seconds;
  });
  std::string digest;
  const double ours = best(3, [&] {
    const auto start = std::chrono::steady_clock::now();
    digest = lh::Checksum::sha256File(file);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });

  const bool agree = openssl.output.starts_with(digest) && coreutils.output.starts_with(digest) &&
                     hashOnly.output.starts_with(digest);
  std::printf("SHA-256 of a 1 GiB file from the page cache (best of 3 runs)\n");
  std::printf("  Checksum::sha256File   %8.1f MiB/s  (%.3f s, in this process)\n",
              mibPerSecond(ours), ours);
  std::printf(
      "  Checksum::sha256File   %8.1f MiB/s  (%.3f s, hash-only child, process start "
      "included)\n",
      mibPerSecond(hashOnlySeconds), hashOnlySeconds);
  std::printf("  openssl dgst -sha256   %8.1f MiB/s  (%.3f s, process start included)\n",
              mibPerSecond(opensslSeconds), opensslSeconds);
  std::printf("  sha256sum              %8.1f MiB/s  (%.3f s, process start included)\n",
              mibPerSecond(coreutilsSeconds), coreutilsSeconds);
  std::printf(
      "  ratio to openssl dgst  %8.1f %% in this process, %.1f %% as a child (goal: at "
      "least 95 %%)\n",
      100.0 * opensslSeconds / ours, 100.0 * opensslSeconds / hashOnlySeconds);
  std::printf("Peak resident memory of a process that only hashes (getrusage)\n");
  std::printf("  Checksum::sha256File   %8.1f MiB  (goal: under 16 MiB)\n",
              static_cast<double>(hashOnly.peakKiB) / 1024);
  std::printf("  openssl dgst           %8.1f MiB\n", static_cast<double>(openssl.peakKiB) / 1024);
  std::printf("  sha256sum              %8.1f MiB\n",
              static_cast<double>(coreutils.peakKiB) / 1024);
  std::printf("  (this benchmark itself when it started them: %.1f MiB)\n",
              static_cast<double>(parentPeakKiB) / 1024);
  std::printf("Digests agree: %s (%s)\n", agree ? "yes" : "NO", digest.c_str());
  fs::remove(output);
  fs::remove(file);
  return agree ? 0 : 1;
}
