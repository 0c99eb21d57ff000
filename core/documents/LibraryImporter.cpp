#include "core/documents/LibraryImporter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/documents/DocumentService.h"
#include "core/storage/Checksum.h"
#include "core/storage/FileError.h"
#include "core/storage/UserFacingError.h"

namespace fs = std::filesystem;

namespace lh {
namespace {

bool isHidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name.front() == '.';
}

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

std::vector<fs::path> LibraryImporter::scan(const fs::path& folder) const {
  std::vector<fs::path> files;
  const std::string libraryRoot = layout_.root().string();
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return files;
  for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) {
      error.clear();
      continue;
    }
    const fs::directory_entry& entry = *it;
    if (isHidden(entry.path())) {
      if (entry.is_directory(error)) it.disable_recursion_pending();
      continue;
    }
    if (!entry.is_regular_file(error)) continue;
    const std::string extension = DocumentService::lowercasedExtension(entry.path());
    if (!DocumentService::supportedExtensions().contains(extension) &&
        !videoExtensions().contains(extension) && !pageExtensions().contains(extension)) {
      continue;
    }
    if (entry.path().string().starts_with(libraryRoot)) continue;
    files.push_back(entry.path());
  }
  sortByPath(files);
  return files;
}

fs::path LibraryImporter::placePage(const fs::path& file) const {
  const fs::path folder = layout_.pagesFolder();
  fs::create_directories(folder);
  const std::string hash = Checksum::sha256File(file);
  const std::string extension = DocumentService::lowercasedExtension(file);
  for (int n = 1;; ++n) {
    const fs::path target =
        n == 1 ? folder / file.filename()
               : folder / fmt::format("{}-{}.{}", file.stem().string(), n, extension);
    if (!fs::exists(fs::symlink_status(target))) {
      fs::copy_file(file, target);
      return target;
    }
    try {
      if (Checksum::sha256File(target) == hash) return target;
    } catch (const Error&) {
      // An unreadable file there is someone else's: try the next name.
    }
  }
}

bool LibraryImporter::importFile(const fs::path& file, bool copyVideos) {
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
    pages_(placePage(file));
    return true;
  }
  throw UserFacingError(
      "Unsupported file",
      file.filename().string() + " is not a PDF, EPUB, text, video or web page file.");
}

LibraryImporter::Progress LibraryImporter::importFolder(
    const fs::path& folder, bool copyVideos, const std::function<void(const Progress&)>& progress,
    std::stop_token stop) {
  const std::vector<fs::path> files = scan(folder);
  Progress tally;
  tally.total = static_cast<std::int64_t>(files.size());
  const auto report = [&] {
    if (progress) progress(tally);
  };
  report();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (stop.stop_requested()) break;
    const fs::path& file = files[i];
    const std::string name = file.filename().string();
    const std::string extension = DocumentService::lowercasedExtension(file);
    try {
      if (DocumentService::supportedExtensions().contains(extension)) {
        // A document read only in part is imported, and what was left out is listed with the
        // failures.
        const auto document = documents_->importDocument(
            file, std::nullopt, std::nullopt, true, stop, {}, std::nullopt,
            [&](const std::string& problem) {
              if (tally.errors.size() < maximumErrors) {
                tally.errors.push_back(fmt::format("{}: {}", name, problem));
              }
            });
        if (document) {
          ++tally.imported;
          ++tally.bySubject[document->subject.value_or(Subject::general)];
        } else {
          ++tally.duplicates;
        }
      } else if (videoExtensions().contains(extension) || pageExtensions().contains(extension)) {
        if (importFile(file, copyVideos)) {
          ++tally.imported;
          // Videos count under field skills; saved pages under no subject.
          if (videoExtensions().contains(extension)) ++tally.bySubject[Subject::skills];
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
      if (tally.errors.size() < maximumErrors) {
        tally.errors.push_back(
            fmt::format("{}: {}", name, UserFacingError::from(failure).message()));
      }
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
