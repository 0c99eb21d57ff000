#pragma once
// Bringing a whole folder from the user's disks into the open library in one run: every
// document (PDF, EPUB, plain text), video file and saved web page (HTML) anywhere under the
// folder goes through the service that owns its kind, one file at a time in path order, with a
// running tally reported after every file. The source folder is only read.
//
// Documents go through DocumentService::importDocument with duplicates skipped. Saved pages
// and local videos go through the two import functions the library's saved-page and video
// services provide; a library built without one reports such files as failures.
//
// A run never fails as a whole: each file's failure is counted and (the first 25) listed. A
// document imported only in part (a PDF a limit stopped part way) counts as imported, and what
// was left out of it is listed with the failures. A stop requested through the token ends the
// file being read at once and the run before the next file.
//
// Threads: a run blocks its caller (run it in background work) and reports on that thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/documents/Subject.h"
#include "core/storage/LibraryLayout.h"

namespace lh {

class DocumentService;

class LibraryImporter {
 public:
  // The running tally of a run.
  struct Progress {
    // Files handled so far, and found by the scan.
    std::int64_t scanned = 0;
    std::int64_t total = 0;
    std::int64_t imported = 0;
    // Already in the library.
    std::int64_t duplicates = 0;
    // Of a kind no service takes (the scan leaves those out, so a run leaves this at 0).
    std::int64_t skipped = 0;
    std::int64_t failed = 0;
    // The name of the file just handled; empty in the first and the last report.
    std::string current{};
    // Imported documents and videos per subject.
    std::map<Subject, std::int64_t> bySubject{};
    // "name: message" for the first 25 failures and parts left out.
    std::vector<std::string> errors{};

    bool operator==(const Progress&) const = default;
  };

  // Indexes the saved page at `file` (a file in the library's "pages" folder), which the
  // saved-page service then moves to the page's own name. Throws its failure.
  using PageImport = std::function<void(const std::filesystem::path& file)>;
  // Imports a local video by copying (true) or linking (false) it into "videos"; returns false
  // when the library already holds it. Throws its failure.
  using VideoImport = std::function<bool(const std::filesystem::path& file, bool copy)>;

  // Most problem lines a run keeps.
  static constexpr std::size_t maximumErrors = 25;

  LibraryImporter(std::shared_ptr<DocumentService> documents, LibraryLayout layout,
                  PageImport pages = {}, VideoImport videos = {});

  static const std::set<std::string, std::less<>>& videoExtensions();  // mp4 m4v mov mkv webm
  static const std::set<std::string, std::less<>>& pageExtensions();   // html htm

  // The files a run over `folder` imports, sorted by path: regular files with an extension of
  // one of the three kinds (compared lower-cased), anywhere below, except hidden entries (and
  // what hidden folders hold) and anything whose path begins with the library root's path.
  // Links to folders are not entered. Never fails: what cannot be read is passed over.
  std::vector<std::filesystem::path> scan(const std::filesystem::path& folder) const;

  // Imports the files of scan(folder), reporting the tally before the first file, after every
  // file and at the end, and returns the final tally (`current` empty).
  Progress importFolder(const std::filesystem::path& folder, bool copyVideos,
                        const std::function<void(const Progress&)>& progress,
                        std::stop_token stop = {});

  // Imports one video (copied, or linked without `copyVideos`) or saved page: true when it
  // entered the library, false when it was there already. Throws the service's failure, and
  // UserFacingError "Unsupported file" for any other kind.
  bool importFile(const std::filesystem::path& file, bool copyVideos);

  // Copies an HTML file into "pages" under its own name, or under a free "-2", "-3", … name
  // when a different file has that name already, and returns where it is. A file of the same
  // content already there is reused.
  std::filesystem::path placePage(const std::filesystem::path& file) const;

 private:
  std::shared_ptr<DocumentService> documents_;
  LibraryLayout layout_;
  PageImport pages_;
  VideoImport videos_;
};

// Sorts by the paths' strings, ascending, stable.
void sortByPath(std::vector<std::filesystem::path>& paths);

}  // namespace lh
