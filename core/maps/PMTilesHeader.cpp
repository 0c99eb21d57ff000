/*
 * Decodes the start of a map archive into a PMTilesHeader and answers simple questions about a map
 * from it. Reading a file and reading a memory buffer share one decoder, parseWith: each caller
 * hands it the 127 fixed bytes and a function that fetches the metadata from its own source. The
 * numbers are filled in first; then the metadata is fetched, unpacked by gunzip when marked as
 * gzip, and parsed as JSON for four texts. A failure to unpack or parse it leaves the numbers
 * usable.
 */
#include "core/maps/PMTilesHeader.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/storage/ByteReaders.h"
#include "core/storage/JSONCoding.h"

namespace lh {
namespace {

constexpr std::size_t headerSize = 127;

double degrees(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // Coordinates are signed 32-bit counts of ten-millionths of a degree. The signed cast keeps west
  // and south negative: a stored -1,800,000,000 gives -180.0.
  return static_cast<double>(static_cast<std::int32_t>(uint32LE(bytes, offset))) / 10'000'000.0;
}

const char* tileTypeName(std::uint8_t value) {
  static constexpr std::array<const char*, 6> names{"unknown", "mvt",  "png",
                                                    "jpeg",    "webp", "avif"};
  // The stored code is the index, so the order of the names matters: 1 gives "mvt", while 6 and
  // above fall back to "unknown".
  return value < names.size() ? names[value] : "unknown";
}

void readMetadata(PMTilesHeader& header, std::uint8_t compression, const Bytes& stored) {
  if (stored.empty()) return;
  std::optional<Bytes> unpacked;
  // Only code 2 is unpacked. Data with another code goes to the JSON parser as stored, and is
  // dropped there unless it parses as an object.
  if (compression == 2) {
    unpacked = gunzip(stored);
    if (!unpacked) return;
  }
  const Bytes& text = unpacked ? *unpacked : stored;
  const auto parsed = JSONCoding::parseIfValid(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  if (!parsed || !parsed->is_object()) return;
  const nlohmann::json& json = *parsed;
  auto take = [&](const char* key) -> std::optional<std::string> {
    const auto found = json.find(key);
    // A value of another type counts as absent, since get would throw on it: "version": "3" is
    // taken, "version": 3 is not.
    if (found == json.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  header.name = take("name");
  header.attribution = take("attribution");
  header.description = take("description");
  header.version = take("version");
}

// The fixed fields; `readStored` fetches `length` bytes at `offset` (fewer at the end, none
// when it cannot).
std::optional<PMTilesHeader> parseWith(
    std::span<const std::uint8_t> bytes,
    const std::function<Bytes(std::uint64_t offset, std::uint64_t length)>& readStored) {
  if (bytes.size() != headerSize) return std::nullopt;
  static constexpr std::array<std::uint8_t, 7> magic{'P', 'M', 'T', 'i', 'l', 'e', 's'};
  if (!std::equal(magic.begin(), magic.end(), bytes.begin()) || bytes[7] != 3) return std::nullopt;
  PMTilesHeader header;
  header.tileType = tileTypeName(bytes[99]);
  header.minZoom = bytes[100];
  header.maxZoom = bytes[101];
  header.minLon = degrees(bytes, 102);
  header.minLat = degrees(bytes, 106);
  header.maxLon = degrees(bytes, 110);
  header.maxLat = degrees(bytes, 114);
  header.centerZoom = bytes[118];
  header.centerLon = degrees(bytes, 119);
  header.centerLat = degrees(bytes, 123);
  const std::uint64_t metadataOffset = uint64LE(bytes, 24);
  const std::uint64_t metadataLength = uint64LE(bytes, 32);
  // The upper bound also limits memory: the file reader allocates the whole stated length before
  // it reads a byte.
  if (metadataLength >= 1 && metadataLength <= maxStoredMetadataBytes) {
    readMetadata(header, bytes[97], readStored(metadataOffset, metadataLength));
  }
  return header;
}

}  // namespace

std::optional<PMTilesHeader> PMTilesHeader::read(const std::filesystem::path& file) {
  // Non-blocking, so that a FIFO or device with a map's name cannot hang the caller.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::array<std::uint8_t, headerSize> fixed{};
  const ssize_t got = ::pread(fd, fixed.data(), fixed.size(), 0);
  std::optional<PMTilesHeader> header;
  // A file shorter than 127 bytes, or a failed read, leaves the header empty.
  if (got == static_cast<ssize_t>(headerSize)) {
    header = parseWith(fixed, [fd](std::uint64_t offset, std::uint64_t length) {
      Bytes stored(static_cast<std::size_t>(length));
      // off_t is signed, so a larger offset would turn negative in the cast below.
      if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return Bytes{};
      std::size_t filled = 0;
      // pread may return fewer bytes than asked, so it is repeated until the buffer is full or the
      // file ends.
      while (filled < stored.size()) {
        const ssize_t n = ::pread(fd, stored.data() + filled, stored.size() - filled,
                                  static_cast<off_t>(offset + filled));
        if (n < 0) return Bytes{};
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
      }
      stored.resize(filled);
      return stored;
    });
  }
  ::close(fd);
  return header;
}

std::optional<PMTilesHeader> PMTilesHeader::parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < headerSize) return std::nullopt;
  return parseWith(bytes.first(headerSize), [bytes](std::uint64_t offset, std::uint64_t length) {
    if (offset >= bytes.size()) return Bytes{};
    // The length is cut to what remains before it is added, so a huge one cannot wrap around:
    // offset 900 and length 200 in 1,000 bytes end at 1,000.
    const auto end = offset + std::min<std::uint64_t>(length, bytes.size() - offset);
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(end));
  });
}

std::size_t inflateRawDeflate(std::span<const std::uint8_t> source, std::uint8_t* destination,
                              std::size_t capacity) {
  z_stream stream{};
  // Negative window bits tell zlib to expect raw DEFLATE, with no zlib or gzip wrapper, and a
  // window of up to 32 KiB.
  if (inflateInit2(&stream, -15) != Z_OK) return 0;
  stream.next_in = const_cast<Bytef*>(source.data());
  // zlib counts in 32 bits; without the clamp a larger size would be truncated to an unrelated
  // small one.
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(source.size(), UINT32_MAX));
  stream.next_out = destination;
  stream.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity, UINT32_MAX));
  const int status = inflate(&stream, Z_FINISH);
  const std::size_t written = stream.total_out;
  inflateEnd(&stream);
  // A full buffer stops the decoder early: what fitted is kept, as a capped decoder would.
  if (status == Z_STREAM_END || (status == Z_BUF_ERROR && stream.avail_out == 0)) return written;
  return 0;
}

