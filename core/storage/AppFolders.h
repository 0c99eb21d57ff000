#pragma once
// The app's own folders outside the library, after the XDG base-directory rules:
// settings under $XDG_CONFIG_HOME (~/.config), support files such as the helper pid file
// under $XDG_DATA_HOME (~/.local/share), caches under $XDG_CACHE_HOME (~/.cache), each in a
// "larkspurhold" subfolder. A variable that is unset, empty or not absolute is ignored, as
// the XDG rules say. The folders are not created here.

#include <filesystem>

namespace lh::AppFolders {

// The user's home folder: $HOME when set, else the password database's entry.
std::filesystem::path homeFolder();

std::filesystem::path configFolder();
std::filesystem::path supportFolder();
std::filesystem::path cacheFolder();

}  // namespace lh::AppFolders
