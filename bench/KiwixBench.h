#pragma once
// What the benchmarks that run the real kiwix-serve share: a free loopback port, finding the
// helper on the search path, and percentiles of timings.

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/processes/HelperBinary.h"
#include "tests/support/Ports.h"

namespace lh::bench {

using Clock = std::chrono::steady_clock;

using test::unusedPort;

// Points LARKSPURHOLD_BIN_DIR at a folder (`scratch`) holding the kiwix-serve found on the
// search path, unless the usual lookup already finds one.
inline void findKiwixServe(const std::filesystem::path& scratch) {
  if (locate(HelperBinary::kiwixServe)) return;
  std::istringstream folders(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / "kiwix-serve";
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    std::filesystem::create_directories(scratch);
    std::filesystem::create_symlink(candidate, scratch / "kiwix-serve");
    ::setenv("LARKSPURHOLD_BIN_DIR", scratch.c_str(), 1);
    return;
  }
  throw std::runtime_error("kiwix-serve is not installed (scripts/setup.sh installs it)");
}

inline double microseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

// The value below which `fraction` of the values lie (nearest rank).
inline double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * (values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace lh::bench
