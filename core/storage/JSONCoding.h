#pragma once
// Strict reading and writing of JSON records that are stored or exchanged (passages kept with a
// chat answer, sidecar files): a record either has exactly the shape its type promises or
// decoding fails with a DecodingError that names the member and why.
//
// The readers follow one rule per JSON type:
// - a text must be a JSON string;
// - an integer must be a JSON number with no fraction that fits in 64 bits (3 and 3.0 read as 3;
//   3.5 and 1e30 fail);
// - a double is any JSON number;
// - a truth value must be a JSON boolean;
// - an optional member may be missing or null; when present it follows the rule of its type.
//
// Writing goes through `dumpCompact`, which refuses a number that is not finite (JSON has no
// form for it) instead of writing null, and replaces invalid UTF-8 in texts with U+FFFD.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/storage/Error.h"

namespace lh {

// A JSON value that does not have the shape its type needs. what() is the description;
// `codingPath` says where, as member names and array indices ("[2].source.video.id"; empty for
// the top level).
class DecodingError : public Error {
 public:
  DecodingError(std::string description, std::string codingPath)
      : Error(std::move(description)), codingPath_(std::move(codingPath)) {}
  const std::string& codingPath() const { return codingPath_; }

 private:
  std::string codingPath_;
};

// A value that has no JSON form (a number that is not finite).
class EncodingError : public Error {
 public:
  using Error::Error;
};

namespace JSONCoding {

// The coding path of `member` inside the object at `path`.
std::string memberPath(std::string_view path, std::string_view member);
// The coding path of element `index` of the array at `path`.
std::string elementPath(std::string_view path, std::size_t index);

// Fails unless `value` is a JSON object.
void requireObject(const nlohmann::json& value, std::string_view path);
// Fails unless `value` is a JSON array.
void requireArray(const nlohmann::json& value, std::string_view path);

// Required members of the object `object` (at `path`): fail when missing, null or of another type.
std::string string(const nlohmann::json& object, std::string_view key, std::string_view path);
std::int64_t int64(const nlohmann::json& object, std::string_view key, std::string_view path);
double number(const nlohmann::json& object, std::string_view key, std::string_view path);
bool boolean(const nlohmann::json& object, std::string_view key, std::string_view path);
// The member itself, present and not null; fails otherwise.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key,
                             std::string_view path);

// Optional members: missing or null give nothing; a value of another type fails.
std::optional<std::string> optionalString(const nlohmann::json& object, std::string_view key,
                                          std::string_view path);
std::optional<std::int64_t> optionalInt64(const nlohmann::json& object, std::string_view key,
                                          std::string_view path);
std::optional<double> optionalNumber(const nlohmann::json& object, std::string_view key,
                                     std::string_view path);

// Reads one JSON value that is itself a text, an integer or a number, with the rules above.
std::string stringValue(const nlohmann::json& value, std::string_view path);
std::int64_t int64Value(const nlohmann::json& value, std::string_view path);
double numberValue(const nlohmann::json& value, std::string_view path);

// A finite number as a JSON value; throws EncodingError for NaN and the infinities.
nlohmann::json finiteNumber(double value, std::string_view what);

// Compact text (no white space), invalid UTF-8 replaced with U+FFFD. Throws EncodingError when
// the value holds a number that is not finite.
std::string dumpCompact(const nlohmann::json& value);

// Parses text into a JSON value; throws DecodingError ("The given data was not valid JSON.")
// when it is not JSON.
nlohmann::json parse(std::string_view text);

// The JSON value of `text`, or none when `text` is not one JSON text (white space around it
// allowed). nlohmann's parser takes a NUL byte for the end of its input and would read
// "{}\0junk" as {}; a JSON text never holds a raw NUL (inside a string it must be escaped), so a
// text with one is refused before parsing.
std::optional<nlohmann::json> parseIfValid(std::string_view text);

}  // namespace JSONCoding
}  // namespace lh
