#include "core/maps/MapsService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/storage/FileError.h"
#include "core/storage/LibraryTree.h"
#include "core/storage/Log.h"
#include "core/storage/StoredName.h"
#include "core/storage/Trash.h"
#include "core/storage/UserFacingError.h"
#include "core/text/Unicode.h"

namespace lh {
namespace fs = std::filesystem;

namespace {

bool hasMapExtension(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".pmtiles";
}

// The composed (NFC) form, whose UTF-8 bytes sort in code-point order.
std::string composed(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return text;
  icu::UnicodeString normal = nfc->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                                 text.data(), static_cast<int32_t>(text.size()))),
                                             status);
  if (U_FAILURE(status)) return text;
  std::string out;
  normal.toUTF8String(out);
  return out;
}

OfflineMap mapAt(const fs::path& file) {
  std::error_code error;
  OfflineMap map;
  map.fileURL = file;
  map.name = file.filename().string();
  const auto size = fs::file_size(file, error);
  map.sizeBytes = error ? 0 : static_cast<std::int64_t>(size);
  map.header = PMTilesHeader::read(file);
  return map;
}

}  // namespace

UserFacingError notAPMTilesFile(const std::string& fileName) {
  return UserFacingError(
      "Not a PMTiles file", fileName + " is not a PMTiles v3 archive.",
      "Create one with the pmtiles tool (see Maps › Map Data) or download a region from the "
      "update service.");
}

MapsService::MapsService(LibraryLayout layout, TrashFunction trash)
    : layout_(std::move(layout)), trash_(std::move(trash)) {
  if (!trash_) {
    trash_ = [library = LibraryTree(layout_)](const fs::path& item) { moveToTrash(library, item); };
  }
}

std::vector<OfflineMap> MapsService::maps() const {
  std::vector<OfflineMap> result;
  const fs::path folder = layout_.mapsFolder();
  std::vector<LibraryTree::Entry> entries;
  try {
    entries = LibraryTree(layout_).list(folder);
  } catch (const FileError&) {
    return result;  // unreadable, or a link that may lead to anyone's files
  }
  for (const auto& entry : entries) {
    // An entry that is a link is not listed: the map page would read through it.
    if (entry.kind != LibraryTree::Kind::link && hasMapExtension(entry.name)) {
      result.push_back(mapAt(folder / entry.name));
    }
  }
  std::vector<std::pair<std::string, OfflineMap>> keyed;
  keyed.reserve(result.size());
  for (auto& map : result) keyed.emplace_back(composed(map.displayName()), std::move(map));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  result.clear();
  for (auto& [key, map] : keyed) result.push_back(std::move(map));
  return result;
}

namespace {

// The record beside a map whose stored name is not the name it was given.
std::string givenNameRecord(const std::string& storedName) {
  return "." + storedName + ".given-name";
}

// The name the map stored as `entry` was given: its record's, else its own.
std::string givenNameOf(const LibraryTree& library, const fs::path& folder,
                        const std::string& entry) {
  try {
    return library.read(folder / givenNameRecord(entry), 4096);
  } catch (const FileError&) {
    return entry;  // none recorded: stored as given (by an install, an update or by hand)
  }
}

// Whether `name` is taken in the listing: on a drive that folds case two spellings are one
// name, and a library kept elsewhere may be backed up to such a drive.
bool isTaken(const std::vector<std::string>& names, const std::string& name) {
  const std::string folded = Unicode::lowercased(name);
  return std::any_of(names.begin(), names.end(), [&](const std::string& taken) {
    return Unicode::lowercased(taken) == folded;
  });
}

// The n-th name tried for a new map given `given`: its stored name, then "-2", "-3", … before
// the extension.
std::string candidateName(const fs::path& given, int n) {
  const std::string name = given.filename().string();
  return n == 1 ? storedName(name) : numberedStoredName(name, n);
}

}  // namespace

OfflineMap MapsService::install(const fs::path& source, bool moveSource) const {
  layout_.createIfNeeded();
  if (!hasMapExtension(source) || !PMTilesHeader::read(source)) {
    throw notAPMTilesFile(source.filename().string());
  }
  const std::string given = source.filename().string();
  const fs::path folder = layout_.mapsFolder();
  std::error_code error;
  const std::string stored = fs::equivalent(source, folder / given, error)
                                 ? given  // already in place: nothing is copied
                                 : place(source, moveSource);
  const fs::path destination = folder / stored;
  for (auto& map : maps()) {
    if (map.fileURL == destination) return map;
  }
  return mapAt(destination);
}

