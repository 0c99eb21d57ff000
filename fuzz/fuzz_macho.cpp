// Feeds arbitrary bytes to the executable-header reader, as bytes and as a file. Beyond not
// crashing or reading out of bounds, it checks: the architectures are from the known set; a
// file gives what its first 4,096 bytes give; and the launch command runs the file itself, or
// through "/usr/bin/arch -x86_64" only on an Apple-silicon machine for an Intel-only file.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string>

#include "core/processes/MachO.h"

namespace {

namespace fs = std::filesystem;

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// A file of this process's own for the input, removed when the process ends.
struct InputFile {
  fs::path path = fs::temp_directory_path() / ("fuzz-macho-" + std::to_string(::getpid()));
  ~InputFile() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

const fs::path& inputFile() {
  static const InputFile file;
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::set<std::string> names = lh::MachO::architectures(bytes);
  for (const std::string& name : names) {
    require(name == "x86_64" || name == "arm64", "architectures are from the known set");
  }

  {
    std::ofstream out(inputFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::size_t read = size < 4096 ? size : 4096;
  require(lh::MachO::architectures(inputFile()) == lh::MachO::architectures(bytes.first(read)),
          "a file gives what its first 4,096 bytes give");

  const bool intelOnly = names.contains("x86_64") && !names.contains("arm64");
  for (const char* machine : {"arm64", "x86_64", "aarch64"}) {
    const lh::MachO::LaunchCommand command = lh::MachO::launchCommand(inputFile(), machine);
    const bool translated = intelOnly && std::string(machine) == "arm64";
    const lh::MachO::LaunchCommand expected =
        translated ? lh::MachO::LaunchCommand{"/usr/bin/arch", {"-x86_64", inputFile().string()}}
                   : lh::MachO::LaunchCommand{inputFile(), {}};
    require(command == expected, "only an Intel-only file on Apple silicon is translated");
  }
  return 0;
}
