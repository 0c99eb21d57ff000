/*
 * Decides from the magic number at the front of an executable which architectures it holds, and
 * from those names how to launch it. The path overload of `architectures` loads the start of the
 * file and hands it to the byte overload, which picks the thin Mach-O, universal or ELF reader;
 * `launchCommand` sees only the resulting set and the machine name. A file that is unreadable or
 * not recognised ends as an empty set and is therefore launched directly.
 */
#include "core/processes/MachO.h"

#include <sys/utsname.h>

#include <algorithm>
#include <fstream>
#include <optional>

namespace lh::MachO {

namespace {

constexpr std::size_t headerLimit = 4096;
constexpr std::uint32_t cpuTypeX86 = 7;
constexpr std::uint32_t cpuTypeArm = 12;
constexpr std::uint16_t elfMachineX86_64 = 62;
constexpr std::uint16_t elfMachineAArch64 = 183;

// Only the low 24 bits name the CPU; the top byte holds the 64-bit ABI flag.
std::optional<std::string> machOArchitecture(std::uint32_t cpuType) {
  switch (cpuType & 0x00FFFFFF) {
    case cpuTypeX86:
      return "x86_64";
    case cpuTypeArm:
      return "arm64";
    default:
      return std::nullopt;
  }
}

// Needs the 8 bytes its caller has checked. The count comes from the file, so at most 8 records
// are examined and the loop ends where the bytes do: record 1 starts at 8 + 20 = 28 and needs 32
// bytes.
std::set<std::string> universalArchitectures(std::span<const std::uint8_t> header) {
  std::set<std::string> names;
  const std::uint32_t count = readUInt32(4, false, header);
  const std::uint32_t examined = std::min<std::uint32_t>(count, 8);
  for (std::uint32_t record = 0; record < examined; ++record) {
    const std::size_t offset = 8 + 20 * static_cast<std::size_t>(record);
    if (header.size() < offset + 4) break;
    if (auto name = machOArchitecture(readUInt32(offset, false, header))) names.insert(*name);
  }
  return names;
}

std::set<std::string> elfArchitectures(std::span<const std::uint8_t> header) {
  // e_ident[EI_DATA] (offset 5) gives the byte order: 1 little-endian, 2 big-endian; e_machine
  // is the 16-bit field at offset 18.
  if (header.size() < 20) return {};
  const bool littleEndian = header[5] == 1;
  // The shifts are done in int, hence the casts back. Little-endian bytes 3E 00 give 0x003E = 62.
  const std::uint16_t machine = littleEndian
                                    ? static_cast<std::uint16_t>(header[18] | (header[19] << 8))
                                    : static_cast<std::uint16_t>((header[18] << 8) | header[19]);
  if (machine == elfMachineX86_64) return {"x86_64"};
  if (machine == elfMachineAArch64) return {"arm64"};
  return {};
}

std::string machineName() {
  utsname system{};
  if (::uname(&system) != 0) return "";
  return system.machine;
}

}  // namespace

std::uint32_t readUInt32(std::size_t offset, bool littleEndian,
                         std::span<const std::uint8_t> bytes) {
  // Each byte is widened before its shift; a plain byte would become a signed int, and shifting it
  // by 24 could reach the sign bit.
  std::uint32_t value = (std::uint32_t{bytes[offset]} << 24) |
                        (std::uint32_t{bytes[offset + 1]} << 16) |
                        (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
  if (littleEndian) value = __builtin_bswap32(value);
  return value;
}

std::set<std::string> architectures(std::span<const std::uint8_t> header) {
  if (header.size() < 8) return {};
  // Read most significant byte first, so 0xCFFAEDFE means a little-endian file. Its CPU field 07
  // 00 00 01 is then read as 0x01000007, and the mask leaves 7, "x86_64".
  const std::uint32_t magic = readUInt32(0, false, header);
  switch (magic) {
    case 0xFEEDFACF:
    case 0xCFFAEDFE: {
      const auto name = machOArchitecture(readUInt32(4, magic == 0xCFFAEDFE, header));
      if (!name) return {};
      return {*name};
    }
    case 0xCAFEBABE:
      return universalArchitectures(header);
    case 0x7F454C46:  // "\x7fELF"
      return elfArchitectures(header);
    default:
      return {};
  }
}

std::set<std::string> architectures(const std::filesystem::path& executable) {
  std::ifstream in(executable, std::ios::binary);
  if (!in) return {};
  std::vector<std::uint8_t> header(headerLimit);
  in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
  // A file shorter than the limit must lose the zero padding, or the length checks would accept
  // bytes that were never read.
  header.resize(static_cast<std::size_t>(in.gcount()));
  return architectures(header);
}

LaunchCommand launchCommand(const std::filesystem::path& executable, std::string_view machine) {
  const auto names = architectures(executable);
  if (names.contains("x86_64") && !names.contains("arm64") && machine.starts_with("arm64")) {
    return {"/usr/bin/arch", {"-x86_64", executable.string()}};
  }
  return {executable, {}};
}

LaunchCommand launchCommand(const std::filesystem::path& executable) {
  return launchCommand(executable, machineName());
}

}  // namespace lh::MachO