std::string MapsService::place(const fs::path& source, bool moveSource) const {
  const std::string given = source.filename().string();
  const fs::path folder = layout_.mapsFolder();

  // The same map is the one installed under the same name as given; it is replaced. Any other
  // map keeps its file, and this one gets a free name, even where safe naming or a drive that
  // folds case would make the two names one: a map may be gigabytes that cannot be fetched again.
  const LibraryTree library(layout_);
  std::vector<std::string> names;
  std::optional<std::string> same;
  for (const auto& entry : library.list(folder)) {
    names.push_back(entry.name);
    if (!same && entry.kind == LibraryTree::Kind::file && hasMapExtension(entry.name) &&
        givenNameOf(library, folder, entry.name) == given) {
      same = entry.name;
    }
  }
  int n = 1;
  const auto nextFree = [&] {
    while (isTaken(names, candidateName(given, n))) ++n;
    return candidateName(given, n);
  };
  // Puts the finished file at `from` in place; the stored name it took.
  const auto put = [&](const fs::path& from) -> std::string {
    if (same) {
      library.rename(from, folder / *same);
      return *same;
    }
    for (;;) {
      const std::string name = nextFree();
      try {
        library.placeNew(from, folder / name);
        return name;
      } catch (const LinkInLibrary&) {
        throw;
      } catch (const FileError& failure) {
        if (failure.errorNumber() != EEXIST) throw;
        names.push_back(name);  // taken since the listing, or a spelling the drive folds
      }
    }
  };

  std::optional<std::string> stored;
  if (moveSource) {
    try {
      stored = put(source);
    } catch (const LinkInLibrary&) {
      throw;
    } catch (const FileError&) {
      // another drive, or outside the library: copied below
    }
  }
  if (!stored) {
    const fs::path temporary = LibraryTree::temporaryBeside(folder / (same ? *same : nextFree()));
    library.copyIn(source, temporary);
    try {
      stored = put(temporary);
    } catch (...) {
      library.removeQuietly(temporary);
      throw;
    }
    std::error_code error;
    if (moveSource) fs::remove(source, error);
  }
  recordGivenName(*stored, given);
  return *stored;
}

void MapsService::recordGivenName(const std::string& stored, const std::string& given) const {
  const LibraryTree library(layout_);
  const fs::path record = layout_.mapsFolder() / givenNameRecord(stored);
  try {
    if (stored == given) {
      library.remove(record);  // one a map deleted by hand left
    } else {
      library.writeAtomically(record, given);
    }
  } catch (const FileError& failure) {
    // The map is in place; without its record a later install of the same file is taken for
    // another map and kept beside it, which costs room but loses nothing.
    Log::app().warning("Could not record the name map {} was given: {}", stored, failure.what());
  }
}

namespace {

// Reads up to `count` bytes of the open file at `offset` (fewer at its end), then closes it.
Bytes readAndClose(int fd, const fs::path& file, std::uint64_t offset, std::uint64_t count) {
  Bytes bytes(static_cast<std::size_t>(count));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + filled, bytes.size() - filled,
                              static_cast<off_t>(offset + filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      throw FileError("read", file, saved);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(filled);
  return bytes;
}

}  // namespace

bool MapsService::isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::variant<Bytes, MapsService::RangeRefusal> MapsService::readMapRange(
    std::string_view name, std::uint64_t offset, std::uint64_t length) const {
  if (!isPlainName(name)) return RangeRefusal::noSuchMap;
  // The page's length is a request, not a promise: the buffer is sized before a byte is read.
  if (length > maxRangeBytes) return RangeRefusal::tooLong;
  const fs::path file = layout_.mapsFolder() / std::string(name);
  // No link is followed, the maps folder's own included, and no FIFO waited on; what opened
  // must be a regular file.
  Descriptor opened;
  try {
    opened = LibraryTree(layout_).openForReading(file);
  } catch (const FileError&) {
    return RangeRefusal::noSuchMap;
  }
  const int fd = opened.release();
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return RangeRefusal::noSuchMap;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (offset >= size) {
    ::close(fd);
    return RangeRefusal::pastTheEnd;
  }
  return readAndClose(fd, file, offset, std::min(length, size - offset));
}

std::optional<fs::path> MapsService::fileURL(std::string_view name) const {
  if (!isPlainName(name)) return std::nullopt;
  const fs::path candidate = layout_.mapsFolder() / std::string(name);
  try {
    if (LibraryTree(layout_).kind(candidate) != LibraryTree::Kind::file) return std::nullopt;
  } catch (const FileError&) {
    return std::nullopt;  // the maps folder is a link, or cannot be read
  }
  return candidate;
}

Bytes MapsService::readRange(const fs::path& file, std::uint64_t lower, std::uint64_t upper) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw FileError("open", file, errno);
  return readAndClose(fd, file, lower, upper > lower ? upper - lower : 0);
}

void MapsService::deleteMap(const OfflineMap& map) const {
  const LibraryTree library(layout_);
  bool gone = false;
  if (trash_) {
    try {
      trash_(map.fileURL);
      gone = true;
    } catch (...) {
    }
  }
  if (!gone) {
    try {
      library.remove(map.fileURL);
      gone = true;
    } catch (const FileError&) {
      // A map that will not go stays listed; the user sees it and can remove it by hand.
    }
  }
  if (gone && map.fileURL.parent_path() == layout_.mapsFolder()) {
    library.removeQuietly(layout_.mapsFolder() / givenNameRecord(map.fileURL.filename().string()));
  }
}

}  // namespace lh
