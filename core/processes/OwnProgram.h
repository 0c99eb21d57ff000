#pragma once
// Where the project's own small programs are found (lh-launch, which starts every helper, and
// lh-pdf-text, which reads a PDF's text for the app): beside the running program, else in
// ../libexec/larkspurhold from the running program's folder (the installed layout), else, for a
// program run from the build folder only, where this build made the program (BuildTree.h: the
// app as scripts/run.sh starts it, the tests, the benchmarks, the demo maker). Unlike the
// third-party helpers (HelperBinary), they never come from the bin folder or a system folder:
// they belong to this very build. Nothing is cached. Callable from any thread.

#include <filesystem>
#include <optional>
#include <string_view>

namespace lh::OwnProgram {

// The program `name` in the first of those places that holds it as an executable file for
// this user. Nothing when none does.
std::optional<std::filesystem::path> locate(std::string_view name);

// Where the installed layout keeps `name`, for telling the user what is missing:
// ../libexec/larkspurhold/<name> from the running program's folder, or `name` alone when the
// running program cannot be known.
std::filesystem::path installedPath(std::string_view name);

}  // namespace lh::OwnProgram
