#include "core/documents/LibraryImporter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/documents/DocumentService.h"
#include "core/storage/Checksum.h"
#include "core/storage/FileError.h"
#include "core/storage/LibraryTree.h"
#include "core/storage/StoredName.h"
#include "core/storage/UserFacingError.h"

namespace fs = std::filesystem;

namespace lh {
namespace {

bool isHidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name.front() == '.';
}

// `path` lies strictly below `folder`; both without links, "." or "..".
bool isBelow(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

constexpr const char* outsideLinkMessage =
    "It is a link to a file outside the folder, not imported.";

}  // namespace

LibraryImporter::LibraryImporter(std::shared_ptr<DocumentService> documents, LibraryLayout layout,
                                 PageImport pages, VideoImport videos)
    : documents_(std::move(documents)),
      layout_(std::move(layout)),
      pages_(std::move(pages)),
      videos_(std::move(videos)) {}

const std::set<std::string, std::less<>>& LibraryImporter::videoExtensions() {
  static const std::set<std::string, std::less<>> extensions{"mp4", "m4v", "mov", "mkv", "webm"};
  return extensions;
}

const std::set<std::string, std::less<>>& LibraryImporter::pageExtensions() {
  static const std::set<std::string, std::less<>> extensions{"html", "htm"};
  return extensions;
}

void sortByPath(std::vector<fs::path>& paths) {
  std::stable_sort(paths.begin(), paths.end(),
                   [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
}

LibraryImporter::Kind LibraryImporter::kindOf(const fs::path& file) {
  const std::string extension = DocumentService::lowercasedExtension(file);
  if (DocumentService::supportedExtensions().contains(extension)) return Kind::document;
  if (videoExtensions().contains(extension)) return Kind::video;
  if (pageExtensions().contains(extension)) return Kind::page;
  return Kind::none;
}

LibraryImporter::Scan LibraryImporter::scanFolder(const fs::path& folder) const {
  Scan result;
  const std::string libraryRoot = layout_.root().string();
  std::error_code error;
  // Where the folder really is: a link is inside it when what it leads to is below this.
  const fs::path real = fs::canonical(folder, error);
  if (error) return result;
  const auto takes = [&](const fs::path& file) {
    return kindOf(file) != Kind::none && !file.string().starts_with(libraryRoot);
  };
  // The files taken by their own names, known by device and inode so that a link to one of
  // them adds nothing; and the links that lead to a file inside, for after the walk.
  std::set<std::pair<dev_t, ino_t>> taken;
  std::vector<std::pair<fs::path, fs::path>> insideLinks;  // (link, file it stands for)
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return result;
  for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) {
      error.clear();
      continue;
    }
    const fs::path& path = it->path();
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) continue;
    if (isHidden(path)) {
      if (S_ISDIR(own.st_mode)) it.disable_recursion_pending();
      continue;
    }
    if (S_ISREG(own.st_mode)) {
      if (!takes(path)) continue;
      result.files.push_back(path);
      taken.emplace(own.st_dev, own.st_ino);
      continue;
    }
    if (!S_ISLNK(own.st_mode)) continue;
    // Resolved in full, through every link of a chain; a dangling link or a loop fails here.
    const fs::path leadsTo = fs::canonical(path, error);
    if (error) {
      error.clear();
      continue;
    }
    struct stat target {};
    if (::lstat(leadsTo.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) continue;
    if (!isBelow(leadsTo, real)) {
      // Only one that would have been taken by its name is worth telling about.
      if (kindOf(path) != Kind::none) result.outsideLinks.push_back(path);
      continue;
    }
    insideLinks.emplace_back(path, folder / leadsTo.lexically_relative(real));
  }
  // In path order, so which of several links to one file is the one that counts is stable.
  std::sort(insideLinks.begin(), insideLinks.end());
  for (const auto& [link, file] : insideLinks) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (!takes(file) || !taken.emplace(info.st_dev, info.st_ino).second) continue;
    result.files.push_back(file);
  }
  sortByPath(result.files);
  sortByPath(result.outsideLinks);
  return result;
}

std::vector<fs::path> LibraryImporter::scan(const fs::path& folder) const {
  return scanFolder(folder).files;
}

