#include "core/storage/Resources.h"

#include <system_error>

#include "core/storage/BuildTree.h"

namespace lh::Resources {

namespace {

bool lies(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

std::optional<std::filesystem::path> installedPrefix(
    const std::filesystem::path& executable,
    const std::optional<std::filesystem::path>& buildFolder) {
  const auto prefix = executable.parent_path().parent_path();
  std::error_code error;
  if (std::filesystem::is_directory(prefix / "share" / "larkspurhold", error)) return prefix;
  if (buildFolder && lies(executable, *buildFolder)) return std::nullopt;
  return prefix;
}

std::optional<std::filesystem::path> installedPrefix() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return installedPrefix(executable, BuildTree::folder());
}

std::filesystem::path folder() {
  if (const auto prefix = installedPrefix()) return *prefix / "share" / "larkspurhold";
  // Only a program of the build tree gets here with the source tree's folder; an installed one
  // that cannot tell where it runs looks where the package puts it.
  return BuildTree::resources().value_or("/usr/share/larkspurhold");
}

}  // namespace lh::Resources
