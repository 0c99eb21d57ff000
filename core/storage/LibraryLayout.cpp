/*
 * Maps the parts of a library to paths under one root, creates the folders and their marker, and
 * measures disk use and free room. The paths are computed from the stored root without touching
 * the drive; createIfNeeded makes the folders first and the marker last. Measurement goes through
 * lstat and statvfs, with sums and products held at the largest 64-bit value instead of wrapping.
 * The strings of rawValue tie it together, since url builds each subfolder path from them.
 */
#include "core/storage/LibraryLayout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <system_error>

#include "core/storage/AtomicFile.h"
#include "core/storage/FileError.h"

namespace lh {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// Expects `a` not to be negative, so that the subtraction cannot overflow. With `a` 5 below the
// maximum and `b` 10, 10 > 5 holds and the maximum is returned.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  return b > int64Max - a ? int64Max : a + b;
}

// The limit is divided by `a` before anything is multiplied, because a wrapped product could look
// small and valid. A zero `a` skips the division and gives 0.
std::int64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > static_cast<std::uint64_t>(int64Max) / a) return int64Max;
  return static_cast<std::int64_t>(a * b);
}

// "/data/./library/" first becomes "/data/library/" and then "/data/library", so both spellings
// compare equal as layouts. "/" has no relative part and stays as it is.
fs::path standardized(const fs::path& root) {
  fs::path normal = root.lexically_normal();
  // "/library/" names the same folder as "/library".
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

bool isHidden(const fs::path& entry) { return entry.filename().string().starts_with('.'); }

}  // namespace

LibraryLayout::LibraryLayout(const fs::path& root) : root_(standardized(root)) {}

fs::path LibraryLayout::markerURL() const { return root_ / ".larkspurhold-library"; }
fs::path LibraryLayout::databaseURL() const { return indexFolder() / "library.sqlite"; }
fs::path LibraryLayout::catalogueURL() const { return indexFolder() / "catalogue.json"; }
fs::path LibraryLayout::ytDlpArchiveURL() const { return videosFolder() / ".yt-dlp-archive.txt"; }

std::vector<fs::path> LibraryLayout::folders() const {
  std::vector<fs::path> result{root_};
  for (const Category category : allCases<Category>) result.push_back(url(category));
  return result;
}

fs::path LibraryLayout::url(Category category) const { return root_ / rawValue(category); }

fs::path LibraryLayout::folder(ArtefactKind kind) const {
  switch (kind) {
    case ArtefactKind::zim:
      return url(Category::zim);
    case ArtefactKind::videoPack:
      return url(Category::videos);
    case ArtefactKind::model:
      return url(Category::models);
    case ArtefactKind::pagePack:
      return url(Category::pages);
    case ArtefactKind::documentPack:
      return url(Category::documents);
    case ArtefactKind::map:
      return url(Category::maps);
    case ArtefactKind::catalogue:
      return url(Category::index);
  }
  // Reached only by a value that no case lists.
  return url(Category::staging);
}

void LibraryLayout::createIfNeeded() const {
  for (const fs::path& folder : folders()) {
    std::error_code error;
    // A folder that already exists is not an error here, which is what lets a repeated call pass
    // through.
    fs::create_directories(folder, error);
    if (error) throw FileError("create the folder", folder, error.value());
  }
  // The marker comes after the folders, so a failure in the loop leaves no new marker on a
  // half-made library.
  if (isLibrary(root_)) return;
  AtomicFile::write(markerURL(), markerText);
}

bool LibraryLayout::isLibrary(const fs::path& folder) {
  struct stat status {};
  // lstat looks at the entry itself, so even a dangling link counts as a marker. Any failure,
  // including a denied lookup, gives false.
  return lstat((folder / ".larkspurhold-library").c_str(), &status) == 0;
}

