#pragma once
// The machine's physical memory, as the installed amount: the kernel's MemTotal rounded up to a
// whole GiB. Linux reports a little less than is installed (the kernel keeps some for itself),
// so 23.5 GiB reads as 24 GiB and an 8 GiB machine is still an 8 GiB machine.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lh {

inline constexpr std::uint64_t gibibyte = 1ULL << 30;

// Bytes of physical memory, from /proc/meminfo; falls back to the page count of sysconf when
// that file cannot be read. Both are rounded up to a whole GiB.
std::uint64_t physicalMemory();

// The MemTotal line of a /proc/meminfo text, in bytes; nothing when it is missing or unreadable.
std::optional<std::uint64_t> parseMemTotal(std::string_view meminfo);

// `bytes` rounded up to the next whole GiB (a whole GiB stays as it is).
std::uint64_t roundUpToWholeGiB(std::uint64_t bytes);

}  // namespace lh
