#include "core/storage/UserDefaults.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "core/storage/AppFolders.h"
#include "core/storage/AtomicFile.h"
#include "core/storage/Log.h"

namespace lh {

namespace {

using json = nlohmann::json;

constexpr const char* dateMember = "date";

bool isDate(const json& value) {
  return value.is_object() && value.size() == 1 && value.contains(dateMember) &&
         value[dateMember].is_number();
}

json encode(const UserDefaults::Value& value) {
  return std::visit(
      [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Instant>) {
          return json{{dateMember, secondsSince1970(v)}};
        } else if constexpr (std::is_same_v<T, double>) {
          // JSON has no infinities or NaN; such a value is not kept.
          return std::isfinite(v) ? json(v) : json();
        } else {
          return json(v);
        }
      },
      value);
}

std::optional<UserDefaults::Value> decode(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX) {
      return static_cast<double>(value.get<std::uint64_t>());
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) return value.get<double>();
  if (value.is_string()) return value.get<std::string>();
  if (isDate(value)) return instantFromSeconds(value[dateMember].get<double>());
  return std::nullopt;
}

std::string lowercased(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The platform's reading of a text as a truth value: "yes" or "true" in any case, else its
// leading integer (after blanks and an optional sign) when that is not zero.
bool textAsBoolean(const std::string& text) {
  const std::string lower = lowercased(text);
  if (lower == "yes" || lower == "true") return true;
  size_t pos = 0;
  while (pos < lower.size() && std::isspace(static_cast<unsigned char>(lower[pos]))) ++pos;
  if (pos < lower.size() && (lower[pos] == '+' || lower[pos] == '-')) ++pos;
  for (; pos < lower.size() && std::isdigit(static_cast<unsigned char>(lower[pos])); ++pos) {
    if (lower[pos] != '0') return true;
  }
  return false;
}

void moveAside(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::rename(file, file.string() + ".damaged", error);
  if (error) {
    Log::app().error("could not move aside the damaged settings file {}: {}", file.string(),
                     error.message());
  }
}

// The app writes a flat file: one level of keys, a date one level deeper. A file much larger or
// deeper than that was not written by the app, and keeping it would make every start pay for
// it: a deep value is copied and written out by recursion, so a deep enough file crashes the
// app or makes every save enormous. Such a file is damaged like one that cannot be parsed.
constexpr std::size_t largestFile = 1024 * 1024;
constexpr int deepestNesting = 64;

// The file's bytes, at most largestFile + 1 of them (enough to tell that it is too large);
// nothing when there is no file or it cannot be read.
std::optional<std::string> readBounded(const std::filesystem::path& file) {
  // Without O_NONBLOCK a FIFO put in the file's place would stop the start for ever.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) {
      Log::app().error("could not read the settings file {}: {}", file.string(),
                       std::strerror(errno));
    }
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  while (text.size() <= largestFile) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;  // the end, or a file that cannot be read as one (a folder, a FIFO)
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return text;
}

// The settings in `text`, or the reason they are damaged.
std::variant<json, std::string> parseStore(const std::string& text) {
  if (text.size() > largestFile) return std::string("larger than 1 MiB");
  bool tooDeep = false;
  // Counted while parsing, before anything of a deep value is built.
  const json::parser_callback_t countDepth = [&tooDeep](int depth, json::parse_event_t event,
                                                        json&) {
    const bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= deepestNesting) tooDeep = true;
    return !tooDeep;
  };
  json parsed = json::parse(text, countDepth, /*allow_exceptions=*/false);
  if (tooDeep) return std::string("nested too deeply");
  if (!parsed.is_object()) return std::string("not a JSON object");
  return parsed;
}

json readStore(const std::filesystem::path& file) {
  const std::optional<std::string> text = readBounded(file);
  if (!text) return json::object();  // no settings yet
  auto parsed = parseStore(*text);
  if (auto* values = std::get_if<json>(&parsed)) return std::move(*values);
  Log::app().error("settings file {} is damaged ({}); starting with empty settings", file.string(),
                   std::get<std::string>(parsed));
  moveAside(file);
  return json::object();
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file)
    : file_(std::move(file)), values_(readStore(file_)) {}

