#pragma once
// Follows the system's memory pressure and reports each change of level.
//
// Linux reports pressure as PSI (/proc/pressure/memory): the share of time tasks stalled on
// memory. The level comes from one pure rule with fixed thresholds:
//   critical: "full avg10" >= 10, or MemAvailable below 5 % of MemTotal;
//   warning:  "some avg10" >= 10, or MemAvailable below 10 % of MemTotal;
//   normal otherwise. Without PSI (older kernels, some containers) only MemAvailable counts.
// The monitor samples every 2 s on a thread of its own and calls onChange there with each sample
// whose level differs from the last one reported (the first sample is reported only when it is
// not normal). The receiver moves the level to its own thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace lh {

class MemoryPressureMonitor {
 public:
  enum class Level { normal, warning, critical };

  struct Pressure {
    double someAvg10 = 0;
    std::optional<double> fullAvg10{};
    bool operator==(const Pressure&) const = default;
  };
  struct Available {
    std::uint64_t available = 0;
    std::uint64_t total = 0;
    bool operator==(const Available&) const = default;
  };
  // Reads the two texts of one sample; absent when a file cannot be read.
  struct Source {
    std::function<std::optional<std::string>()> pressure;
    std::function<std::optional<std::string>()> meminfo;
  };

  // The files of this machine.
  static Source systemSource();

  explicit MemoryPressureMonitor(Source source = systemSource(),
                                 std::chrono::milliseconds interval = std::chrono::seconds(2));
  ~MemoryPressureMonitor();
  MemoryPressureMonitor(const MemoryPressureMonitor&) = delete;
  MemoryPressureMonitor& operator=(const MemoryPressureMonitor&) = delete;

  // Starts sampling; a second start without stop does nothing.
  void start(std::function<void(Level)> onChange);
  // Stops sampling and waits for the thread; without a start it does nothing.
  void stop();
  // The last level sampled.
  Level level() const;

  // The installed memory in bytes (physicalMemory()).
  static std::uint64_t physicalMemory();
  // At most 8 GiB.
  static bool isLowMemoryMachine();

  static std::optional<Pressure> parsePressure(std::string_view text);
  static std::optional<Available> parseMeminfo(std::string_view text);
  static Level levelFor(const std::optional<Pressure>& pressure,
                        const std::optional<Available>& available);
  Level sample() const;

 private:
  Source source_;
  std::chrono::milliseconds interval_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  Level level_ = Level::normal;
  std::thread thread_;
};

// "normal", "warning", "critical".
std::string_view rawValue(MemoryPressureMonitor::Level level);
std::optional<MemoryPressureMonitor::Level> parseMemoryPressureLevel(std::string_view text);

}  // namespace lh
