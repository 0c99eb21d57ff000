#pragma once
// What the operating system tells about a running process, read from /proc: whether it exists,
// when it started, which executable it runs and which TCP ports it listens on. Every other unit
// asks here instead of reading /proc itself.
//
// A process is identified for good by its pid together with its start time and the boot it
// belongs to: a pid alone is reused by the kernel once the process has been reaped.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lh::ProcessInfo {

// True when a process with this pid exists (signal 0 reaches it, or would but for permission).
bool exists(pid_t pid);

// The process's start time in clock ticks after boot (field 22 of /proc/PID/stat); nothing when
// the process does not exist or the file cannot be read.
std::optional<std::uint64_t> startTime(pid_t pid);

// True when `pid` runs and started at `startTime` in this boot: the same process that was seen
// before, not a later one that reuses the pid.
bool isSameProcess(pid_t pid, std::uint64_t startTime);

// The executable a live process runs ("" when the query fails). For a script this is its
// interpreter. A " (deleted)" mark of a replaced file is removed.
std::string executablePath(pid_t pid);

// This boot's identifier (/proc/sys/kernel/random/boot_id), "" when unreadable.
std::string bootId();

// True when the process holds a TCP socket listening on `port` (IPv4 or IPv6, any address).
bool listensOnTcpPort(pid_t pid, std::uint16_t port);

// A pidfd for `pid` (a handle that keeps naming that one process even after its pid is
// reused), or -1 when the kernel has none or the process is gone. The caller closes it.
int openPidfd(pid_t pid);

}  // namespace lh::ProcessInfo
