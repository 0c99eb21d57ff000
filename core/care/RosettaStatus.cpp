/*
 * Compares the architectures built into the located kiwix-serve with this machine's and, when none
 * matches, looks for enabled binfmt handlers. The set from foreignArchitectures drives both
 * answers: when it is empty, isNeeded gives false and isInstalled gives true. Names are compared
 * as text, so the machine's name goes through architectureName first.
 */
#include "core/care/RosettaStatus.h"

#include <sys/utsname.h>

#include <fstream>
#include <string>

#include "core/processes/HelperBinary.h"
#include "core/processes/MachO.h"

namespace lh::RosettaStatus {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> kiwixServePath() {
  if (auto location = locate(HelperBinary::kiwixServe)) return location->url;
  return std::nullopt;
}

// The word binfmt handlers use for an architecture in their names and interpreters.
std::string_view handlerWord(std::string_view architecture) {
  // Turns "arm64" into "aarch64", so that a handler named "qemu-aarch64" is found.
  return architecture == "arm64" ? "aarch64" : architecture;
}

bool enabledFile(const fs::path& file) {
  std::ifstream in(file);
  std::string first;
  // Only the first line counts; an unreadable or empty file reads as not enabled.
  return std::getline(in, first) && first == "enabled";
}

}  // namespace

std::vector<std::string> installArguments() {
  return {"apt-get", "install", "-y", std::string(emulatorPackage)};
}

std::string installCommandLine() {
  std::string line = "sudo";
  for (const auto& argument : installArguments()) line += " " + argument;
  return line;
}

std::string architectureName(std::string_view machine) {
  if (machine == "aarch64" || machine.starts_with("arm64")) return "arm64";
  if (machine == "amd64") return "x86_64";
  return std::string(machine);
}

std::string machineArchitecture() {
  struct utsname name {};
  // The empty name equals no real architecture, so after a failed uname a helper with known
  // architectures counts as foreign.
  if (::uname(&name) != 0) return {};
  return architectureName(name.machine);
}

std::set<std::string> foreignArchitectures(const std::set<std::string>& helper,
                                           std::string_view machine) {
  const auto own = architectureName(machine);
  // One native architecture is enough: on x86_64, {x86_64, arm64} gives an empty set and {arm64}
  // gives {arm64}.
  if (helper.empty() || helper.contains(own)) return {};
  return helper;
}

bool isNeeded(const std::optional<fs::path>& kiwixServe, std::string_view machine) {
  if (!kiwixServe) return false;
  return !foreignArchitectures(MachO::architectures(*kiwixServe), machine).empty();
}

bool isNeeded() { return isNeeded(kiwixServePath(), machineArchitecture()); }

bool isInstalled(const std::set<std::string>& foreign, const fs::path& folder) {
  if (foreign.empty()) return true;
  // The whole mechanism may be switched off ("echo 0 > status").
  if (fs::exists(folder / "status") && !enabledFile(folder / "status")) return false;
  for (const auto& architecture : foreign) {
    bool found = false;
    std::error_code error;
    // With the error code, a missing or unreadable folder ends the loop instead of throwing, and
    // the architecture stays not found.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const auto name = it->path().filename().string();
      // These two are binfmt_misc's own control files, not handlers.
      if (name == "status" || name == "register") continue;
      if (name.find(handlerWord(architecture)) != std::string::npos && enabledFile(it->path())) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

bool isInstalled(const fs::path& folder) {
  const auto path = kiwixServePath();
  if (!path) return true;
  return isInstalled(foreignArchitectures(MachO::architectures(*path), machineArchitecture()),
                     folder);
}

}  // namespace lh::RosettaStatus
