#pragma once
// Raw bytes as they travel through the core: file contents, digests, HTTP bodies.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lh {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The bytes as a std::string, unchanged (no decoding or repair).
inline std::string stringOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace lh
