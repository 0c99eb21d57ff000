// The build tree's paths, for programs that run from the build folder (BuildTree.h). The paths
// are compiled in from the build (core/CMakeLists.txt); an app module the build does not make
// comes as an empty path.
#include "core/storage/BuildTree.h"

// A build without the app (the fuzz build) makes none of its modules.
#ifndef LH_WEB_MODULE_BUILD_PATH
#define LH_WEB_MODULE_BUILD_PATH ""
#endif
#ifndef LH_MEDIA_MODULE_BUILD_PATH
#define LH_MEDIA_MODULE_BUILD_PATH ""
#endif
#ifndef LH_PRINT_MODULE_BUILD_PATH
#define LH_PRINT_MODULE_BUILD_PATH ""
#endif
#ifndef LH_LOCATION_MODULE_BUILD_PATH
#define LH_LOCATION_MODULE_BUILD_PATH ""
#endif

namespace lh::BuildTree {

std::optional<std::filesystem::path> folder() { return std::filesystem::path(LH_BUILD_DIR); }

std::optional<std::filesystem::path> resources() {
  return std::filesystem::path(LH_SOURCE_RESOURCES_DIR);
}

std::optional<std::filesystem::path> builtFile(std::string_view name) {
  static const char* const built[] = {LH_LAUNCHER_BUILD_PATH,     LH_PDF_TEXT_BUILD_PATH,
                                      LH_WEB_MODULE_BUILD_PATH,   LH_MEDIA_MODULE_BUILD_PATH,
                                      LH_PRINT_MODULE_BUILD_PATH, LH_LOCATION_MODULE_BUILD_PATH};
  for (const char* path : built) {
    const std::filesystem::path file(path);
    if (!file.empty() && file.filename() == name) return file;
  }
  return std::nullopt;
}

}  // namespace lh::BuildTree
