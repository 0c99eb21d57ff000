#pragma once
// The library's "maps" folder: the PMTiles files in it with their sizes and headers, installing
// a map file from anywhere, finding a map file by name for the map page, reading byte ranges of
// one, and deleting one. Maps also arrive from library updates, which place them in the folder
// themselves; the service lists whatever the folder holds.
//
// The service keeps no list, cache or open file between calls: every operation looks at the
// disk afresh, and calls may overlap from any thread (the file system alone orders them).
// Install copies whole files, which may be very large: callers run it off the GUI thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/maps/PMTilesHeader.h"
#include "core/storage/Bytes.h"
#include "core/storage/LibraryLayout.h"
#include "core/storage/UserFacingError.h"

namespace lh {

class MapsService {
 public:
  // Moves a file to the desktop's trash; throws when it cannot.
  using TrashFunction = std::function<void(const std::filesystem::path&)>;

  // Nothing is read or created on disk. `trash` stands in for the desktop's trash (Trash.h),
  // which deleted maps go to otherwise.
  explicit MapsService(LibraryLayout layout, TrashFunction trash = {});

  const LibraryLayout& layout() const { return layout_; }

  // The ".pmtiles" entries of the maps folder (any case of the extension, hidden ones too; links
  // left out), sorted by display name in Unicode code-point order of their composed (NFC) forms.
  // Never fails: an unreadable folder, or one that is a link, gives an empty list, an unreadable
  // size 0, a foreign file no header.
  std::vector<OfflineMap> maps() const;

  // Copies `source` into the maps folder and returns its entry. The header is checked before
  // anything is copied: a file without the extension or without a readable v3 header throws
  // UserFacingError "Not a PMTiles file". The same map, the one installed before under the same
  // file name as given (compared exactly, as on ext4), is replaced; every other map stays, and
  // a new one is stored under its name made one every common drive keeps (storedName), made free
  // with "-2", "-3", … before the extension, where free means no entry of that name in any case:
  // "Region?.pmtiles" and "Region_.pmtiles", or "region.pmtiles" and "Region.pmtiles" on a drive
  // that folds case, are two maps. A map stored under another name than it was given has that
  // name recorded beside it in the hidden file ".<stored name>.given-name", so that installing
  // it again finds it. The copy is written under a temporary name and put in place only once
  // whole, never over another map, so a failed copy never costs a map already installed. With
  // `moveSource` (a finished download in the library's own staging folder) the file is renamed
  // instead of copied when it lies on the same drive. A file already at its destination is left
  // alone. File-system failures throw FileError.
  OfflineMap install(const std::filesystem::path& source, bool moveSource = false) const;

  // The map file named `name` for the map page, or none. Only a regular file directly in the
  // maps folder counts: an empty name, a name with "/" or "..", a NUL, a folder, a FIFO or
  // device, and a symbolic link (which could lead anywhere) are refused, and so is every name
  // when the maps folder itself is a link.
  std::optional<std::filesystem::path> fileURL(std::string_view name) const;
  // Whether `name` can name a file directly in the maps folder: not empty or ".", and without
  // "/", ".." or NUL.
  static bool isPlainName(std::string_view name);

  // The bytes of [lower, upper) of `file`: fewer at the end of the file, none at or past it.
  // Throws FileError when the file cannot be opened or read.
  static Bytes readRange(const std::filesystem::path& file, std::uint64_t lower,
                         std::uint64_t upper);

  // The longest range readMapRange reads: far above what the map page asks for in one go (the
  // header with the root directory is 16 KiB, a leaf directory, the metadata or a tile of a
  // real map a few hundred KiB at most), and small enough to hold in memory many times over.
  static constexpr std::uint64_t maxRangeBytes = 8 * 1024 * 1024;

  // What readMapRange found.
  enum class RangeRefusal { noSuchMap, pastTheEnd, tooLong };
  // The bytes of [offset, offset + length) of the map file `name`, cut at the file's end, with
  // one open of the file (the map page asks for many small ranges): the same names as fileURL
  // are refused (noSuchMap), a length over maxRangeBytes gives tooLong whatever the file holds,
  // and a start at or past the end gives pastTheEnd. Throws FileError when reading fails.
  std::variant<Bytes, RangeRefusal> readMapRange(std::string_view name, std::uint64_t offset,
                                                 std::uint64_t length) const;

  // Moves the map's file to the trash, else removes it, and its record of the name it was given
  // with it; a failure of both is silent.
  void deleteMap(const OfflineMap& map) const;

 private:
  // Puts a copy of `source` (or `source` itself, with `moveSource`) in the maps folder as
  // install says; the stored name.
  std::string place(const std::filesystem::path& source, bool moveSource) const;
  // Writes, or removes when the two are equal, the record of the name a map was given.
  void recordGivenName(const std::string& stored, const std::string& given) const;

  LibraryLayout layout_;
  TrashFunction trash_;
};

// The "Not a PMTiles file" error for a file named `fileName`.
UserFacingError notAPMTilesFile(const std::string& fileName);

}  // namespace lh