UserDefaults& UserDefaults::standard() {
  static UserDefaults store(AppFolders::configFolder() / "settings.json");
  return store;
}

std::optional<nlohmann::json> UserDefaults::stored(std::string_view key) const {
  const std::lock_guard lock(valuesMutex_);
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return *found;
}

std::optional<UserDefaults::Value> UserDefaults::object(std::string_view key) const {
  const auto value = stored(key);
  if (!value) return std::nullopt;
  return decode(*value);
}

bool UserDefaults::contains(std::string_view key) const { return stored(key).has_value(); }

std::optional<bool> UserDefaults::boolObject(std::string_view key) const {
  const auto value = object(key);
  if (!value || !std::holds_alternative<bool>(*value)) return std::nullopt;
  return std::get<bool>(*value);
}

std::optional<std::int64_t> UserDefaults::int64Object(std::string_view key) const {
  const auto value = object(key);
  if (!value || !std::holds_alternative<std::int64_t>(*value)) return std::nullopt;
  return std::get<std::int64_t>(*value);
}

std::optional<double> UserDefaults::doubleObject(std::string_view key) const {
  const auto value = object(key);
  if (!value) return std::nullopt;
  if (std::holds_alternative<double>(*value)) return std::get<double>(*value);
  if (std::holds_alternative<std::int64_t>(*value)) {
    return static_cast<double>(std::get<std::int64_t>(*value));
  }
  return std::nullopt;
}

std::optional<Instant> UserDefaults::dateObject(std::string_view key) const {
  const auto value = object(key);
  if (!value || !std::holds_alternative<Instant>(*value)) return std::nullopt;
  return std::get<Instant>(*value);
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
  const auto value = object(key);
  if (!value) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&*value)) return *text;
  if (const auto* truth = std::get_if<bool>(&*value)) return *truth ? "1" : "0";
  if (const auto* integer = std::get_if<std::int64_t>(&*value)) return std::to_string(*integer);
  if (const auto* number = std::get_if<double>(&*value)) return fmt::format("{}", *number);
  return std::nullopt;
}

bool UserDefaults::boolean(std::string_view key) const {
  const auto value = object(key);
  if (!value) return false;
  if (const auto* truth = std::get_if<bool>(&*value)) return *truth;
  if (const auto* integer = std::get_if<std::int64_t>(&*value)) return *integer != 0;
  if (const auto* number = std::get_if<double>(&*value)) return *number != 0;
  if (const auto* text = std::get_if<std::string>(&*value)) return textAsBoolean(*text);
  return false;
}

void UserDefaults::set(std::string_view key, const Value& value) {
  {
    const std::lock_guard lock(valuesMutex_);
    values_[std::string(key)] = encode(value);
  }
  write();
}

void UserDefaults::remove(std::string_view key) {
  {
    const std::lock_guard lock(valuesMutex_);
    values_.erase(std::string(key));
  }
  write();
}

void UserDefaults::write() {
  // Writes run one at a time, each with the values as they are when it starts, so a later write
  // never loses to an earlier one.
  std::string failure;
  bool replacedText = false;
  {
    const std::lock_guard writing(writeMutex_);
    std::string text;
    {
      const std::lock_guard lock(valuesMutex_);
      try {
        text = values_.dump(2) + "\n";
      } catch (const json::type_error&) {
        // A text that is not UTF-8 (a path on a disk from another system) has no JSON form.
        // The other settings must still be saved, so it is saved with U+FFFD in place of the
        // bytes that cannot be written.
        text = values_.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
        replacedText = true;
      }
    }
    try {
      std::filesystem::create_directories(file_.parent_path());
      AtomicFile::write(file_, text, 0600);  // settings are the user's own
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  if (replacedText)
    Log::app().error("a setting is not valid UTF-8; saved with U+FFFD in its place");
  if (!failure.empty()) Log::app().error("could not save the settings: {}", failure);
}

}  // namespace lh