LibraryImporter::PlacedPage LibraryImporter::placePage(const fs::path& file,
                                                       std::stop_token stop) const {
  const LibraryTree library(layout_);
  const fs::path folder = layout_.pagesFolder();
  library.createFolders(folder);
  const Checksum::Progress stopping = [&stop](std::int64_t) {
    if (stop.stop_requested()) throw Cancelled();
  };
  const std::string hash = Checksum::sha256File(file, Checksum::defaultChunkSize, stopping);
  const auto size = fs::file_size(file);
  const std::string extension = DocumentService::lowercasedExtension(file);
  for (int n = 1;; ++n) {
    if (stop.stop_requested()) throw Cancelled();
    const fs::path target =
        folder / (n == 1 ? storedName(file.filename().string())
                         : numberedStoredName(file.stem().string() + "." + extension, n));
    const auto kind = library.kind(target);
    if (!kind) {
      library.copyIn(file, target);
      return {target, true};
    }
    // A link, a folder, a pipe or a device in the pages folder is someone else's, and is not
    // read: a pipe would hold the import for good, and a link would make their file the page.
    if (kind != LibraryTree::Kind::file) continue;
    try {
      const Descriptor existing = library.openForReading(target);
      struct stat status {};
      if (::fstat(existing.get(), &status) != 0 ||
          static_cast<std::uintmax_t>(status.st_size) != size) {
        continue;
      }
      if (Checksum::sha256File(existing, target, Checksum::defaultChunkSize, stopping) == hash) {
        return {target, false};
      }
    } catch (const Cancelled&) {
      throw;
    } catch (const Error&) {
      // An unreadable file there is someone else's: try the next name.
    }
  }
}

bool LibraryImporter::importFile(const fs::path& file, bool copyVideos, std::stop_token stop) {
  const std::string extension = DocumentService::lowercasedExtension(file);
  if (videoExtensions().contains(extension)) {
    if (!videos_) {
      throw UserFacingError("Videos not supported", "This library cannot take local videos.");
    }
    return videos_(file, copyVideos);
  }
  if (pageExtensions().contains(extension)) {
    if (!pages_) {
      throw UserFacingError("Saved pages not supported", "This library cannot take saved pages.");
    }
    const PlacedPage placed = placePage(file, stop);
    bool entered = false;
    try {
      entered = pages_(placed.file, file);
    } catch (...) {
      // A page the service refuses (too large, not text) must not stay in "pages" unlisted,
      // where every later opening of the library would try it again.
      if (placed.copied) LibraryTree(layout_).removeQuietly(placed.file);
      throw;
    }
    // Already in the library: the copy made to read it is not needed.
    if (!entered && placed.copied) LibraryTree(layout_).removeQuietly(placed.file);
    return entered;
  }
  throw UserFacingError(
      "Unsupported file",
      file.filename().string() + " is not a PDF, EPUB, text, video or web page file.");
}

LibraryImporter::Progress LibraryImporter::importFolder(
    const fs::path& folder, bool copyVideos, const std::function<void(const Progress&)>& progress,
    std::stop_token stop) {
  const Scan found = scanFolder(folder);
  const std::vector<fs::path>& files = found.files;
  Progress tally;
  tally.total = static_cast<std::int64_t>(files.size());
  const auto problem = [&](const std::string& name, const std::string& message) {
    if (tally.errors.size() < maximumErrors)
      tally.errors.push_back(fmt::format("{}: {}", name, message));
  };
  for (const fs::path& link : found.outsideLinks) {
    ++tally.skipped;
    problem(link.filename().string(), outsideLinkMessage);
  }
  const auto report = [&] {
    if (progress) progress(tally);
  };
  report();
  std::error_code error;
  const fs::path real = fs::canonical(folder, error);
  // A file is read by its path well after the scan saw it: it must still be a real file, not
  // a link, and no folder on its way may have become a link leading elsewhere.
  const auto stillInside = [&](const fs::path& file) {
    struct stat info {};
    if (error || ::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    std::error_code ignored;
    const fs::path now = fs::canonical(file, ignored);
    return !ignored && isBelow(now, real);
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (stop.stop_requested()) break;
    const fs::path& file = files[i];
    const std::string name = file.filename().string();
    const Kind kind = kindOf(file);
    try {
      if (kind != Kind::none && !stillInside(file)) {
        ++tally.skipped;
        problem(name, outsideLinkMessage);
      } else if (kind == Kind::document) {
        // A document read only in part is imported, and what was left out is listed with the
        // problems.
        const auto document = documents_->importDocument(
            file, std::nullopt, std::nullopt, true, stop, {}, std::nullopt,
            [&](const std::string& leftOut) { problem(name, leftOut); });
        if (document) {
          ++tally.imported;
          ++tally.bySubject[document->subject.value_or(Subject::general)];
        } else {
          ++tally.duplicates;
        }
      } else if (kind == Kind::video || kind == Kind::page) {
        if (importFile(file, copyVideos, stop)) {
          ++tally.imported;
          // Videos count under field skills; saved pages under no subject.
          if (kind == Kind::video) ++tally.bySubject[Subject::skills];
        } else {
          ++tally.duplicates;
        }
      } else {
        ++tally.skipped;
      }
    } catch (const Cancelled&) {
      // The stop came during this file: it wrote nothing and counts as not handled.
      break;
    } catch (const std::exception& failure) {
      ++tally.failed;
      problem(name, UserFacingError::from(failure).message());
    }
    tally.scanned = static_cast<std::int64_t>(i) + 1;
    tally.current = name;
    report();
  }
  tally.current.clear();
  report();
  return tally;
}

}  // namespace lh
