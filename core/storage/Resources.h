#pragma once
// The folder of what the app carries beside its program: the map page ("web"), the scenario
// file and the helper programs ("bin"). An installed app finds it at ../share/larkspurhold next
// to the folder of its executable; a build that is not installed uses the source tree's
// resources folder, whose path is compiled in.

#include <filesystem>

namespace lh::Resources {

std::filesystem::path folder();

}  // namespace lh::Resources
