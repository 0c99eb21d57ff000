#pragma once
// The store of saved web pages in the open library: the page files and their sidecars in the
// "pages" folder, and the rows of `pages`, `page_chunks` and `page_chunks_fts` in the index.
//
// Files of one page (ID: the page id):
// - pages/ID.html, the saved-page file (format: PageArchiver.h);
// - pages/ID.json, the sidecar (PageSidecar), from which the rows can be rebuilt;
// - staging/ID.html.<unique>.part while a capture writes the file; each capture has its own, so
//   two captures of one address never share one.
// A page id is the first 16 lower-case hexadecimal characters of the SHA-256 of the address text
// as the user gave it (trimmed, "https://" added): saving the same address again replaces the
// page, and addresses that differ in any character are different pages.
//
// Each write of one page's rows, and each delete, is one transaction, so a search never sees a
// page with half its passages. Full-text rows share the row id of their passage, so a page's
// rows are replaced by row id rather than by scanning the whole index.
//
// PageService keeps no mutable state: callable from any thread; statements run on the index
// connection's queue. capture and refresh block while the page is fetched. One lock of the
// process covers each change of a page file together with its rows
// (a capture's move, an import, a delete, each file a reconciliation takes), so a reconciliation
// never mistakes a file in the middle of a save for a loose one.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/pages/PageArchiver.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/Instant.h"
#include "core/storage/LibraryLayout.h"
#include "core/storage/SQLiteDatabase.h"

namespace lh {

// One saved page as listed, shown and indexed.
struct SavedPage {
  std::string id;
  // The address the page was saved from.
  std::string url = "about:blank";
  std::string title;
  // The page file's name inside "pages": the id followed by ".html".
  std::string fileName;
  Instant capturedAt{};
  std::int64_t sizeBytes = 0;
  // In user-perceived characters.
  std::int64_t textLength = 0;
  // The first 240 characters of the text, line breaks as blanks.
  std::string excerpt;
  // The message of the last failed refresh; none after any successful save.
  std::optional<std::string> lastError;

  // A row of `pages` (SELECT *); a missing or unreadable column takes its default (capturedAt:
  // now).
  static SavedPage fromRow(const SQLiteDatabase::Row& row);

  bool operator==(const SavedPage&) const = default;
};

// The JSON record beside each page file: {"assetCount", "capturedAt", "id", "title", "url"},
// all required; capturedAt an ISO 8601 date-time in UTC with whole seconds.
struct PageSidecar {
  std::string id;
  std::string url;
  std::string title;
  Instant capturedAt{};
  std::int64_t assetCount = 0;

  // Pretty-printed (two spaces), keys sorted.
  std::string encodedPretty() const;
  // One line, keys in the order id, url, title, capturedAt, assetCount.
  std::string encodedCompact() const;
  // Throws DecodingError when a key is missing or of another type, or capturedAt is no
  // date-time with whole seconds.
  static PageSidecar decode(std::string_view json);

  bool operator==(const PageSidecar&) const = default;
};

class PageService {
 public:
  // One search hit: the page, its best passage with the matches between "«" and "»" and cut
  // ends marked "…", the whole passage, and the negated bm25 score (higher is better).
  struct SearchHit {
    SavedPage page;
    std::string snippet;
    std::string chunkText;
    double score = 0;
    bool operator==(const SearchHit&) const = default;
  };

  // What a reconciliation did: page files indexed, and files it could not import (logged and
  // left for the next run).
  struct Reconciliation {
    int indexed = 0;
    int failed = 0;
    bool operator==(const Reconciliation&) const = default;
  };

  PageService(LibraryLayout layout, std::shared_ptr<IndexDatabase> database, PageArchiver archiver);

  const LibraryLayout& layout() const { return layout_; }
  const PageArchiver& archiver() const { return archiver_; }

  // The page id of an address text.
  static std::string pageID(std::string_view url);

  // Captures `url` and saves it: staging file, page file put in place, sidecar, then the rows,
  // with `last_error` cleared. The address stored is `url` as given, not where redirects ended.
  // Throws the archiver's error before anything is written; then file-system errors (FileError)
  // and SQLiteError. lh::Cancelled when `stop` ends the fetch.
  SavedPage capture(const std::string& url, std::stop_token stop = {}) const;

