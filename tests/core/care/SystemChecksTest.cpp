/*
 * Checks how mount tables, ELF headers, binfmt folders, memory figures and clock times are turned
 * into answers for the user. Nearly all input is made here, as literal text, files in a temporary
 * folder or times counted from a fixed date, so the results do not hang on the machine. Parsed
 * values feed the next step: mounts go into a path lookup and then a file system type check, and
 * pressure and available memory go into a level. The monitor's change reports are tested with a
 * replaceable source, and there the test and the callback share data under locks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "core/care/ClockSanity.h"
#include "core/care/MemoryPressureMonitor.h"
#include "core/care/RosettaStatus.h"
#include "core/care/VolumeInfo.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// The fifth field is the mount point, and the type follows the lone dash. The optional fields
// before that dash vary (shared:1, master:3 or none), so the type cannot be found by counting
// fields from the left.
constexpr const char* mountinfo =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "40 22 0:35 / /mnt/share rw,relatime shared:20 - nfs4 server:/export rw,vers=4.2\n"
    "41 22 0:36 / /mnt/My\\040Drive rw - vfat /dev/sdb1 rw\n"
    "42 40 0:37 / /mnt/share/local rw - ext4 /dev/sdc1 rw\n"
    "43 22 0:38 / /home/u/remote rw master:3 - fuse.sshfs u@host:/ rw\n"
    "garbage line\n";

TEST(VolumeInfo, MountInfoGivesTheInnermostMountOfAPath) {
  const auto mounts = VolumeInfo::parseMountInfo(mountinfo);
  // Six lines give five mounts because the garbage line is dropped. This stops the test on a
  // mismatch, since the next check indexes the list.
  ASSERT_EQ(mounts.size(), 5u);
  // The kernel writes a space in a path as octal 040, which has to be decoded before paths can be
  // compared.
  EXPECT_EQ(mounts[2].mountPoint, "/mnt/My Drive");
  struct Case {
    const char* path;
    const char* mountPoint;
    bool local;
  };
  // The longest mount point that matches in whole path components wins. /mnt/share/local/lib lies
  // under /, /mnt/share and /mnt/share/local, and the last one makes it local although its parent
  // is nfs4. /mnt/sharexyz merely begins with the same letters as /mnt/share, so it belongs to /.
  const Case cases[] = {
      {"/home/u/library", "/", true},
      {"/mnt/share/lib", "/mnt/share", false},
      {"/mnt/sharexyz", "/", true},
      {"/mnt/share/local/lib", "/mnt/share/local", true},
      {"/mnt/My Drive/Library", "/mnt/My Drive", true},
      {"/home/u/remote/x", "/home/u/remote", false},
  };
  for (const auto& c : cases) {
    const auto mount = VolumeInfo::mountFor(mounts, c.path);
    ASSERT_TRUE(mount) << c.path;
    EXPECT_EQ(mount->mountPoint, c.mountPoint) << c.path;
    EXPECT_EQ(VolumeInfo::isLocalType(mount->fileSystemType), c.local) << c.path;
  }
  for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p", "ceph",
                           "glusterfs"})
    EXPECT_FALSE(VolumeInfo::isLocalType(type)) << type;
}

TEST(VolumeInfo, ARealFolderIsAnsweredAndAMissingOneIsNot) {
  TempDir dir;
  // Only the presence of an answer is checked, because whether the temporary folder is on a local
  // disk depends on the machine.
  EXPECT_TRUE(VolumeInfo::isLocal(dir.path()).has_value());
  EXPECT_TRUE(VolumeInfo::volumeURL(dir.path()).has_value());
  EXPECT_TRUE(VolumeInfo::volumeName(dir.path()).has_value());
  // A missing path gives no answer at all, which callers can tell apart from false, meaning a
  // network volume.
  EXPECT_EQ(VolumeInfo::isLocal(dir / "gone"), std::nullopt);
  EXPECT_EQ(VolumeInfo::volumeName(dir / "gone"), std::nullopt);
  EXPECT_FALSE(VolumeInfo::fileExists(dir / "gone"));
}

// A 64-byte ELF header for the machine number given (62 x86_64, 183 aarch64).
void writeElf(const fs::path& file, std::uint16_t machine) {
  std::string header(64, '\0');
  header[0] = 0x7f, header[1] = 'E', header[2] = 'L', header[3] = 'F';
  // Marks the file as 64-bit, little-endian and ELF version 1; the 2 at offset 16 is the type for
  // an executable.
  header[4] = 2, header[5] = 1, header[6] = 1;
  header[16] = 2;
  // The machine number is stored low byte first, matching the byte order declared above: 183
  // becomes 0xb7, 0x00.
  header[18] = static_cast<char>(machine & 0xff);
  header[19] = static_cast<char>(machine >> 8);
  writeFile(file, header);
}

TEST(RosettaStatus, ForeignHelpersNeedAnEnabledBinfmtHandler) {
  TempDir dir;
  writeElf(dir / "x86", 62);
  writeElf(dir / "arm", 183);
  writeFile(dir / "text", "#!/bin/sh\n");
  EXPECT_TRUE(RosettaStatus::isNeeded(dir / "x86", "aarch64"));
  EXPECT_FALSE(RosettaStatus::isNeeded(dir / "arm", "aarch64"));
  EXPECT_TRUE(RosettaStatus::isNeeded(dir / "arm", "x86_64"));
  EXPECT_FALSE(RosettaStatus::isNeeded(dir / "x86", "x86_64"));
  // A script has no ELF machine number, and an absent helper has no file to read; neither counts
  // as needing translation.
  EXPECT_FALSE(RosettaStatus::isNeeded(dir / "text", "aarch64"));
  EXPECT_FALSE(RosettaStatus::isNeeded(std::nullopt, "aarch64"));

  const fs::path binfmt = dir / "binfmt";
  writeFile(binfmt / "status", "enabled\n");
  writeFile(binfmt / "register", "");
  const std::set<std::string> foreign{"x86_64"};
  // The status and register files are part of the folder itself and do not count as handlers.
  EXPECT_FALSE(RosettaStatus::isInstalled(foreign, binfmt));
  writeFile(binfmt / "qemu-x86_64", "disabled\ninterpreter /usr/libexec/qemu-binfmt/x86_64\n");
  EXPECT_FALSE(RosettaStatus::isInstalled(foreign, binfmt));
  writeFile(binfmt / "qemu-x86_64", "enabled\ninterpreter /usr/libexec/qemu-binfmt/x86_64\n");
  EXPECT_TRUE(RosettaStatus::isInstalled(foreign, binfmt));
  // The folder's own status overrules the handler, whose file still says enabled.
  writeFile(binfmt / "status", "disabled\n");
  EXPECT_FALSE(RosettaStatus::isInstalled(foreign, binfmt));
  EXPECT_FALSE(RosettaStatus::isInstalled({"arm64"}, binfmt));
  // With no foreign architecture there is nothing to handle, so the answer is true even for a
  // folder that does not exist.
  EXPECT_TRUE(RosettaStatus::isInstalled({}, dir / "nowhere"));
  EXPECT_EQ(RosettaStatus::architectureName("aarch64"), "arm64");
}

TEST(MemoryPressureMonitor, PressureAndAvailableMemoryMapToLevels) {
  const auto pressure = MemoryPressureMonitor::parsePressure(
      "some avg10=12.50 avg60=3.00 avg300=1.00 total=123\n"
      "full avg10=0.40 avg60=0.10 avg300=0.00 total=45\n");
  ASSERT_TRUE(pressure);
  EXPECT_DOUBLE_EQ(pressure->someAvg10, 12.5);
  EXPECT_DOUBLE_EQ(*pressure->fullAvg10, 0.4);
  const auto meminfo = MemoryPressureMonitor::parseMeminfo(
      "MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    1200000 kB\n");
  ASSERT_TRUE(meminfo);
  // The kB of meminfo are units of 1024 bytes, so the total is 16,384,000,000 bytes, too large for
  // 32 bits.
  EXPECT_EQ(meminfo->total, 16'000'000ULL * 1024);
  EXPECT_EQ(MemoryPressureMonitor::parsePressure("nonsense"), std::nullopt);
  // A total without MemAvailable yields no result instead of a reading with zero available.
  EXPECT_EQ(MemoryPressureMonitor::parseMeminfo("MemTotal: 5 kB\n"), std::nullopt);

  using Level = MemoryPressureMonitor::Level;
  using P = MemoryPressureMonitor::Pressure;
  using A = MemoryPressureMonitor::Available;
  struct Case {
    std::optional<P> pressure;
    std::optional<A> available;
    Level level;
  };
  // A some value of 9.99 is still normal and 10 is a warning; 50 with a full value of 10 is
  // critical. Without pressure figures the share of available memory decides: 9 of 100 is a
  // warning, 4 of 100 critical. With neither source the level is normal.
  const Case cases[] = {
      {P{0, 0}, A{50, 100}, Level::normal},
      {P{9.99, 9.99}, A{10, 100}, Level::normal},
      {P{10, 0}, A{50, 100}, Level::warning},
      {P{50, 10}, A{50, 100}, Level::critical},
      {std::nullopt, A{9, 100}, Level::warning},
      {std::nullopt, A{4, 100}, Level::critical},
      {P{0, std::nullopt}, std::nullopt, Level::normal},
      {std::nullopt, std::nullopt, Level::normal},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MemoryPressureMonitor::levelFor(c.pressure, c.available), c.level);
  EXPECT_EQ(parseMemoryPressureLevel("critical"), Level::critical);
  EXPECT_EQ(parseMemoryPressureLevel("Critical"), std::nullopt);
  EXPECT_EQ(parseMemoryPressureLevel("low"), std::nullopt);
}

TEST(MemoryPressureMonitor, ReportsEachChangeOfLevelOnce) {
  // A double of the kernel's files: the test sets what the next sample reads.
  std::mutex mutex;
  // Starts at the normal level, which is not reported: the first entry expected below is the
  // warning.
  std::string psi = "some avg10=0.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n";
  MemoryPressureMonitor::Source source{
      [&]() -> std::optional<std::string> {
        std::lock_guard lock(mutex);
        return psi;
      },
      [] { return std::optional<std::string>("MemTotal: 1000 kB\nMemAvailable: 900 kB\n"); }};
  // The short interval lets several samples fall within one level, so a repeated report would show
  // up as an extra entry.
  MemoryPressureMonitor monitor(source, std::chrono::milliseconds(5));
  std::vector<MemoryPressureMonitor::Level> seen;
  std::mutex seenMutex;
  monitor.start([&](MemoryPressureMonitor::Level level) {
    std::lock_guard lock(seenMutex);
    seen.push_back(level);
  });
  // Replaces both lines under the lock the source takes, so a sample cannot read a half-written
  // text.
  const auto setPsi = [&](const char* some, const char* full) {
    std::lock_guard lock(mutex);
    psi = std::string("some avg10=") + some + " avg60=0 avg300=0 total=0\nfull avg10=" + full +
          " avg60=0 avg300=0 total=0\n";
  };
  const auto count = [&] {
    std::lock_guard lock(seenMutex);
    return seen.size();
  };
  // Each change waits for its report before the next is made; otherwise a level could come and go
  // between two samples and be missed.
  setPsi("20", "0");
  ASSERT_TRUE(test::waitUntil([&] { return count() == 1; }));
  setPsi("20", "30");
  ASSERT_TRUE(test::waitUntil([&] { return count() == 2; }));
  setPsi("0", "0");
  ASSERT_TRUE(test::waitUntil([&] { return count() == 3; }));
  // Stopped before seenMutex is taken, because the callback needs the same lock.
  monitor.stop();
  std::lock_guard lock(seenMutex);
  EXPECT_EQ(seen, (std::vector{MemoryPressureMonitor::Level::warning,
                               MemoryPressureMonitor::Level::critical,
                               MemoryPressureMonitor::Level::normal}));
  EXPECT_EQ(monitor.level(), MemoryPressureMonitor::Level::normal);
}

TEST(ClockSanity, WarnsOnlyWhenTheClockIsMoreThanADayBeforeTheBuild) {
  const Instant build = *parseISO8601("2026-10-11T00:00:00Z");
  // Exactly 86,400 seconds, one day, is still accepted; one second more brings the warning.
  EXPECT_EQ(ClockSanity::check(build, build - std::chrono::seconds(86'400)), std::nullopt);
  const auto message = ClockSanity::check(build, build - std::chrono::seconds(86'401));
  ASSERT_TRUE(message);
  // Only the two ends of the message are compared, leaving out the text in the brackets.
  EXPECT_TRUE(message->starts_with("This computer's clock ("));
  EXPECT_TRUE(message->ends_with(
      ") is earlier than the date this app was built. Set the date and time; update dates "
      "depend on it."));
  EXPECT_EQ(ClockSanity::check(build, build + std::chrono::hours(1000)), std::nullopt);
}

}  // namespace
}  // namespace lh
