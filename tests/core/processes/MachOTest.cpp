/*
 * Builds executable headers in memory and checks which architectures MachO reads from them, for
 * Mach-O, universal and ELF layouts, including truncated and foreign input. The same bytes written
 * to files then show how the architectures found and the machine's name together decide the launch
 * command. The last test leaves the made-up headers and uses the real /bin/sh of the machine it
 * runs on.
 */
#include "core/processes/MachO.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "core/storage/Bytes.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

using Names = std::set<std::string>;

// Writes the most significant byte first, with shifts of 24, 16, 8 and 0, so 0x0100000C becomes 01
// 00 00 0C. The buffer grows when the four bytes do not fit.
void putBigEndian(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  }
}

// Lays out an 8-byte header (magic and record count) and one 20-byte record per type, of which
// only the CPU type is filled in. Two types give 8 + 2 * 20 = 48 bytes. A smaller `keep` cuts the
// end off but leaves the count as it was, so the header then promises more than is there.
Bytes universal(const std::vector<std::uint32_t>& cpuTypes, std::size_t keep = SIZE_MAX) {
  Bytes bytes;
  putBigEndian(bytes, 0, 0xCAFEBABE);
  putBigEndian(bytes, 4, static_cast<std::uint32_t>(cpuTypes.size()));
  for (std::size_t i = 0; i < cpuTypes.size(); ++i) {
    putBigEndian(bytes, 8 + 20 * i, cpuTypes[i]);
    // Pads the record with zeros to its full 20 bytes; otherwise the last one would end right
    // after its type.
    bytes.resize(8 + 20 * (i + 1));
  }
  if (keep < bytes.size()) bytes.resize(keep);
  return bytes;
}

// The machine number sits in bytes 18 and 19 in the order that byte 5 names: 183 is B7 00 with
// order 1 and 00 B7 with order 2. All 64 bytes are filled before the cut, so a small `size` never
// makes these writes run past the end. A size of 19 leaves half of the number.
Bytes elf(std::uint8_t byteOrder, std::uint16_t machine, std::size_t size = 64) {
  Bytes bytes(64, 0);
  bytes[0] = 0x7F, bytes[1] = 'E', bytes[2] = 'L', bytes[3] = 'F', bytes[4] = 2;
  bytes[5] = byteOrder;
  const auto low = static_cast<std::uint8_t>(machine & 0xFF);
  const auto high = static_cast<std::uint8_t>(machine >> 8);
  bytes[18] = byteOrder == 1 ? low : high;
  bytes[19] = byteOrder == 1 ? high : low;
  bytes.resize(size);
  return bytes;
}

constexpr std::uint32_t x86 = 0x01000007;  // with the 64-bit ABI flag
constexpr std::uint32_t arm = 0x0100000C;

TEST(MachO, ArchitecturesOfHeaders) {
  struct Case {
    const char* name;
    Bytes header;
    Names expected;
  };
  // The first record is x86, seven unknown types follow, and arm comes ninth. The expected result
  // is x86_64 alone, so the limit is eight records and unknown types are passed over.
  std::vector<std::uint32_t> nine(8, 0x12);
  nine[0] = x86;
  nine.push_back(arm);  // the ninth record is never examined
  // The cut universal file has 31 bytes, while the second record's type needs bytes 28 to 31: the
  // first record still counts and the second does not. Seven bytes are one short of a thin
  // header's magic and CPU type.
  const Case cases[] = {
      {"thin little-endian x86_64", {0xCF, 0xFA, 0xED, 0xFE, 0x07, 0x00, 0x00, 0x01}, {"x86_64"}},
      {"thin big-endian arm64", {0xFE, 0xED, 0xFA, 0xCF, 0x01, 0x00, 0x00, 0x0C}, {"arm64"}},
      {"thin unknown cpu", {0xCF, 0xFA, 0xED, 0xFE, 0x12, 0x00, 0x00, 0x00}, {}},
      {"universal with both", universal({x86, arm}), {"x86_64", "arm64"}},
      {"universal with nine records", universal(nine), {"x86_64"}},
      {"universal cut inside the second record's type",
       universal({x86, arm}, 8 + 20 + 3),
       {"x86_64"}},
      {"universal with no records", universal({}), {}},
      {"32-bit Mach-O", {0xCE, 0xFA, 0xED, 0xFE, 0x07, 0x00, 0x00, 0x00}, {}},
      {"script", bytesOf("#!/bin/sh\necho hi\n"), {}},
      {"seven bytes", {0xCF, 0xFA, 0xED, 0xFE, 0x07, 0x00, 0x00}, {}},
      {"ELF x86_64", elf(1, 62), {"x86_64"}},
      {"ELF aarch64", elf(1, 183), {"arm64"}},
      {"ELF big-endian aarch64", elf(2, 183), {"arm64"}},
      {"ELF other machine", elf(1, 40), {}},
      {"ELF cut before e_machine", elf(1, 62, 19), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MachO::architectures(c.header), c.expected);
  }
}

TEST(MachO, IntelOnlyExecutablesRunThroughArchOnAppleSiliconOnly) {
  test::TempDir dir;
  const auto intel = dir / "intel";
  const auto both = dir / "both";
  test::writeFile(intel, stringOf({0xCF, 0xFA, 0xED, 0xFE, 0x07, 0x00, 0x00, 0x01}));
  test::writeFile(both, stringOf(universal({x86, arm})));

  // Only an Intel-only file on a machine whose name is "arm64" or "arm64e" takes this detour. A
  // file that also holds arm64 starts directly, and so does a missing one, whose architectures
  // cannot be read.
  const MachO::LaunchCommand viaArch{"/usr/bin/arch", {"-x86_64", intel.string()}};
  EXPECT_EQ(MachO::launchCommand(intel, "arm64"), viaArch);
  EXPECT_EQ(MachO::launchCommand(intel, "arm64e"), viaArch);
  EXPECT_EQ(MachO::launchCommand(intel, "x86_64"), (MachO::LaunchCommand{intel, {}}));
  EXPECT_EQ(MachO::launchCommand(intel, "aarch64"), (MachO::LaunchCommand{intel, {}}));
  EXPECT_EQ(MachO::launchCommand(both, "arm64"), (MachO::LaunchCommand{both, {}}));
  EXPECT_EQ(MachO::launchCommand(dir / "missing", "arm64"),
            (MachO::LaunchCommand{dir / "missing", {}}));
}

TEST(MachO, RecognisesThisMachinesOwnExecutables) {
  EXPECT_EQ(MachO::architectures(std::filesystem::path("/bin/sh")).size(), 1u);
  EXPECT_EQ(MachO::launchCommand("/bin/sh"), (MachO::LaunchCommand{"/bin/sh", {}}));
}

}  // namespace
}  // namespace lh
