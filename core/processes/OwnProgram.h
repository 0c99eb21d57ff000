#pragma once
// Where the project's own small programs are found (lh-launch, which starts every helper, and
// lh-pdf-text, which reads a PDF's text for the app): beside the running program, else in
// ../libexec/larkspurhold from the running program's folder (the installed layout), else where
// this build made the program (a run from the build tree: the app, the tests, the benchmarks,
// the demo maker). Unlike the third-party helpers (HelperBinary), they never come from the bin
// folder or a system folder: they belong to this very build. Nothing is cached. Callable from
// any thread.

#include <filesystem>
#include <optional>
#include <string_view>

namespace lh::OwnProgram {

// The program `name` in the first of those places that holds it as an executable file for
// this user; `builtAt` is where this build wrote it. Nothing when none does.
std::optional<std::filesystem::path> locate(std::string_view name,
                                            const std::filesystem::path& builtAt);

}  // namespace lh::OwnProgram
