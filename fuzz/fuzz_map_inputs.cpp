// The two places where the map screen reads bytes it does not control: a PMTiles file's header
// and metadata (any file a user imports or a drive holds), and a position typed by the user.
// Beyond not crashing or reading out of bounds, it checks that a header comes back only for
// the "PMTiles" magic with version 3, that reading the same bytes from a file gives the same
// header, that metadata holding a NUL byte gives no metadata texts, and that a typed position,
// when read, lies within ±90 and ±180.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/maps/Coordinates.h"
#include "core/maps/PMTilesHeader.h"
#include "core/storage/ByteReaders.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto header = lh::PMTilesHeader::parse(bytes);
  const bool magic = size >= 127 && std::memcmp(data, "PMTiles", 7) == 0 && data[7] == 3;
  require(header.has_value() == magic, "a header exactly for the v3 magic");
  // Metadata stored plain that holds a NUL byte is no JSON text, however valid the JSON before
  // the NUL: it gives none of the four texts.
  if (header && data[97] != 2) {
    const std::uint64_t offset = lh::uint64LE(bytes, 24);
    const std::uint64_t length = lh::uint64LE(bytes, 32);
    if (length >= 1 && length <= lh::maxStoredMetadataBytes && offset < size) {
      const auto stored = bytes.subspan(offset, std::min<std::uint64_t>(length, size - offset));
      if (std::find(stored.begin(), stored.end(), 0) != stored.end()) {
        require(!header->name && !header->attribution && !header->description && !header->version,
                "no metadata texts from metadata with a NUL byte");
      }
    }
  }

  static const auto file = std::filesystem::temp_directory_path() /
                           ("fuzz-map-" + std::to_string(::getpid()) + ".pmtiles");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  require(lh::PMTilesHeader::read(file) == header, "the file reads as the bytes");

  const std::string text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 200));
  if (const auto position = lh::parseCoordinates(text)) {
    require(std::fabs(position->lat) <= 90 && std::fabs(position->lon) <= 180, "a position in range");
  }
  return 0;
}
