#pragma once
// What a program run from the build folder needs of its build: the build folder itself, the
// source tree's resources folder, and where the build wrote the project's own programs and the
// app's modules.
//
// Only programs that never leave the build folder carry these paths: the tests, the
// benchmarks, the demo maker and the app as scripts/run.sh starts it. The program that is
// installed and packaged is linked with an empty variant instead (BuildTreeInstalled.cpp,
// chosen when it is linked: core/CMakeLists.txt), so it holds no path of the build tree and
// never runs or loads anything from a build folder, which may lie where anyone can write; a
// file missing from its installed tree stays missing. Safe from any thread.

#include <filesystem>
#include <optional>
#include <string_view>

namespace lh::BuildTree {

// The folder this build writes into; none in an installed program.
std::optional<std::filesystem::path> folder();

// The source tree's resources folder; none in an installed program.
std::optional<std::filesystem::path> resources();

// Where this build wrote the file named `name` ("lh-pdf-text", "libLarkspurholdWeb.so"); none
// for a name it does not make, and always none in an installed program.
std::optional<std::filesystem::path> builtFile(std::string_view name);

}  // namespace lh::BuildTree