std::optional<Bytes> gunzip(std::span<const std::uint8_t> member) {
  // 19 bytes are the 10-byte gzip header, the 8-byte trailer and at least one byte of data. This
  // also makes the fixed-position reads below valid.
  if (member.size() < 19 || member[0] != 0x1F || member[1] != 0x8B) return std::nullopt;
  const std::uint8_t flags = member[3];
  std::size_t position = 10;
  // The optional fields follow in the order gzip defines: extra data with a two-byte length, file
  // name, comment, header checksum. Testing the flags in another order would misplace the data.
  if (flags & 4) {
    position = 12 + (static_cast<std::size_t>(member[10]) | static_cast<std::size_t>(member[11]) << 8);
  }
  auto skipZeroTerminated = [&] {
    while (position < member.size() && member[position] != 0) ++position;
    // Steps over the zero itself. Without a terminator the position ends past the member, which
    // the check against the end then refuses.
    ++position;
  };
  if (flags & 8) skipZeroTerminated();
  if (flags & 16) skipZeroTerminated();
  if (flags & 2) position += 2;
  const std::size_t end = member.size() - 8;
  if (position >= end) return std::nullopt;
  // The buffer grows with what comes out: metadata is a few KiB, and clearing the whole cap
  // for every map on each look at the folder cost the map page a tenth of a second.
  const auto source = member.subspan(position, end - position);
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return std::nullopt;
  stream.next_in = const_cast<Bytef*>(source.data());
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(source.size(), UINT32_MAX));
  Bytes out;
  bool complete = false;
  // The same stream continues through each pass while the buffer grows fourfold: 64 KiB, 256 KiB,
  // 1 MiB, 4 MiB, then the 16 MiB cap. Resizing may move the buffer, so next_out is set anew each
  // time.
  while (out.size() < maxUnpackedMetadataBytes) {
    const std::size_t filled = stream.total_out;
    out.resize(std::min(maxUnpackedMetadataBytes, std::max<std::size_t>(out.size() * 4, 64 * 1024)));
    stream.next_out = out.data() + filled;
    stream.avail_out = static_cast<uInt>(out.size() - filled);
    const int status = inflate(&stream, Z_FINISH);
    if (status == Z_STREAM_END) {
      complete = true;
      break;
    }
    // Anything but a full buffer (bad or cut-off data) fails.
    if (status != Z_BUF_ERROR || stream.avail_out != 0) break;
    // A full buffer at the cap stops the decoder early: what fitted is kept.
    complete = out.size() == maxUnpackedMetadataBytes;
  }
  const std::size_t written = stream.total_out;
  inflateEnd(&stream);
  if (!complete || written == 0) return std::nullopt;
  // Drops the unused tail of the last growth step, which would otherwise reach the JSON parser as
  // zero bytes.
  out.resize(written);
  return out;
}

std::string OfflineMap::displayName() const {
  if (header && header->name) return *header->name;
  return std::filesystem::path(name).stem().string();
}

std::optional<std::string> OfflineMap::version() const {
  return header ? header->version : std::nullopt;
}

bool OfflineMap::isWorldOverview() const {
  // Bounds of -180 to 180 span 360 degrees and pass; -25 to 45 span 70 and do not.
  return header && header->minZoom == 0 && header->maxLon - header->minLon > 300;
}

bool OfflineMap::isDetailedWorldMap() const {
  return header && header->maxZoom >= 14 && header->maxLon - header->minLon > 300;
}

}  // namespace lh
