#pragma once
// The library folder: its root, its eight fixed subfolders, the marker file that tells a
// library root from any other folder, and the well-known files several services share. Every
// service that touches library files holds a LibraryLayout and builds no library path itself.
//
// A LibraryLayout is an immutable value, compared by its root; it may be copied to and used from
// any thread. Only createIfNeeded writes anything; the measuring operations never fail (what
// cannot be read counts as nothing) and never follow symbolic links.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "core/storage/ClosedSet.h"
#include "core/updates/ArtefactKind.h"

namespace lh {

class LibraryLayout {
 public:
  // The eight subfolders, each directly under the root and named by its raw value.
  enum class Category { zim, videos, pages, documents, maps, models, index, staging };

  // What the library occupies, and the room on its volume.
  struct StorageReport {
    // Bytes allocated on disk by the regular files of each subfolder; every category present.
    std::map<Category, std::int64_t> bytesByCategory;
    // Capacity of the volume that holds the root, and the space available on it; 0 when unknown.
    std::int64_t volumeTotalBytes = 0;
    std::int64_t volumeFreeBytes = 0;

    // The sum of bytesByCategory.
    std::int64_t totalBytes() const;

    friend bool operator==(const StorageReport&, const StorageReport&) = default;
  };

  // The volume's total and available bytes.
  struct VolumeCapacity {
    std::int64_t total = 0;
    std::int64_t available = 0;

    friend bool operator==(const VolumeCapacity&, const VolumeCapacity&) = default;
  };

  // The room that must stay free on the library's volume after a download: 2 GiB.
  static constexpr std::int64_t freeSpaceMargin = 2'147'483'648;

  // The marker file's exact contents.
  static constexpr std::string_view markerText =
      "Larkspurhold library. Do not rename subfolders.\n";

  // Keeps `root` with "." and ".." components (and a trailing separator) removed.
  explicit LibraryLayout(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }

  std::filesystem::path zimFolder() const { return url(Category::zim); }
  std::filesystem::path videosFolder() const { return url(Category::videos); }
  std::filesystem::path pagesFolder() const { return url(Category::pages); }
  std::filesystem::path documentsFolder() const { return url(Category::documents); }
  std::filesystem::path mapsFolder() const { return url(Category::maps); }
  std::filesystem::path modelsFolder() const { return url(Category::models); }
  std::filesystem::path indexFolder() const { return url(Category::index); }
  std::filesystem::path stagingFolder() const { return url(Category::staging); }

  // root/".larkspurhold-library"
  std::filesystem::path markerURL() const;
  // index/"library.sqlite", the index database.
  std::filesystem::path databaseURL() const;
  // index/"catalogue.json", where the update service installs the catalogue.
  std::filesystem::path catalogueURL() const;
  // videos/".yt-dlp-archive.txt", the video downloader's record of what it fetched.
  std::filesystem::path ytDlpArchiveURL() const;

  // The nine folders in creation order: the root, then the subfolders in category order.
  std::vector<std::filesystem::path> folders() const;

  std::filesystem::path url(Category category) const;

  // The subfolder that receives artefacts of `kind`.
  std::filesystem::path folder(ArtefactKind kind) const;

  // Creates every missing folder of folders(), in order, with missing parents, then writes the
  // marker atomically when no item is at its place (an existing marker keeps what it holds).
  // Throws FileError with the file system's error: the first failure stops the rest. Safe to call
  // again and from several threads at once.
  void createIfNeeded() const;

  // True when anything (of any kind) is at folder/".larkspurhold-library"; nothing else counts.
  static bool isLibrary(const std::filesystem::path& folder);

  // The volume holding the root (statvfs): its size and the space an unprivileged user may
  // still fill. Zeros when the volume cannot be asked.
  VolumeCapacity volumeCapacity() const;

  // True when `needed` bytes (not negative) fit with more than freeSpaceMargin to spare. An
  // unknown volume never has room.
  bool hasRoom(std::int64_t needed) const;

  // The rule of hasRoom: `available` − `needed` is strictly more than freeSpaceMargin.
  static bool fits(std::int64_t needed, std::int64_t available);

  // folderSize() of every subfolder and volumeCapacity(). Walks the whole library: run it in
  // background work.
  StorageReport storageReport() const;

  // Allocated (on-disk) bytes of the regular files below `folder`: hidden entries (names
  // beginning with a dot) and everything inside hidden folders are skipped, as are symbolic
  // links, which are never followed (a `folder` that is itself a link counts nothing), and
  // folders that cannot be read. 0 when the folder is missing.
  static std::int64_t folderSize(const std::filesystem::path& folder);

  friend bool operator==(const LibraryLayout&, const LibraryLayout&) = default;

 private:
  std::filesystem::path root_;
};

template <>
inline constexpr std::array<LibraryLayout::Category, 8> allCases<LibraryLayout::Category>{
    LibraryLayout::Category::zim,   LibraryLayout::Category::videos,
    LibraryLayout::Category::pages, LibraryLayout::Category::documents,
    LibraryLayout::Category::maps,  LibraryLayout::Category::models,
    LibraryLayout::Category::index, LibraryLayout::Category::staging,
};

// The folder name: "zim", "videos", "pages", "documents", "maps", "models", "index", "staging".
std::string_view rawValue(LibraryLayout::Category category);

// The category's identifier, its raw value.
inline std::string_view id(LibraryLayout::Category category) { return rawValue(category); }

// The display title, such as "Reference (ZIM)" or "In-progress downloads".
std::string_view title(LibraryLayout::Category category);

// The category whose folder name is `text`; any other text gives none.
std::optional<LibraryLayout::Category> parseCategory(std::string_view text);

}  // namespace lh
