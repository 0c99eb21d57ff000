/*
 * Turns the kernel's pressure and meminfo texts into a level and reports changes of it from a
 * sampling thread. Each sample runs from the Source functions through the two parsers into
 * levelFor, where a text that is absent or cannot be parsed drops out of the decision. mutex_
 * guards the stop flag, the last level and the thread handle, and is released while a sample is
 * read and while the receiver runs. The last reported level belongs to the thread, so a start
 * after a stop begins the comparison afresh.
 */
#include "core/care/MemoryPressureMonitor.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "core/storage/PhysicalMemory.h"

namespace lh {

namespace {

// Streams to the end instead of asking for a size, since files under /proc report a length of
// zero.
std::optional<std::string> readFile(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The number after "avg10=" on the line that begins with `kind`.
std::optional<double> avg10(std::string_view text, std::string_view kind) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const auto line = text.substr(start, end - start);
    start = end + 1;
    // The space after `kind` must be there, so that a longer word with the same beginning does not
    // match; the size test keeps that index inside the line.
    if (!line.starts_with(kind) || line.size() <= kind.size() || line[kind.size()] != ' ')
      continue;
    const auto at = line.find("avg10=");
    if (at == std::string_view::npos) return std::nullopt;
    // Skips the six characters of "avg10="; from_chars then stops at the next space, so "some
    // avg10=1.53 avg60=0.87" gives 1.53.
    const auto value = line.substr(at + 6);
    double result = 0;
    const auto parsed = std::from_chars(value.data(), value.data() + value.size(), result);
    if (parsed.ec != std::errc()) return std::nullopt;
    return result;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> meminfoField(std::string_view text, std::string_view name) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':')
      continue;
    // from_chars does not skip blanks, so the padding after the colon has to go first. "MemTotal:
    // 16384 kB" gives 16384, returned as 16,777,216 bytes.
    line.remove_prefix(name.size() + 1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    std::uint64_t kib = 0;
    const auto parsed = std::from_chars(line.data(), line.data() + line.size(), kib);
    if (parsed.ec != std::errc()) return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

}  // namespace

MemoryPressureMonitor::Source MemoryPressureMonitor::systemSource() {
  return {[] { return readFile("/proc/pressure/memory"); },
          [] { return readFile("/proc/meminfo"); }};
}

MemoryPressureMonitor::MemoryPressureMonitor(Source source, std::chrono::milliseconds interval)
    : source_(std::move(source)), interval_(interval) {}

MemoryPressureMonitor::~MemoryPressureMonitor() { stop(); }

std::optional<MemoryPressureMonitor::Pressure> MemoryPressureMonitor::parsePressure(
    std::string_view text) {
  const auto some = avg10(text, "some");
  if (!some) return std::nullopt;
  return Pressure{*some, avg10(text, "full")};
}

std::optional<MemoryPressureMonitor::Available> MemoryPressureMonitor::parseMeminfo(
    std::string_view text) {
  const auto total = meminfoField(text, "MemTotal");
  const auto available = meminfoField(text, "MemAvailable");
  // A total of zero is refused here because levelFor divides by it.
  if (!total || !available || *total == 0) return std::nullopt;
  return Available{*available, *total};
}

MemoryPressureMonitor::Level MemoryPressureMonitor::levelFor(
    const std::optional<Pressure>& pressure, const std::optional<Available>& available) {
  // Without memory figures the share counts as 1.0, so that only the pressure can raise the level.
  // With 1200 of 16384 MiB available it is 0.073, a warning; with 600 it is 0.037, critical.
  const double share =
      available ? static_cast<double>(available->available) / static_cast<double>(available->total)
                : 1.0;
  if ((pressure && pressure->fullAvg10 && *pressure->fullAvg10 >= 10) || share < 0.05)
    return Level::critical;
  if ((pressure && pressure->someAvg10 >= 10) || share < 0.10) return Level::warning;
  return Level::normal;
}

MemoryPressureMonitor::Level MemoryPressureMonitor::sample() const {
  std::optional<Pressure> pressure;
  std::optional<Available> available;
  if (source_.pressure)
    if (auto text = source_.pressure()) pressure = parsePressure(*text);
  if (source_.meminfo)
    if (auto text = source_.meminfo()) available = parseMeminfo(*text);
  return levelFor(pressure, available);
}

void MemoryPressureMonitor::start(std::function<void(Level)> onChange) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this, onChange = std::move(onChange)] {
    std::optional<Level> reported;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      // Reading happens without the lock, so level() and stop() need not wait for it.
      lock.unlock();
      const auto now = sample();
      lock.lock();
      level_ = now;
      const bool changed = reported ? *reported != now : now != Level::normal;
      reported = now;
      if (changed && onChange) {
        // Unlocked so that the receiver may call level(). It must not call stop(), which would
        // join the thread it runs on.
        lock.unlock();
        onChange(now);
        lock.lock();
      }
      // The predicate is tested before waiting, so a stop that came during the sample or the
      // callback ends the loop without another interval.
      wake_.wait_for(lock, interval_, [this] { return stopping_; });
    }
  });
}

void MemoryPressureMonitor::stop() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The handle is moved out so that the join happens without the mutex, which the thread needs
    // to finish. It also leaves thread_ empty, ready for another start.
    thread = std::move(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

MemoryPressureMonitor::Level MemoryPressureMonitor::level() const {
  std::lock_guard lock(mutex_);
  return level_;
}

std::uint64_t MemoryPressureMonitor::physicalMemory() { return lh::physicalMemory(); }

bool MemoryPressureMonitor::isLowMemoryMachine() { return physicalMemory() <= 8ULL * gibibyte; }

std::string_view rawValue(MemoryPressureMonitor::Level level) {
  switch (level) {
    case MemoryPressureMonitor::Level::normal: return "normal";
    case MemoryPressureMonitor::Level::warning: return "warning";
    case MemoryPressureMonitor::Level::critical: return "critical";
  }
  return "normal";
}

std::optional<MemoryPressureMonitor::Level> parseMemoryPressureLevel(std::string_view text) {
  for (auto level : {MemoryPressureMonitor::Level::normal, MemoryPressureMonitor::Level::warning,
                     MemoryPressureMonitor::Level::critical})
    if (rawValue(level) == text) return level;
  return std::nullopt;
}

}  // namespace lh
