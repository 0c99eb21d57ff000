/*
 * Builds the app's folder paths anew at each call from the environment, caching nothing; the home
 * folder is looked up only when an XDG variable gives no usable base.
 */
#include "core/storage/AppFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace lh::AppFolders {

namespace {

std::filesystem::path baseFolder(const char* variable, const std::filesystem::path& fallback) {
  const char* value = std::getenv(variable);
  if (value && *value && std::filesystem::path(value).is_absolute()) return value;
  return homeFolder() / fallback;
}

}  // namespace

std::filesystem::path homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // The returned path copies the text out of the entry, which a later password lookup may
  // overwrite.
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::filesystem::path configFolder() {
  return baseFolder("XDG_CONFIG_HOME", ".config") / "larkspurhold";
}

std::filesystem::path supportFolder() {
  return baseFolder("XDG_DATA_HOME", ".local/share") / "larkspurhold";
}

std::filesystem::path cacheFolder() {
  return baseFolder("XDG_CACHE_HOME", ".cache") / "larkspurhold";
}

}  // namespace lh::AppFolders
