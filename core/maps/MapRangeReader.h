#pragma once
// Byte ranges of the maps folder's files for the map page, which asks for thousands of small
// ranges (a tile or a directory each) of the same few files. The reader keeps the files it read
// open between calls, so a range costs one look at the name and one read, not an open and a
// close.
//
// A kept file never outlives its name: every read looks the name up first and reopens it when
// the name now leads to another file (a map replaced by a rename, as installs and updates do),
// and fails when the name is gone. Ranges are read with pread, never from a mapping, so a file
// cut short in place by another program gives a short read, not a crash.
//
// The same names as MapsService::fileURL are refused, and the same limits as
// MapsService::readMapRange hold.
//
// Threads: not shared; one owner calls it (the map page's scheme handler, on the GUI thread).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/maps/MapsService.h"

namespace lh {

class MapRangeReader {
 public:
  using RangeRefusal = MapsService::RangeRefusal;

  explicit MapRangeReader(std::filesystem::path mapsFolder);
  ~MapRangeReader();
  MapRangeReader(const MapRangeReader&) = delete;
  MapRangeReader& operator=(const MapRangeReader&) = delete;

  // Reads [offset, offset + length) of the map file `name`, cut at the file's end, into the
  // buffer `allocate(count)` returns for the `count` bytes there are, and returns the bytes
  // read (fewer when the file shrank meanwhile). Refusals as MapsService::readMapRange; throws
  // FileError when reading fails. The buffer is asked for once, so the caller can hand over
  // memory it will send on without clearing or copying it.
  template <class Allocate>
  std::variant<std::size_t, RangeRefusal> read(std::string_view name, std::uint64_t offset,
                                               std::uint64_t length, Allocate&& allocate) {
    const auto found = locate(name, offset, length);
    if (const auto* refusal = std::get_if<RangeRefusal>(&found)) return *refusal;
    const auto& [fd, count] = std::get<Located>(found);
    return readInto(fd, allocate(count), count, offset);
  }

  // Closes every kept file, so that a map removed from the folder frees its space now.
  void closeFiles();

 private:
  struct Located {
    int fd;
    std::size_t count;
  };
  struct OpenFile {
    std::string name;
    int fd;
    dev_t device;
    ino_t inode;
  };

  std::variant<Located, RangeRefusal> locate(std::string_view name, std::uint64_t offset,
                                             std::uint64_t length);
  std::size_t readInto(int fd, void* into, std::size_t count, std::uint64_t offset);

  std::string folder_;  // with a trailing "/"
  std::string path_;    // reused for the path of each read
  std::vector<OpenFile> open_;  // the most recently read first
};

}  // namespace lh
