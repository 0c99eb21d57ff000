#pragma once
// The folder of what the app carries beside its program: the map page ("web"), the scenario
// file and the helper programs' versions ("bin"). An installed app (a prefix P holding
// P/bin/larkspurhold) finds it at P/share/larkspurhold, and its helpers and own small programs
// in P/libexec/larkspurhold. A program run from the build folder (scripts/run.sh, the tests)
// uses the source tree's resources folder (BuildTree.h); a program anywhere else never does,
// and the installed program does not even know that folder, so an installed tree that lacks a
// resource shows the loss instead of hiding it.

#include <filesystem>
#include <optional>

namespace lh::Resources {

// The prefix P the running program is installed under: the parent of its folder, when
// P/share/larkspurhold exists or the program does not lie in this build's folder (always, for
// the installed program, which knows no build folder). Nothing for a program run from the build
// folder.
std::optional<std::filesystem::path> installedPrefix();

// P/share/larkspurhold for an installed program, else the source tree's resources folder.
std::filesystem::path folder();

// The same rule for a program at `executable`, with `buildFolder` the folder this build writes
// into (none for the installed program).
std::optional<std::filesystem::path> installedPrefix(
    const std::filesystem::path& executable,
    const std::optional<std::filesystem::path>& buildFolder);

}  // namespace lh::Resources
