#include "core/processes/OwnProgram.h"

#include <unistd.h>

#include <vector>

namespace lh::OwnProgram {

std::optional<std::filesystem::path> locate(std::string_view name,
                                            const std::filesystem::path& builtAt) {
  std::vector<std::filesystem::path> candidates;
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    candidates.push_back(self.parent_path() / name);
    candidates.push_back(self.parent_path().parent_path() / "libexec" / "larkspurhold" / name);
  }
  candidates.push_back(builtAt);
  for (const auto& candidate : candidates) {
    if (std::filesystem::is_regular_file(candidate, error) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace lh::OwnProgram
