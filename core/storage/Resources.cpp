#include "core/storage/Resources.h"

#include <system_error>

namespace lh::Resources {

std::filesystem::path folder() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const auto installed = executable.parent_path().parent_path() / "share" / "larkspurhold";
    if (std::filesystem::is_directory(installed, error)) return installed;
  }
  return LH_SOURCE_RESOURCES_DIR;
}

}  // namespace lh::Resources
