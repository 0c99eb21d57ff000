#pragma once
// Whether the reference-book helper can run on this computer when it was built for another
// processor. On Linux a foreign executable runs through the kernel's binfmt_misc handler (for
// instance the qemu-user-binfmt package's), so "installed" means an enabled handler for that
// architecture. Architecture names are "x86_64" and "arm64" (an ARM machine's "aarch64" reads as
// "arm64"). Nothing is cached; callable from any thread; never throws.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lh::RosettaStatus {

inline const std::filesystem::path defaultBinfmtFolder = "/proc/sys/fs/binfmt_misc";

// Debian's package of emulators for other processors' programs, registered with binfmt_misc.
inline constexpr std::string_view emulatorPackage = "qemu-user-binfmt";
// The command that installs it; it needs administrator rights (the app puts pkexec in front).
std::vector<std::string> installArguments();
// The same command for the user to paste into a terminal, with sudo in front.
std::string installCommandLine();

// "x86_64" or "arm64" for a uname machine name; other names as they are.
std::string architectureName(std::string_view machine);
// This machine's architecture from uname.
std::string machineArchitecture();

// The architectures `kiwix-serve` needs that this machine lacks: empty when the helper is
// missing, unreadable, or runs natively.
std::set<std::string> foreignArchitectures(const std::set<std::string>& helperArchitectures,
                                           std::string_view machine);
// kiwix-serve, as located, does not run natively here.
bool isNeeded();
bool isNeeded(const std::optional<std::filesystem::path>& kiwixServe, std::string_view machine);
// Every foreign architecture of the located helper has an enabled binfmt handler in `folder`
// (true when none is needed).
bool isInstalled(const std::filesystem::path& binfmtFolder = defaultBinfmtFolder);
bool isInstalled(const std::set<std::string>& foreign, const std::filesystem::path& binfmtFolder);

}  // namespace lh::RosettaStatus
