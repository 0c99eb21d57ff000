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
// Only files inside the folder are ever read. The folder is often someone else's (a stick
// handed over), and what enters the library is served to the whole network by the share: a
// link in it to a file elsewhere on this computer (notes.txt -> ~/private-codes) is never
// followed, and is counted and listed among the run's problems instead. A link to a file
// inside the folder stands for that file, which is imported once however many names lead to
// it. Links to folders are not entered. Just before each file is read it is looked at again,
// so a file swapped for a link after the scan is not read either.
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
    // Passed over: links to files outside the folder (each also listed in `errors`, and all
    // counted in the first report already), and files found changed into such a link when
    // their turn came.
    std::int64_t skipped = 0;
    std::int64_t failed = 0;
    // The name of the file just handled; empty in the first and the last report.
    std::string current{};
    // Imported documents and videos per subject.
    std::map<Subject, std::int64_t> bySubject{};
    // "name: message" for the first 25 problems: failures, parts left out and links passed over.
    std::vector<std::string> errors{};

    bool operator==(const Progress&) const = default;
  };

  // Indexes the saved page at `copy` (a file in the library's "pages" folder, copied from
  // `original`), which the saved-page service then moves to the page's own name; a page naming
  // no source address of its own takes the original's. Returns false when the library already
  // holds that page with the same bytes (the copy is then removed). Throws its failure, and then
  // the copy made for it is removed.
  using PageImport =
      std::function<bool(const std::filesystem::path& copy, const std::filesystem::path& original)>;
  // Imports a local video by copying (true) or linking (false) it into "videos"; returns false
  // when the library already holds it. Throws its failure.
  using VideoImport = std::function<bool(const std::filesystem::path& file, bool copy)>;

  // Most problem lines a run keeps.
  static constexpr std::size_t maximumErrors = 25;

  LibraryImporter(std::shared_ptr<DocumentService> documents, LibraryLayout layout,
                  PageImport pages = {}, VideoImport videos = {});

  static const std::set<std::string, std::less<>>& videoExtensions();  // mp4 m4v mov mkv webm
  static const std::set<std::string, std::less<>>& pageExtensions();   // html htm

  // The service a file goes to, by its extension compared lower-cased: documents
  // (DocumentService::supportedExtensions) first, then videos, then saved pages.
  enum class Kind { none, document, video, page };
  static Kind kindOf(const std::filesystem::path& file);

  struct Scan {
    // What a run imports, sorted by path; each a real file (never a link) inside the folder,
    // named by the folder as given joined with its path below it, and each at most once.
    std::vector<std::filesystem::path> files{};
    // Links of a kind passed over because they lead to a file outside the folder, by path.
    std::vector<std::filesystem::path> outsideLinks{};
  };

  // The scan of a run over `folder`. Anywhere below it, not entering hidden folders or links
  // to folders, an entry is taken when its name is not hidden and:
  // - it is a regular file of a kind (kindOf) whose path does not begin with the library
  //   root's path; or
  // - it is a link that leads, through any number of links, to a regular file inside the
  //   folder (whose own name may be hidden) that is not taken already, that file then being
  //   judged by the same kind and library rules; the file itself is what is listed.
  // A link of a kind by its own name leading to a regular file outside the folder goes to
  // `outsideLinks` (other links leading outside are passed over as well); dangling links,
  // link loops and links to anything else are passed over. Never fails: what cannot be read is
  // passed over, and a folder that cannot be read gives an empty scan.
  Scan scanFolder(const std::filesystem::path& folder) const;

  // scanFolder(folder).files.
  std::vector<std::filesystem::path> scan(const std::filesystem::path& folder) const;

  // Imports the files of scanFolder(folder), reporting the tally before the first file (with
  // the links passed over already counted), after every file and at the end, and returns the
  // final tally (`current` empty).
  Progress importFolder(const std::filesystem::path& folder, bool copyVideos,
                        const std::function<void(const Progress&)>& progress,
                        std::stop_token stop = {});

  // Imports one video (copied, or linked without `copyVideos`) or saved page: true when it
  // entered the library, false when it was there already. Throws the service's failure,
  // UserFacingError "Unsupported file" for any other kind, and lh::Cancelled when `stop` ends
  // the placing of a page.
  bool importFile(const std::filesystem::path& file, bool copyVideos, std::stop_token stop = {});

  // Where placePage put a page, and whether it copied it there (false: reused).
  struct PlacedPage {
    std::filesystem::path file;
    bool copied = false;
  };
  // Copies an HTML file into "pages" under its own name made a stored name (storedName), or
  // under a free "-2", "-3", … name when something else has that name already, and returns
  // where it is. A regular file of the same content already there is reused; what is there is
  // looked at through the library's tree, and anything but a regular file (a link, a pipe, a
  // device) is passed over unread. Throws lh::Cancelled when `stop` is requested, also while a
  // file is hashed.
  PlacedPage placePage(const std::filesystem::path& file, std::stop_token stop = {}) const;

 private:
  std::shared_ptr<DocumentService> documents_;
  LibraryLayout layout_;
  PageImport pages_;
  VideoImport videos_;
};

// Sorts by the paths' strings, ascending, stable.
void sortByPath(std::vector<std::filesystem::path>& paths);

}  // namespace lh
