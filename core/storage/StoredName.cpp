#include "core/storage/StoredName.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/text/Unicode.h"

namespace lh {
namespace {

// The longest extension a cut name keeps; a longer "extension" is part of the name itself.
constexpr std::size_t longestKeptExtension = 32;

bool isRefused(unsigned char c) {
  return c < 0x20 || c == 0x7f ||
         std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
}

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool isDeviceName(std::string_view base) {
  static constexpr std::array<std::string_view, 6> fixed = {"CON", "PRN",    "AUX",
                                                            "NUL", "CONIN$", "CONOUT$"};
  // Windows takes ¹ ² ³ for the digits they are.
  static constexpr std::array<std::string_view, 13> numbers = {
      "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\u00b9", "\u00b2", "\u00b3"};
  std::string upper(base);
  std::transform(upper.begin(), upper.end(), upper.begin(), asciiUpper);
  if (std::find(fixed.begin(), fixed.end(), upper) != fixed.end()) return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  return std::find(numbers.begin(), numbers.end(), std::string_view(upper).substr(3)) !=
         numbers.end();
}

void replaceTrailingDotsAndSpaces(std::string& name) {
  for (auto last = name.rbegin(); last != name.rend() && (*last == '.' || *last == ' '); ++last) {
    *last = '_';
  }
}

// Where the extension kept by a cut begins (its dot); the name's size when it has none.
std::size_t extensionStart(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > longestKeptExtension) {
    return name.size();
  }
  return dot;
}

// Where a device name ends in `name`: the end of its part before the first dot, when that part,
// blanks at its end aside, is a device name.
std::optional<std::size_t> deviceNameEnd(std::string_view name) {
  const std::size_t end = std::min(name.find('.'), name.size());
  std::string_view base = name.substr(0, end);
  while (base.ends_with(' ')) base.remove_suffix(1);
  if (!isDeviceName(base)) return std::nullopt;
  return end;
}

// `given` made safe, with `mark` before its extension, and cut to fit with the mark and the
// extension whole.
std::string fitted(std::string_view given, std::string_view mark) {
  std::string name(given);
  std::replace_if(
      name.begin(), name.end(), [](char c) { return isRefused(static_cast<unsigned char>(c)); },
      '_');
  replaceTrailingDotsAndSpaces(name);
  const std::size_t dot = extensionStart(name);
  std::string stem = name.substr(0, dot);
  const std::string tail = std::string(mark) + name.substr(dot);
  // The "_" a device name takes counts toward the length too.
  const bool device = deviceNameEnd(stem + tail).has_value();
  const std::size_t room = longestStoredName - std::min(longestStoredName, tail.size() + device);
  if (stem.size() > room) {
    stem = std::string(Unicode::prefixWithin(stem, room));
    if (tail.empty()) replaceTrailingDotsAndSpaces(stem);
  }
  std::string stored = stem + tail;
  if (const auto end = deviceNameEnd(stored)) stored.insert(*end, "_");
  return stored;
}

}  // namespace

std::string storedName(std::string_view name) { return fitted(name, ""); }

std::string numberedStoredName(std::string_view name, int number) {
  return fitted(name, "-" + std::to_string(number));
}

}  // namespace lh
