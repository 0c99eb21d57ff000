#pragma once
// What the app needs to know about an offline map file (a PMTiles version 3 archive): its
// bounds, centre, zoom range and tile type from the fixed 127-byte header, and the name,
// attribution, description and version from its JSON metadata. The map page reads the tiles
// itself; nothing else of the archive is touched here.
//
// PMTilesHeader::read never throws: a file that is not a readable version 3 archive gives no
// header, and metadata that cannot be reached, unpacked or parsed gives a header whose four
// texts are absent. It keeps no state and may run on any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/storage/Bytes.h"

namespace lh {

struct PMTilesHeader {
  double minLon = 0;
  double minLat = 0;
  double maxLon = 0;
  double maxLat = 0;
  double centerLon = 0;
  double centerLat = 0;
  int minZoom = 0;
  int maxZoom = 0;
  int centerZoom = 0;
  // "unknown", "mvt", "png", "jpeg", "webp" or "avif".
  std::string tileType = "unknown";
  std::optional<std::string> name{};
  std::optional<std::string> attribution{};
  std::optional<std::string> description{};
  std::optional<std::string> version{};

  bool operator==(const PMTilesHeader&) const = default;

  // The header of the file at `file`, or none when it is not a readable PMTiles v3 archive.
  // One 127-byte read; the metadata is read whole only when its stored length is 1 to
  // 49,999,999 bytes.
  static std::optional<PMTilesHeader> read(const std::filesystem::path& file);
  // The same over the bytes of a file already in memory (`bytes` starts at the file's start).
  static std::optional<PMTilesHeader> parse(std::span<const std::uint8_t> bytes);
};

// The largest stored metadata that is read, and the largest unpacked metadata kept.
inline constexpr std::uint64_t maxStoredMetadataBytes = 49'999'999;
inline constexpr std::size_t maxUnpackedMetadataBytes = 16'777'216;

// One gzip member unpacked (header fields skipped, trailer not verified), or none. At most
// maxUnpackedMetadataBytes come out: longer data is cut there.
std::optional<Bytes> gunzip(std::span<const std::uint8_t> member);

// Raw DEFLATE data decoded into `destination` (at most `capacity` bytes written); the number of
// bytes written, 0 on failure.
std::size_t inflateRawDeflate(std::span<const std::uint8_t> source, std::uint8_t* destination,
                              std::size_t capacity);

// One map file of the library's "maps" folder.
struct OfflineMap {
  std::filesystem::path fileURL{};
  std::string name{};          // the file name, extension included
  std::int64_t sizeBytes = 0;  // 0 when the size cannot be read
  std::optional<PMTilesHeader> header{};

  bool operator==(const OfflineMap&) const = default;

  const std::string& id() const { return name; }
  // The header's name when present (an empty one included), else the file name without its
  // extension.
  std::string displayName() const;
  // The header's version, when there is one.
  std::optional<std::string> version() const;
  // A world overview: a readable header starting at zoom 0 and spanning more than 300 degrees
  // of longitude.
  bool isWorldOverview() const;
  // Street detail for the whole world: zoom 14 and more over more than 300 degrees.
  bool isDetailedWorldMap() const;
};

}  // namespace lh
