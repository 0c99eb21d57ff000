#pragma once
// Which processor architectures an executable file holds, and the command that launches it.
//
// Mach-O files (thin 64-bit in either byte order, and universal files) are read as the Mac
// needs them; ELF files are recognised too (e_machine 62 is "x86_64", 183 is "arm64"). An
// Intel-only executable on an Apple-silicon Mac runs through "/usr/bin/arch -x86_64"; on
// Linux a foreign executable is run by the kernel's binfmt handler, so helpers launch
// directly there (the machine name of an ARM Linux is "aarch64", never "arm64").
// Stateless; nothing is cached; callable from any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lh::MachO {

// The program to execute and the arguments that go before the caller's own.
struct LaunchCommand {
  std::filesystem::path executable;
  std::vector<std::string> leadingArguments;
  bool operator==(const LaunchCommand&) const = default;
};

// The 32-bit value at `offset` of `bytes`, most significant byte first, or least significant
// first when `littleEndian` is set. The caller keeps offset + 4 within the bytes.
std::uint32_t readUInt32(std::size_t offset, bool littleEndian,
                         std::span<const std::uint8_t> bytes);

// "x86_64" and/or "arm64" for the first bytes of an executable file; empty when nothing is
// recognised.
std::set<std::string> architectures(std::span<const std::uint8_t> header);
// The same for a file: its first 4,096 bytes are read; an unreadable file gives the empty set.
std::set<std::string> architectures(const std::filesystem::path& executable);

// The launch command of `executable` on a machine whose `uname` machine name is `machine`.
LaunchCommand launchCommand(const std::filesystem::path& executable, std::string_view machine);
// The same on this machine.
LaunchCommand launchCommand(const std::filesystem::path& executable);

}  // namespace lh::MachO
