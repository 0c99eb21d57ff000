#include "core/storage/StoredName.h"

#include <algorithm>
#include <array>

namespace lh {
namespace {

bool isRefused(unsigned char c) {
  return c < 0x20 || c == 0x7f ||
         std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
}

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool isDeviceName(std::string_view stem) {
  static constexpr std::array<std::string_view, 4> fixed = {"CON", "PRN", "AUX", "NUL"};
  std::string upper(stem);
  std::transform(upper.begin(), upper.end(), upper.begin(), asciiUpper);
  if (std::find(fixed.begin(), fixed.end(), upper) != fixed.end()) return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace

std::string storedName(std::string_view name) {
  std::string stored(name);
  std::replace_if(
      stored.begin(), stored.end(), [](char c) { return isRefused(static_cast<unsigned char>(c)); },
      '_');
  for (auto last = stored.rbegin(); last != stored.rend() && (*last == '.' || *last == ' ');
       ++last) {
    *last = '_';
  }
  const std::size_t stemEnd = std::min(stored.find('.'), stored.size());
  const std::string_view stem = std::string_view(stored).substr(0, stemEnd);
  if (isDeviceName(stem)) return std::string(stem) + "_" + stored.substr(stemEnd);
  return stored;
}

}  // namespace lh
