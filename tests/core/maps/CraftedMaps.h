#pragma once
// PMTiles v3 files written byte by byte for the header and service tests: a real 127-byte
// header with chosen fields, and metadata stored plain, gzipped or in another compression.
// Tile data is not needed by the readers under test, so none is written.

#include <zlib.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace lh::test {

struct CraftedMap {
  int version = 3;
  int tileType = 1;
  int minZoom = 0;
  int maxZoom = 5;
  double minLon = -10, minLat = -10, maxLon = 10, maxLat = 10;
  double centerLon = 0, centerLat = 0;
  int centerZoom = 2;
  std::optional<std::string> metadata{};  // JSON text
  int internalCompression = 1;  // 1 none; 2 and above store compressed (gzip) bytes
  bool gzipName = false;                 // set FNAME in the gzip member
  // Overrides of the stored metadata length and offset.
  std::optional<std::uint64_t> metadataLength{};
  std::optional<std::uint64_t> metadataOffset{};
};

inline void putLE(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint32_t e7(double degrees) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::llround(degrees * 10'000'000)));
}

inline std::vector<std::uint8_t> gzipBytes(const std::string& text, bool withName) {
  std::vector<std::uint8_t> raw(compressBound(static_cast<uLong>(text.size())) + 64);
  z_stream s{};
  deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = raw.data();
  s.avail_out = static_cast<uInt>(raw.size());
  deflate(&s, Z_FINISH);
  raw.resize(s.total_out);
  deflateEnd(&s);
  std::vector<std::uint8_t> out{0x1F, 0x8B, 8, static_cast<std::uint8_t>(withName ? 8 : 0), 0, 0, 0, 0, 0, 3};
  if (withName) {
    for (char c : std::string("metadata.json")) out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  out.insert(out.end(), raw.begin(), raw.end());
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(text.size() >> (8 * i)));
  return out;
}

inline std::vector<std::uint8_t> craftedBytes(const CraftedMap& m) {
  std::vector<std::uint8_t> b(127, 0);
  std::memcpy(b.data(), "PMTiles", 7);
  b[7] = static_cast<std::uint8_t>(m.version);
  std::vector<std::uint8_t> stored;
  if (m.metadata) {
    stored = m.internalCompression >= 2 ? gzipBytes(*m.metadata, m.gzipName)
                                        : std::vector<std::uint8_t>(m.metadata->begin(), m.metadata->end());
  }
  putLE(b, 24, m.metadataOffset.value_or(127), 8);
  putLE(b, 32, m.metadataLength.value_or(stored.size()), 8);
  b[97] = static_cast<std::uint8_t>(m.internalCompression);
  b[99] = static_cast<std::uint8_t>(m.tileType);
  b[100] = static_cast<std::uint8_t>(m.minZoom);
  b[101] = static_cast<std::uint8_t>(m.maxZoom);
  putLE(b, 102, e7(m.minLon), 4);
  putLE(b, 106, e7(m.minLat), 4);
  putLE(b, 110, e7(m.maxLon), 4);
  putLE(b, 114, e7(m.maxLat), 4);
  b[118] = static_cast<std::uint8_t>(m.centerZoom);
  putLE(b, 119, e7(m.centerLon), 4);
  putLE(b, 123, e7(m.centerLat), 4);
  b.insert(b.end(), stored.begin(), stored.end());
  return b;
}

inline void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void writeMap(const std::filesystem::path& file, const CraftedMap& map) {
  writeBytes(file, craftedBytes(map));
}

// A map whose metadata names it `name`.
inline CraftedMap namedMap(const std::string& name) {
  CraftedMap map;
  map.metadata = "{\"name\":\"" + name + "\"}";
  return map;
}

}  // namespace lh::test