LibraryLayout::VolumeCapacity LibraryLayout::volumeCapacity() const {
  struct statvfs volume {};
  // The zeros make hasRoom false for any `needed` that is not negative, since 0 minus the margin
  // is below it.
  if (statvfs(root_.c_str(), &volume) != 0) return {};
  // statvfs counts blocks in units of f_frsize, not of f_bsize.
  return VolumeCapacity{
      .total = saturatingProduct(volume.f_blocks, volume.f_frsize),
      .available = saturatingProduct(volume.f_bavail, volume.f_frsize),
  };
}

bool LibraryLayout::hasRoom(std::int64_t needed) const {
  return fits(needed, volumeCapacity().available);
}

// With 5 GiB available, 3 GiB remain after the margin: a need of exactly 3 GiB is refused, one
// byte less fits.
bool LibraryLayout::fits(std::int64_t needed, std::int64_t available) {
  // available − needed > margin, arranged so that no value can overflow.
  return available - freeSpaceMargin > needed;
}

std::int64_t LibraryLayout::StorageReport::totalBytes() const {
  std::int64_t total = 0;
  for (const auto& [category, bytes] : bytesByCategory) total = saturatingAdd(total, bytes);
  return total;
}

LibraryLayout::StorageReport LibraryLayout::storageReport() const {
  StorageReport report;
  for (const Category category : allCases<Category>)
    report.bytesByCategory[category] = folderSize(url(category));
  const VolumeCapacity capacity = volumeCapacity();
  report.volumeTotalBytes = capacity.total;
  report.volumeFreeBytes = capacity.available;
  return report;
}

std::int64_t LibraryLayout::folderSize(const fs::path& folder) {
  struct stat status {};
  if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return 0;

  std::int64_t total = 0;
  // Folders still to be read wait in this list instead of on the call stack, so deep nesting
  // cannot exhaust the stack.
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    const fs::path directory = std::move(pending.back());
    pending.pop_back();
    std::error_code error;
    fs::directory_iterator entries(directory, fs::directory_options::skip_permission_denied, error);
    // An error ends the walk of this directory only; what was already added stays and the pending
    // folders are still read.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      const fs::path& entry = entries->path();
      // The hidden test applies to entries, not to the `folder` passed in, so a hidden folder
      // given directly is measured.
      if (isHidden(entry) || lstat(entry.c_str(), &status) != 0) continue;
      if (S_ISDIR(status.st_mode)) {
        pending.push_back(entry);
      } else if (S_ISREG(status.st_mode)) {
        // st_blocks counts 512-byte units whatever the file system's block size.
        total = saturatingAdd(total,
                              saturatingProduct(static_cast<std::uint64_t>(status.st_blocks), 512));
      }
    }
  }
  return total;
}

// These strings are folder names on the drive, so changing one makes url miss that folder in
// existing libraries.
std::string_view rawValue(LibraryLayout::Category category) {
  using Category = LibraryLayout::Category;
  switch (category) {
    case Category::zim:
      return "zim";
    case Category::videos:
      return "videos";
    case Category::pages:
      return "pages";
    case Category::documents:
      return "documents";
    case Category::maps:
      return "maps";
    case Category::models:
      return "models";
    case Category::index:
      return "index";
    case Category::staging:
      return "staging";
  }
  return "";
}

std::string_view title(LibraryLayout::Category category) {
  using Category = LibraryLayout::Category;
  switch (category) {
    case Category::zim:
      return "Reference (ZIM)";
    case Category::videos:
      return "Videos";
    case Category::pages:
      return "Saved pages";
    case Category::documents:
      return "Documents (PDF, EPUB)";
    case Category::maps:
      return "Offline maps";
    case Category::models:
      return "AI models";
    case Category::index:
      return "Index & database";
    case Category::staging:
      return "In-progress downloads";
  }
  return "";
}

std::optional<LibraryLayout::Category> parseCategory(std::string_view text) {
  return caseWithRawValue<LibraryLayout::Category>(text);
}

}  // namespace lh
