/*
 * Turns an event into one line of text and writes it to standard error. Logger::log gives its
 * category, the level and the message to formatLine, which escapes the message alone, then hands
 * the finished line to writeAll. The accessors at the end keep their loggers in function-local
 * statics, which the language initialises once even under concurrent first calls.
 */
#include "core/storage/Log.h"

#include <unistd.h>

#include <cerrno>

namespace lh::Log {

std::string_view rawValue(Level level) {
  switch (level) {
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::notice:
      return "notice";
    case Level::warning:
      return "warning";
    case Level::error:
      return "error";
    case Level::fault:
      return "fault";
  }
  return "notice";
}

namespace {

void appendEscaped(std::string& line, std::string_view message) {
  for (const char c : message) {
    // Plain char may be signed: without the cast, the bytes of a UTF-8 "é" would be negative,
    // count as below 0x20 and be escaped. As it is, bytes from 0x80 up pass unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
      line += fmt::format("\\x{:02x}", byte);
    } else {
      line += c;
    }
  }
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    // Interrupted before anything was written, so the same text is tried again; other failures
    // drop the rest.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    // After a short write the loop goes on with what is left.
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

std::string formatLine(std::string_view category, Level level, std::string_view message) {
  std::string line = fmt::format("{} {} {} ", subsystem, category, rawValue(level));
  appendEscaped(line, message);
  return line;
}

void Logger::log(Level level, std::string_view message) const {
  writeAll(STDERR_FILENO, formatLine(category_, level, message) + "\n");
}

const Logger& app() {
  static const Logger logger("app");
  return logger;
}
const Logger& updates() {
  static const Logger logger("updates");
  return logger;
}
const Logger& process() {
  static const Logger logger("process");
  return logger;
}
const Logger& llm() {
  static const Logger logger("llm");
  return logger;
}
const Logger& kiwix() {
  static const Logger logger("kiwix");
  return logger;
}
const Logger& youtube() {
  static const Logger logger("youtube");
  return logger;
}
const Logger& pages() {
  static const Logger logger("pages");
  return logger;
}
const Logger& db() {
  static const Logger logger("db");
  return logger;
}

}  // namespace lh::Log
