// The two places where the map screen reads bytes it does not control: a PMTiles file's header
// and metadata (any file a user imports or a drive holds), and a position typed by the user.
// Beyond not crashing or reading out of bounds, it checks that a header comes back only for
// the "PMTiles" magic with version 3, that reading the same bytes from a file gives the same
// header, and that a typed position, when read, lies within ±90 and ±180.

#include <unistd.h>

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
