/*
 * Builds candidate paths from the target of /proc/self/exe and returns the first that is a regular
 * file this user may execute. Candidates are tested in the order they were added, so that order is
 * the preference.
 */
#include "core/processes/OwnProgram.h"

#include <unistd.h>

#include <vector>

#include "core/storage/BuildTree.h"

namespace lh::OwnProgram {

namespace {

std::optional<std::filesystem::path> runningProgram() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return self;
}

}  // namespace

std::optional<std::filesystem::path> locate(std::string_view name) {
  std::vector<std::filesystem::path> candidates;
  if (const auto self = runningProgram()) {
    candidates.push_back(self->parent_path() / name);
    // Added only when the running program is known; otherwise installedPath gives the bare name,
    // which would be tested against the current folder.
    candidates.push_back(installedPath(name));
  }
  if (auto built = BuildTree::builtFile(name)) candidates.push_back(std::move(*built));
  for (const auto& candidate : candidates) {
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::filesystem::path installedPath(std::string_view name) {
  const auto self = runningProgram();
  if (!self) return std::filesystem::path(name);
  return self->parent_path().parent_path() / "libexec" / "larkspurhold" / name;
}

}  // namespace lh::OwnProgram
