#pragma once
// The app's loggers: one subsystem, "com.larkspurhold.app", and one category per area.
//
// Every event is one line on standard error, "<subsystem> <category> <level> <message>", written
// with a single write so that lines of different threads never interleave. Nothing is written to
// a log file of our own. Line breaks and other control characters inside a message are escaped
// ("\n", "\x1b"), so one event always stays one line however odd the helper output it carries.
//
// The eight loggers are made on first use, exactly once even when several threads ask at the
// same moment, and are then shared; logging is safe from any thread.
//
//   Log::process().info("{} started: {}", name, commandLine);

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lh::Log {

inline constexpr std::string_view subsystem = "com.larkspurhold.app";

enum class Level { debug, info, notice, warning, error, fault };

inline constexpr std::array<Level, 6> allLevels = {Level::debug,   Level::info,  Level::notice,
                                                   Level::warning, Level::error, Level::fault};

// "debug", "info", "notice", "warning", "error", "fault".
std::string_view rawValue(Level level);

// The text of one event as written, without the final line break.
std::string formatLine(std::string_view category, Level level, std::string_view message);

class Logger {
 public:
  explicit Logger(std::string category) : category_(std::move(category)) {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const std::string& category() const { return category_; }

  // Writes one event; a failed write to standard error is ignored (there is nowhere to report it).
  void log(Level level, std::string_view message) const;

  template <typename... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) const {
    log(Level::debug, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) const {
    log(Level::info, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void notice(fmt::format_string<Args...> format, Args&&... args) const {
    log(Level::notice, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void warning(fmt::format_string<Args...> format, Args&&... args) const {
    log(Level::warning, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) const {
    log(Level::error, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void fault(fmt::format_string<Args...> format, Args&&... args) const {
    log(Level::fault, fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  std::string category_;
};

const Logger& app();
const Logger& updates();
const Logger& process();  // helper programs: state changes, launch lines, echoed output, reaping
const Logger& llm();
const Logger& kiwix();
const Logger& youtube();
const Logger& pages();  // web views: rule lists that failed to compile, pages that failed to load
const Logger& db();

}  // namespace lh::Log
