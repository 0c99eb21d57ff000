#include "core/storage/UserDefaults.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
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

json readStore(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return json::object();  // no settings yet
  std::stringstream text;
  text << stream.rdbuf();
  json parsed = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) return parsed;
  Log::app().error("settings file {} is not a JSON object; starting with empty settings",
                   file.string());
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
  {
    const std::lock_guard writing(writeMutex_);
    std::string text;
    {
      const std::lock_guard lock(valuesMutex_);
      text = values_.dump(2) + "\n";
    }
    try {
      std::filesystem::create_directories(file_.parent_path());
      AtomicFile::write(file_, text, 0600);  // settings are the user's own
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  if (!failure.empty()) Log::app().error("could not save the settings: {}", failure);
}

}  // namespace lh
