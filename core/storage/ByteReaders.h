#pragma once
// Little-endian integers read out of a byte buffer: the fixed headers of PMTiles maps and ZIM
// reference books store their fields this way.
//
// The caller keeps offset + width within the buffer (it checks the buffer's length first); a
// read past the end is a programming error and is caught by an assertion in debug builds.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lh {

namespace detail {
template <typename Integer>
Integer readLittleEndian(std::span<const std::uint8_t> bytes, std::size_t offset) {
  assert(offset <= bytes.size() && bytes.size() - offset >= sizeof(Integer));
  Integer value = 0;
  for (std::size_t i = 0; i < sizeof(Integer); ++i) {
    value |= static_cast<Integer>(bytes[offset + i]) << (8 * i);
  }
  return value;
}
}  // namespace detail

// The unsigned 32-bit integer stored little-endian in the 4 bytes at `offset`.
inline std::uint32_t uint32LE(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return detail::readLittleEndian<std::uint32_t>(bytes, offset);
}

// The unsigned 64-bit integer stored little-endian in the 8 bytes at `offset`.
inline std::uint64_t uint64LE(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return detail::readLittleEndian<std::uint64_t>(bytes, offset);
}

}  // namespace lh
