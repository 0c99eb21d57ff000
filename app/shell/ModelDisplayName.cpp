#include "app/shell/ModelDisplayName.h"

#include <algorithm>
#include <array>

namespace lh {
namespace {

// Only these spellings: other letter cases of the same tags stay in the name.
constexpr std::array<std::string_view, 13> removedParts = {
    ".gguf",
    "-KQuant-17GB-Q4_K_M",
    "-KQuant-Dynamic-Q4_K_XL",
    "-UD-Q4_K_XL",
    "-Q4_K_M",
    "-Q5_K_M",
    "-Q6_K",
    "-Q8_0",
    "-Instruct-2507",
    "-Instruct",
    "-instruct",
    "-q4_k_m",
    "-q8_0",
};

void removeAll(std::string& text, std::string_view part) {
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
    text.erase(at, part.size());
  }
}

}  // namespace

std::string modelDisplayName(std::string_view fileName) {
  std::string name(fileName);
  for (const auto part : removedParts) removeAll(name, part);
  std::replace(name.begin(), name.end(), '-', ' ');
  return name;
}

}  // namespace lh
