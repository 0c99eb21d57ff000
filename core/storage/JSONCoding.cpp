/*
 * Reads typed values out of parsed JSON and writes JSON back as text, failing with an error that
 * says what was wrong. A reader of a named member first finds it, which settles missing and null,
 * and then checks its type under the path extended by the key. Nothing is kept between calls: the
 * caller passes the path down as it descends into objects and arrays, and it serves only the
 * error.
 */
#include "core/storage/JSONCoding.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace lh::JSONCoding {

namespace {

using nlohmann::json;

// The three number kinds of nlohmann share one name, since JSON itself knows only numbers.
std::string_view typeName(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "an array";
    case json::value_t::string:
      return "a string";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "a number";
    default:
      return "an unknown value";
  }
}

[[noreturn]] void typeMismatch(std::string_view expected, const json& found,
                               std::string_view path) {
  throw DecodingError(
      fmt::format("Expected to decode {} but found {} instead.", expected, typeName(found)),
      std::string(path));
}

// Walks arrays and objects to any depth; iterating an object yields its member values, so both
// take the same loop.
bool hasFiniteNumbersOnly(const json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& element : value) {
      if (!hasFiniteNumbersOnly(element)) return false;
    }
  }
  return true;
}

}  // namespace

std::string memberPath(std::string_view path, std::string_view member) {
  // No dot at the top level: element 2 of a top-level array is "[2]", and its member "source" is
  // "[2].source".
  if (path.empty()) return std::string(member);
  return fmt::format("{}.{}", path, member);
}

std::string elementPath(std::string_view path, std::size_t index) {
  return fmt::format("{}[{}]", path, index);
}

void requireObject(const json& value, std::string_view path) {
  if (!value.is_object()) typeMismatch("an object", value, path);
}

void requireArray(const json& value, std::string_view path) {
  if (!value.is_array()) typeMismatch("an array", value, path);
}

// The reference points into `object`, so it is valid only while that value lives unchanged. A
// value that is not an object is reported at `path`, a missing or null member at the path of the
// member itself.
const json& member(const json& object, std::string_view key, std::string_view path) {
  requireObject(object, path);
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    throw DecodingError(fmt::format("No value associated with key \"{}\".", key),
                        memberPath(path, key));
  }
  return *found;
}

std::string stringValue(const json& value, std::string_view path) {
  if (!value.is_string()) typeMismatch("a string", value, path);
  return value.get<std::string>();
}

// The parser stores 3 as unsigned, -3 as signed and 3.0 as a float, so each kind has its own
// branch. A number that cannot be held falls through to the last throw; a value that is no number
// fails as a type mismatch.
std::int64_t int64Value(const json& value, std::string_view path) {
  // nlohmann counts unsigned numbers as integers too: ask about them first, or a number
  // beyond the signed range would wrap around to a negative one.
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    // 9223372036854775807 passes; one more falls through to the error below.
    if (unsignedValue <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(unsignedValue);
    }
  } else if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  } else if (value.is_number_float()) {
    const double number = value.get<double>();
    // 2^63 is exactly representable; every whole double below it fits.
    constexpr double limit = 9223372036854775808.0;
    // The lower limit is included and the upper is not, because -2^63 fits in 64 bits and 2^63
    // does not. The range must be checked before the cast, which is undefined for a double out of
    // range. 3.5 fails since trunc gives 3.
    if (std::isfinite(number) && std::trunc(number) == number && number >= -limit &&
        number < limit) {
      return static_cast<std::int64_t>(number);
    }
  } else {
    typeMismatch("an integer", value, path);
  }
  throw DecodingError(fmt::format("Parsed JSON number <{}> does not fit in Int64.", value.dump()),
                      std::string(path));
}

double numberValue(const json& value, std::string_view path) {
  if (!value.is_number()) typeMismatch("a number", value, path);
  return value.get<double>();
}

std::string string(const json& object, std::string_view key, std::string_view path) {
  return stringValue(member(object, key, path), memberPath(path, key));
}

std::int64_t int64(const json& object, std::string_view key, std::string_view path) {
  return int64Value(member(object, key, path), memberPath(path, key));
}

double number(const json& object, std::string_view key, std::string_view path) {
  return numberValue(member(object, key, path), memberPath(path, key));
}

bool boolean(const json& object, std::string_view key, std::string_view path) {
  const json& value = member(object, key, path);
  if (!value.is_boolean()) typeMismatch("a boolean", value, memberPath(path, key));
  return value.get<bool>();
}

namespace {

// Null stands for both a missing member and a JSON null; otherwise the pointer leads into `object`
// and must not outlive it. A value that is not an object still throws, so an optional member never
// hides a record of the wrong shape.
const json* optionalMember(const json& object, std::string_view key, std::string_view path) {
  requireObject(object, path);
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

}  // namespace

std::optional<std::string> optionalString(const json& object, std::string_view key,
                                          std::string_view path) {
  const json* value = optionalMember(object, key, path);
  if (!value) return std::nullopt;
  return stringValue(*value, memberPath(path, key));
}

std::optional<std::int64_t> optionalInt64(const json& object, std::string_view key,
                                          std::string_view path) {
  const json* value = optionalMember(object, key, path);
  if (!value) return std::nullopt;
  return int64Value(*value, memberPath(path, key));
}

std::optional<double> optionalNumber(const json& object, std::string_view key,
                                     std::string_view path) {
  const json* value = optionalMember(object, key, path);
  if (!value) return std::nullopt;
  return numberValue(*value, memberPath(path, key));
}

json finiteNumber(double value, std::string_view what) {
  if (!std::isfinite(value)) {
    throw EncodingError(fmt::format("Unable to encode {} {} directly in JSON.", what, value));
  }
  return value;
}

std::string dumpCompact(const json& value) {
  // Has to come before dump, which writes NaN and the infinities as null without complaint.
  if (!hasFiniteNumbersOnly(value)) {
    throw EncodingError("Unable to encode a number that is not finite directly in JSON.");
  }
  // Indent -1 keeps everything on one line, and `false` leaves non-ASCII characters unescaped.
  // Without the replace handler, invalid UTF-8 would make dump throw nlohmann's own exception.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json parse(std::string_view text) {
  auto value = parseIfValid(text);
  if (!value) {
    throw DecodingError("The given data was not valid JSON.", "");
  }
  // Moved out of the optional, which would otherwise copy the whole tree.
  return std::move(*value);
}

std::optional<json> parseIfValid(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // With exceptions turned off, a syntax error comes back as a discarded value, which is tested
  // next.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace lh::JSONCoding