  // capture of the page's address. When that fails, the failure's user-facing message is stored
  // as the page's `last_error` (its old file, text and passages stay) and the failure rethrown.
  SavedPage refresh(const SavedPage& page, std::stop_token stop = {}) const;

  // Deletes the page's rows (one transaction; a failure is thrown before any file is touched),
  // then moves its file and sidecar to the trash, or removes them; file failures are silent.
  void deletePage(const SavedPage& page) const;

  // Every page, newest capture first.
  std::vector<SavedPage> allPages() const;
  std::optional<SavedPage> page(const std::string& id) const;
  // The page file: the "pages" folder joined with the page's file name.
  std::filesystem::path fileURL(const SavedPage& page) const;

  // At most `limit` hits, best first, one per page with its best passage. All words must occur
  // (the last also as a prefix), or with `anyTerm` any one, whole. A query without words gives
  // nothing without asking the index. Throws SQLiteError.
  std::vector<SearchHit> search(std::string_view query, int limit, bool anyTerm) const;

  // Makes a saved page of the HTML file `file`, which the caller has placed in the "pages"
  // folder. The address is `address`, else the file's source meta element (character
  // references decoded), else "file://" and the file's path; the file is moved to that id's
  // name (replacing what is there) unless it has it already. The title is `title`, else the
  // file's own. Writes the rows (`last_error` cleared) and no sidecar, and returns the page id.
  // Throws PageArchiver::pageTooLarge for a file over the archiver's maxPageBytes (before
  // reading it), FileError for a file that cannot be read or is not UTF-8 text, or cannot be
  // moved, and SQLiteError for the rows.
  std::string importHTMLFile(const std::filesystem::path& file,
                             const std::optional<std::string>& address,
                             const std::optional<std::string>& title, Instant savedAt) const;

  // What importing a copy of someone's HTML file did: the page id, and whether the library held
  // that page, with the same bytes, already.
  struct CopiedPage {
    std::string id;
    bool alreadySaved = false;
    bool operator==(const CopiedPage&) const = default;
  };
  // importHTMLFile of `copy`, a file the caller has copied into the "pages" folder from
  // `original` (a file imported from a disk), with no address or title given, except that a
  // file naming no source of its own takes the original's address ("file://" and the original's
  // path, percent-encoded): the copy's own path names a file that is gone once the page takes
  // its id's name. When the library holds that page already with the same bytes, nothing is
  // written and alreadySaved is set; the copy is left where it is, for the caller. Throws as
  // importHTMLFile.
  CopiedPage importCopiedFile(const std::filesystem::path& copy,
                              const std::filesystem::path& original, Instant savedAt) const;

  // Indexes every "*.html" file of the "pages" folder (hidden ones too, not recursive) that no
  // row names, with the address, title and time of its sidecar when it has a readable one;
  // without one it gets the current time and a fresh compact sidecar. A file that cannot be
  // imported is logged and counted, and the pass goes on. Never deletes. An unlistable folder
  // gives nothing; an unreadable page table is thrown. One pass runs at a time in the process;
  // a second waits for the first.
  Reconciliation reconcile() const;

 private:
  // importHTMLFile for a caller that already holds the lock of the page files.
  std::string importPlacedFile(const std::filesystem::path& file,
                               const std::optional<std::string>& address,
                               const std::optional<std::string>& title, Instant savedAt) const;
  // The work of both imports, with the lock held: a file naming no source of its own takes
  // `ownAddress`; with `keepSaved`, a page already saved with the same bytes is left as it is.
  CopiedPage importPage(const std::filesystem::path& file,
                        const std::optional<std::string>& address,
                        const std::optional<std::string>& title, Instant savedAt,
                        const std::string& ownAddress, bool keepSaved) const;
  // Whether a row of `pages` names this file.
  bool hasRowFor(const std::string& fileName) const;
  void storeRows(const std::string& id, const std::string& url, const std::string& title,
                 const std::string& fileName, Instant savedAt, std::int64_t size,
                 const std::string& text) const;
  std::filesystem::path sidecarURL(const std::string& id) const;

  LibraryLayout layout_;
  std::shared_ptr<IndexDatabase> database_;
  PageArchiver archiver_;
};

}  // namespace lh
