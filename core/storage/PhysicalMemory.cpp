/*
 * Finds the machine's memory size by trying two sources in turn. physicalMemory reads the kernel's
 * text and lets parseMemTotal pick out the figure; if that gives nothing, it multiplies sysconf's
 * page count by the page size. Either result goes through roundUpToWholeGiB.
 */
#include "core/storage/PhysicalMemory.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace lh {

std::uint64_t roundUpToWholeGiB(std::uint64_t bytes) {
  const std::uint64_t whole = bytes / gibibyte;
  return (bytes % gibibyte == 0 ? whole : whole + 1) * gibibyte;
}

// The first line with the label decides: if its number is missing, too large or not followed by
// exactly " kB", the search ends with nothing.
std::optional<std::uint64_t> parseMemTotal(std::string_view meminfo) {
  constexpr std::string_view label = "MemTotal:";
  size_t start = 0;
  while (start < meminfo.size()) {
    size_t end = meminfo.find('\n', start);
    if (end == std::string_view::npos) end = meminfo.size();
    std::string_view line = meminfo.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(label)) continue;
    line.remove_prefix(label.size());
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    std::uint64_t kibibytes = 0;
    const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), kibibytes);
    if (error != std::errc() || rest == line.data()) return std::nullopt;
    if (std::string_view(rest, line.data() + line.size()) != " kB") return std::nullopt;
    // The kernel's kB is 1024 bytes: 8000000 kB gives 8192000000 bytes, about 7.63 GiB, later
    // rounded to 8.
    return kibibytes * 1024;
  }
  return std::nullopt;
}

std::uint64_t physicalMemory() {
  std::ifstream file("/proc/meminfo");
  std::stringstream text;
  text << file.rdbuf();
  if (const auto total = parseMemTotal(text.str())) return roundUpToWholeGiB(*total);
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  // sysconf reports failure as -1; the caller then gets 0.
  if (pages <= 0 || pageSize <= 0) return 0;
  return roundUpToWholeGiB(static_cast<std::uint64_t>(pages) *
                           static_cast<std::uint64_t>(pageSize));
}

}  // namespace lh
