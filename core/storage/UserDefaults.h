#pragma once
// The user's defaults: one typed key-value store in a JSON file, by default
// $XDG_CONFIG_HOME/larkspurhold/settings.json.
//
// Each value keeps its type (truth value, integer, double, text, date), because readers ask in
// two ways: for an object of one type (anything else counts as absent), or through the boolean
// and text readings, which convert other types as the platform's user defaults do. The file is
// read once, when the store is made, and written atomically (temporary file, then rename) after
// every change, so nothing needs saving at quit and a crash never leaves half a file. A file that
// cannot be parsed, is not a JSON object, is larger than 1 MiB or nests values more than 64
// deep is damaged: it is moved aside to "settings.json.damaged" rather than overwritten, a log
// line says why, and the store starts empty.
//
// On disk, truth values, numbers and texts are plain JSON; a date is {"date": seconds since
// 1970}. Values of any other JSON form are kept as they are and read as absent.
//
// Thread-safe: one mutex guards the values; a second keeps writes of the file in order.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/storage/Instant.h"

namespace lh {

class UserDefaults {
 public:
  using Value = std::variant<bool, std::int64_t, double, std::string, Instant>;

  // A store over `file`, reading it now when it exists. Failures are logged, never thrown: a
  // missing or unreadable file gives an empty store.
  explicit UserDefaults(std::filesystem::path file);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The process's one store over AppFolders::configFolder() / "settings.json", made on first use.
  static UserDefaults& standard();

  const std::filesystem::path& file() const { return file_; }

  // The stored value, when it is one of the five types.
  std::optional<Value> object(std::string_view key) const;
  bool contains(std::string_view key) const;

  // Typed-object readings: the value only when it is of that type (an integer also reads as a
  // double, since it is one exactly); otherwise nothing.
  std::optional<bool> boolObject(std::string_view key) const;
  std::optional<std::int64_t> int64Object(std::string_view key) const;
  std::optional<double> doubleObject(std::string_view key) const;
  std::optional<Instant> dateObject(std::string_view key) const;

  // The text reading: a text as it is, a number as its decimal text (a truth value as "1" or
  // "0"); nothing for a date or a missing key.
  std::optional<std::string> string(std::string_view key) const;

  // The boolean reading: false for a missing key; a truth value as it is; a number when not
  // zero; a text when it is "yes" or "true" in any case, or starts with a non-zero integer.
  bool boolean(std::string_view key) const;

  // Stores the value and writes the file; a failed write is logged and the value kept in memory.
  // A text that is not UTF-8 is written with U+FFFD in place of its bad bytes (JSON has no
  // other form for it), so the file always holds the other settings.
  void set(std::string_view key, const Value& value);
  // Removes the key (nothing when absent) and writes the file.
  void remove(std::string_view key);

 private:
  std::optional<nlohmann::json> stored(std::string_view key) const;
  void write();

  std::filesystem::path file_;
  mutable std::mutex valuesMutex_;
  nlohmann::json values_;
  std::mutex writeMutex_;
};

}  // namespace lh
