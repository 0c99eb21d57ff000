#include "core/storage/Resources.h"

#include <system_error>

namespace lh::Resources {

namespace {

bool lies(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

std::optional<std::filesystem::path> installedPrefix(const std::filesystem::path& executable,
                                                     const std::filesystem::path& buildFolder) {
  const auto prefix = executable.parent_path().parent_path();
  std::error_code error;
  if (std::filesystem::is_directory(prefix / "share" / "larkspurhold", error)) return prefix;
  if (lies(executable, buildFolder)) return std::nullopt;
  return prefix;
}

std::optional<std::filesystem::path> installedPrefix() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return installedPrefix(executable, LH_BUILD_DIR);
}

std::filesystem::path folder() {
  if (const auto prefix = installedPrefix()) return *prefix / "share" / "larkspurhold";
  return LH_SOURCE_RESOURCES_DIR;
}

}  // namespace lh::Resources
