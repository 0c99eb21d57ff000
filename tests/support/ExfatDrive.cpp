/*
 * Turns an ordinary file into a mounted exFAT volume: the file is sized, formatted, bound to a
 * loop device and served by a process forked from the test. A stage that fails puts its reason in
 * whyNot and ends the mount with null. The loop descriptor must stay open until the server has the
 * device open itself, or the kernel would detach it in between. Destruction unmounts first, which
 * lets the server end by itself, and then collects the process.
 */
#include "tests/support/ExfatDrive.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "core/storage/Descriptor.h"

namespace lh::test {
namespace {

namespace fs = std::filesystem;

constexpr long fuseMagic = 0x65735546;

// Tries these folders in this order and does not consult PATH; the first executable match wins.
std::optional<fs::path> systemProgram(const std::string& name) {
  for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Reads errno, so call it straight after the call that failed, before another one can change it.
std::string lastError(const std::string& what) { return what + ": " + ::strerror(errno); }

// Attaches `image` to a free loop device that detaches itself once nothing holds it open. The
// returned descriptor holds it until the drive is mounted.
Descriptor attachLoop(const fs::path& image, fs::path& device, std::string& whyNot) {
  Descriptor control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (!control) {
    whyNot = lastError("/dev/loop-control");
    return {};
  }
  // The loop device takes its own reference to the image when it is configured, so this descriptor
  // may close on return.
  Descriptor backing(::open(image.c_str(), O_RDWR | O_CLOEXEC));
  if (!backing) {
    whyNot = lastError(image.string());
    return {};
  }
  // Another test may take the free device between asking and configuring it: ask again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (number < 0) {
      whyNot = lastError("no free loop device");
      return {};
    }
    device = "/dev/loop" + std::to_string(number);
    Descriptor loop(::open(device.c_str(), O_RDWR | O_CLOEXEC));
    // A device that cannot be opened uses up one of the twenty tries as well.
    if (!loop) continue;
    loop_config configuration{};
    configuration.fd = static_cast<__u32>(backing.get());
    // With autoclear the kernel detaches the device at its last close, so dropping the returned
    // descriptor too early would lose the image.
    configuration.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(loop.get(), LOOP_CONFIGURE, &configuration) == 0) return loop;
    // EBUSY means another process configured this device first; any other error would only repeat,
    // so it ends the search.
    if (errno != EBUSY) {
      whyNot = lastError("cannot attach " + device.string());
      return {};
    }
  }
  whyNot = "every loop device was taken";
  return {};
}

// The parent gets the result of fork, -1 included. The child never returns from here: it becomes
// the server or exits with 127, which mount() notices through waitpid.
pid_t startServer(const fs::path& program, const fs::path& device, const fs::path& root) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  // The server must not outlive the test, whatever ends it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int quiet = ::open("/dev/null", O_RDWR);
  ::dup2(quiet, 0);
  ::dup2(quiet, 1);
  ::dup2(quiet, 2);
  // -d keeps it in the foreground, as a child of the test.
  ::execl(program.c_str(), program.c_str(), "-d", device.c_str(), root.c_str(),
          static_cast<char*>(nullptr));
  ::_exit(127);
}

// Before the mount, statfs describes the file system that holds the empty folder, so the type
// tells whether the server has taken over. A failing statfs counts as not mounted.
bool isMounted(const fs::path& root) {
  struct statfs volume {};
  return ::statfs(root.c_str(), &volume) == 0 && volume.f_type == fuseMagic;
}

// Gives the server 100 waits of 50 ms, about 5 s, to end by itself, then kills it. Both ways
// collect it, so no zombie stays behind.
void stopServer(pid_t server) {
  for (int waited = 0; waited < 100; ++waited) {
    if (::waitpid(server, nullptr, WNOHANG) == server) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
}

}  // namespace

std::unique_ptr<ExfatDrive> ExfatDrive::mount(const fs::path& folder, std::string& whyNot,
                                              int megabytes) {
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) {
    whyNot = "mounting one needs root and /dev/fuse";
    return nullptr;
  }
  const auto format = systemProgram("mkfs.exfat");
  const auto server = systemProgram("mount.exfat-fuse");
  if (!format || !server) {
    whyNot = "mkfs.exfat (exfatprogs) or mount.exfat-fuse (exfat-fuse) is not installed";
    return nullptr;
  }
  fs::create_directories(folder);
  const fs::path image = folder / "exfat.img";
  const fs::path root = folder / "drive";
  fs::create_directories(root);
  {
    // The block closes the descriptor before mkfs.exfat opens the image by its path.
    Descriptor file(::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // ftruncate sets the length without writing data. The cast comes before the multiplication
    // because 4096 MiB, 4294967296 bytes, would overflow an int.
    if (!file || ::ftruncate(file.get(), static_cast<off_t>(megabytes) * 1024 * 1024) != 0) {
      whyNot = lastError("cannot make the image");
      return nullptr;
    }
  }
  const auto formatted = runCollectingOutput({format->string(), image.string()}, nullptr);
  if (formatted.exitCode != 0) {
    whyNot = "mkfs.exfat failed: " + formatted.output;
    return nullptr;
  }
  fs::path device;
  Descriptor loop = attachLoop(image, device, whyNot);
  if (!loop) return nullptr;
  const pid_t child = startServer(*server, device, root);
  if (child < 0) {
    whyNot = lastError("fork");
    return nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!isMounted(root)) {
    // This check also collects a server that has ended, so the early return leaves no process to
    // wait for.
    if (::waitpid(child, nullptr, WNOHANG) == child) {
      whyNot = "exfat-fuse ended without mounting " + device.string();
      return nullptr;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      whyNot = "exfat-fuse did not mount " + device.string() + " within 20 s";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The constructor is private, so make_unique cannot reach it. On return the local loop
  // descriptor closes, and the server's own hold keeps the device attached.
  return std::unique_ptr<ExfatDrive>(new ExfatDrive(root, child));
}

// A plain unmount fails while something on the drive is in use; the lazy one then takes it out of
// the tree at once. Unmounting has to come before stopServer, which otherwise waits its full time
// and kills a server still at work.
ExfatDrive::~ExfatDrive() {
  if (::umount2(root().c_str(), 0) != 0) ::umount2(root().c_str(), MNT_DETACH);
  stopServer(server_);
}

}  // namespace lh::test
