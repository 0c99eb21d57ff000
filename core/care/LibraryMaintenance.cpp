/*
 * Checks an index, rebuilds it from the library's folders and verifies installed artefacts. A
 * rebuild depends on its order: page sidecars are written from their rows, then the derived tables
 * are cleared, then the folders are read back in. A verification walks the installed artefacts
 * with one growing report, which it hands to the callback as it goes. It joins a name from the
 * index to a folder only after isLibraryFileName has passed it, and reaches the files through
 * LibraryTree.
 */
#include "core/care/LibraryMaintenance.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "core/pages/PageArchiver.h"
#include "core/pages/PageService.h"
#include "core/reference/KiwixServeService.h"
#include "core/storage/Checksum.h"
#include "core/storage/FileError.h"
#include "core/storage/LibraryTree.h"
#include "core/storage/Log.h"
#include "core/storage/UserFacingError.h"
#include "core/updates/Artefact.h"
#include "core/updates/Catalogue.h"
#include "core/videos/VideoLibraryService.h"

namespace lh {

namespace fs = std::filesystem;

namespace {

// Splits an artefact's file list, which holds one name per line. Empty lines are dropped, so
// "a\n\nb\n" gives "a" and "b", and an empty text gives no names.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// Used on the recorded digest only, so the comparison in verifyAll counts on sha256File giving
// lower-case hex. The unsigned char parameter keeps std::tolower defined for bytes from 0x80 up.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string joinFirst(const std::vector<std::string>& names, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < count; ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

// The digest of the library's `file` read in pieces of readSize; empty when it cannot be opened
// or read, or is reached through a link.
std::string digestFile(const LibraryTree& library, const fs::path& file,
                       const Checksum::Progress& onPiece) {
  try {
    const Descriptor opened = library.openForReading(file);
    return Checksum::sha256File(opened, file, LibraryMaintenance::readSize, onPiece);
  } catch (const FileError&) {
    return {};
  }
}

// Whether anything is at the place; a folder on the way that is a link counts as nothing there.
bool isPresent(const LibraryTree& library, const fs::path& place) {
  try {
    return library.kind(place).has_value();
  } catch (const FileError&) {
    return false;
  }
}

// A name from the index that may be joined to a library folder: one plain file name. Any other
// ("../../elsewhere", from a damaged index or someone else's library drive) is logged and
// never reaches a path.
bool isLibraryFileName(const std::string& name, const std::string& owner) {
  if (Artefact::isPlainFileName(name)) return true;
  Log::app().warning(
      "The index lists \u201c{}\u201d for {}, which is not a plain file name; it is left alone",
      name, owner);
  return false;
}

std::string notALibraryFile(const std::string& name) {
  return "the index names \u201c" + name + "\u201d, which is not a file of the library";
}

// A saved page's address, title and date live in its row and in its sidecar. A page imported
// from a file has a row only: once the rows are cleared, its file alone would give it a new
// address, a new id and a new file name, and every answer citing it would lose it. So each page
// file without a sidecar gets one written from its row before the rows go.
void writeMissingPageSidecars(const LibraryLayout& layout,
                              const std::shared_ptr<IndexDatabase>& database) {
  const PageService pages(layout, database, PageArchiver());
  const LibraryTree library(layout);
  for (const auto& page : pages.allPages()) {
    if (!isLibraryFileName(page.fileName, page.id)) continue;
    const fs::path file = pages.fileURL(page);
    fs::path sidecar = file;
    sidecar.replace_extension(".json");
    // Skips a row whose file is not there as a plain file, and a sidecar path where anything
    // already stands, so an existing sidecar is not overwritten.
    if (library.kind(file) != LibraryTree::Kind::file || library.kind(sidecar)) continue;
    const PageSidecar record{
        .id = page.id,
        .url = page.url,
        .title = page.title,
        .capturedAt = std::chrono::floor<std::chrono::seconds>(page.capturedAt),
        .assetCount = 0};
    library.writeAtomically(sidecar, record.encodedCompact());
  }
}

// The catalogue, when it is the library's own file: one reached through a link is not read.
std::optional<Catalogue> libraryCatalogue(const LibraryLayout& layout) {
  try {
    return Catalogue::decode(LibraryTree(layout).read(layout.catalogueURL()));
  } catch (const FileError&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<LibraryMaintenance::VerifyReport::Item> LibraryMaintenance::VerifyReport::failures()
    const {
  std::vector<Item> result;
  std::copy_if(items.begin(), items.end(), std::back_inserter(result),
               [](const Item& item) { return !item.ok; });
  return result;
}

// rebuildIndex joins these names into DELETE statements as they are, so only fixed table names
// belong here. The videos table is not among them: a rebuild resets its rows instead of deleting
// them.
const std::vector<std::string>& LibraryMaintenance::derivedTables() {
  static const std::vector<std::string> tables = {
      "doc_chunks_fts", "doc_chunks",     "documents",           "page_chunks_fts", "page_chunks",
      "pages",          "transcript_fts", "transcript_segments", "videos_fts"};
  return tables;
}

LibraryMaintenance::LibraryMaintenance(LibraryLayout layout,
                                       std::shared_ptr<IndexDatabase> database,
                                       DocumentReindex documents)
    : layout_(std::move(layout)),
      database_(std::move(database)),
      documents_(std::move(documents)) {}

std::vector<std::string> LibraryMaintenance::integrityCheck() const {
  return integrityCheck(*database_);
}

std::vector<std::string> LibraryMaintenance::integrityCheck(const IndexDatabase& database) {
  std::vector<std::string> result;
  try {
    for (const auto& row : database.db()->query("PRAGMA quick_check")) {
      const auto& values = row.values();
      if (!values.empty())
        if (const auto* text = values.front().asText()) result.push_back(*text);
    }
  } catch (const std::exception&) {
    return {"database could not be read"};
  }
  // A healthy index answers with the single row "ok"; other rows of text are passed on as they
  // came.
  if (result == std::vector<std::string>{"ok"}) return {};
  return result;
}

// What a step can go on past gathers in report.problems. An exception that leaves a step ends the
// remaining ones and its message goes to stoppedBy, with the counts already set left in the
// report.
LibraryMaintenance::RebuildReport LibraryMaintenance::rebuildIndex(
    const std::function<void(const std::string&)>& progressCallback) const {
  const auto progress = [&](const std::string& text) {
    if (progressCallback) progressCallback(text);
  };
  RebuildReport report;
  // Each step reads its folder through the library tree, so a folder that is a link is left
  // unread; the report says which.
  for (const auto category : LibraryTree(layout_).linkedFolders()) {
    report.problems.push_back(linkedFolderError(category).message());
  }
  try {
    progress("Clearing derived tables…");
    // Has to come before the clearing, since it reads the rows about to be deleted. It also stands
    // outside the transaction: if a sidecar cannot be written, the exception comes before any
    // table is touched.
    writeMissingPageSidecars(layout_, database_);
    auto& db = *database_->db();
    // Covers the clearing alone. The steps below write after it has ended, so an error there
    // leaves an index that is only partly filled. Downloaded videos go back to "indexed" without
    // file names, so the video step starts from rows that claim no file.
    db.transaction([&] {
      for (const auto& table : derivedTables()) db.execute("DELETE FROM " + table);
      db.execute(
          "UPDATE videos SET status = 'indexed', file_name = NULL, file_size = NULL, "
          "thumbnail_file = NULL, subtitle_file = NULL WHERE status = 'downloaded'");
    });

    progress("Re-reading reference books…");
    const auto zims = KiwixServeService::libraryBooks(layout_.zimFolder());
    const auto catalogue = libraryCatalogue(layout_);
    // Installed artefacts are not a derived table, so they are still here after the clearing and
    // can tie a book file to its catalogue entry.
    const auto artefacts = database_->installedArtefacts();
    // Counts the books stored so far for the catch below: if the third of five fails, books is 2
    // when the exception moves on to the outer handler.
    int recorded = 0;
    try {
      for (const auto& file : zims) {
        const std::string fileName = file.filename().string();
        std::optional<InstalledArtefact> artefact;
        // Matches by kind and exact file name. A book without an artefact is still recorded, by
        // its file stem and size, but has no id to look up in the catalogue.
        for (const auto& candidate : artefacts)
          if (candidate.kind == ArtefactKind::zim && candidate.fileName == fileName) {
            artefact = candidate;
            break;
          }
        std::optional<Catalogue::Entry> entry;
        if (artefact && catalogue) entry = catalogue->entry(artefact->id);
        ZimBook book;
        book.name = file.stem().string();
        if (artefact) book.artefactId = artefact->id;
        book.fileName = fileName;
        if (entry) {
          book.title = entry->title;
          book.description = entry->description;
          book.language = entry->language;
          book.articleCount = entry->articleCount;
          book.licence = entry->licence;
          book.role = entry->role ? parseBookRole(*entry->role).value_or(BookRole::encyclopaedic)
                                  : BookRole::encyclopaedic;
          if (entry->tier) book.tier = parseContentTier(*entry->tier);
        }
        // With the error_code form, a size that cannot be read leaves sizeBytes at its default;
        // the throwing form would end the rebuild.
        std::error_code error;
        const auto size = fs::file_size(file, error);
        if (!error) book.sizeBytes = static_cast<std::int64_t>(size);
        database_->upsertZimBook(book);
        ++recorded;
      }
    } catch (...) {
      report.books = recorded;
      throw;
    }
    report.books = static_cast<int>(zims.size());

    progress("Re-indexing documents…");
    // Calling an empty std::function would throw and end the rebuild, so without one the step is
    // passed over and the count stays 0.
    if (documents_) {
      DocumentPass pass = documents_();
      report.documents = pass.indexed;
      report.problems.insert(report.problems.end(), pass.failures.begin(), pass.failures.end());
    }

    progress("Re-indexing saved pages…");
    report.pages = PageService(layout_, database_, PageArchiver()).reconcile().indexed;

    progress("Re-indexing videos and transcripts…");
    report.videos = VideoLibraryService(layout_, database_).reconcile();

    progress("Compacting…");
    try {
      // This is SQLite's full-text command to merge the index's segments, written as an insert
      // into a column named after the table; it adds no row. VACUUM cannot run inside a
      // transaction, so it has to stay outside one.
      db.execute("INSERT INTO doc_chunks_fts(doc_chunks_fts) VALUES('optimize')");
      db.execute("VACUUM");
    } catch (const std::exception&) {
      // Compaction only saves room; the rebuilt index is complete without it.
    }
  } catch (const std::exception& error) {
    report.stoppedBy = UserFacingError::from(error).message();
  }
  progress("");
  return report;
}

// Gives each artefact it reaches one item, which is ok only where a case below sets it. Books,
// models and maps are read in full and hashed; the catalogue and the packs are only looked for, so
// their contents are not compared with anything.
LibraryMaintenance::VerifyReport LibraryMaintenance::verifyAll(
    const std::function<void(const VerifyReport&)>& progressCallback, std::stop_token stop) const {
  const auto progress = [&](const VerifyReport& report) {
    if (progressCallback) progressCallback(report);
  };
  std::vector<InstalledArtefact> artefacts;
  try {
    artefacts = database_->installedArtefacts();
  } catch (const std::exception&) {
  }
  std::int64_t total = 0;
  for (const auto& artefact : artefacts) total += artefact.sizeBytes;
  // Progress is weighed by recorded sizes. The floor of 1 keeps the division defined when there
  // are no artefacts or their sizes add up to 0.
  const double divisor = total < 1 ? 1.0 : static_cast<double>(total);
  VerifyReport report;
  std::int64_t done = 0;
  const LibraryTree library(layout_);
  const auto linked = library.linkedFolders();
  const auto linkedFolder = [&](ArtefactKind kind) -> std::optional<LibraryLayout::Category> {
    for (const auto category : linked) {
      if (layout_.url(category) == layout_.folder(kind)) return category;
    }
    return std::nullopt;
  };
  for (const auto& artefact : artefacts) {
    // Looked at between artefacts only, so a large file that has been started is still read to its
    // end.
    if (stop.stop_requested()) break;
    const auto names = lines(artefact.fileName);
    const std::string title = names.empty() ? artefact.id : names.front();
    report.current = title;
    progress(report);
    VerifyReport::Item item{artefact.id, title, false, {}};
    if (const auto category = linkedFolder(artefact.kind)) {
      // Nothing is read through the link, so nothing can be said about the files behind it.
      item.detail = linkedFolderError(*category).message();
      report.items.push_back(std::move(item));
      done += artefact.sizeBytes;
      continue;
    }
    // An early break in a case still leads to the push after the switch, so a failed artefact
    // keeps its place in the report.
    switch (artefact.kind) {
      case ArtefactKind::zim:
      case ArtefactKind::model:
      case ArtefactKind::map: {
        if (!isLibraryFileName(artefact.fileName, artefact.id)) {
          item.detail = notALibraryFile(artefact.fileName);
          break;
        }
        const fs::path file = layout_.folder(artefact.kind) / artefact.fileName;
        if (!isPresent(library, file)) {
          item.detail = "file is missing";
          break;
        }
        const auto digest = digestFile(library, file, [&](std::int64_t read) {
          // With 300 of 1,000 bytes done before this file and 100 read of it, the fraction is 0.4.
          report.fraction = static_cast<double>(done + read) / divisor;
          progress(report);
        });
        // An empty digest means the file could not be read. It is ruled out first, or it would
        // match an artefact recorded with an empty checksum.
        if (!digest.empty() && digest == lower(artefact.sha256)) {
          item.ok = true;
          item.detail = "checksum matches";
        } else if (digest.empty()) {
          item.detail = "could not read file";
        } else {
          item.detail = "checksum differs — file is damaged, re-download or restore from backup";
        }
        break;
      }
      case ArtefactKind::catalogue: {
        item.title = "Catalogue";
        item.ok = isPresent(library, layout_.catalogueURL());
        item.detail = "catalogue.json";
        break;
      }
      case ArtefactKind::videoPack:
      case ArtefactKind::pagePack:
      case ArtefactKind::documentPack: {
        const fs::path folder = layout_.folder(artefact.kind);
        std::vector<std::string> missing;
        // The names are tested before any is joined to the folder, and a single strange one fails
        // the whole pack.
        const auto strange = std::find_if(names.begin(), names.end(), [&](const auto& name) {
          return !isLibraryFileName(name, artefact.id);
        });
        if (strange != names.end()) {
          item.title = artefact.id;
          item.detail = notALibraryFile(*strange);
          break;
        }
        for (const auto& name : names) {
          if (!isPresent(library, folder / name)) missing.push_back(name);
        }
        item.title = artefact.id;
        if (!missing.empty()) {
          // Gives the full count but at most three names: with five gone, "5 file(s) missing: "
          // and the first three.
          item.detail =
              std::to_string(missing.size()) + " file(s) missing: " + joinFirst(missing, 3);
        } else {
          item.ok = true;
          item.detail = "all " + std::to_string(names.size()) + " files present";
        }
        break;
      }
    }
    report.items.push_back(std::move(item));
    // Adds the recorded size whatever was read, so a missing file moves the fraction on as far as
    // a whole one.
    done += artefact.sizeBytes;
    report.fraction = static_cast<double>(done) / divisor;
    progress(report);
  }
  report.current.clear();
  report.fraction = 1.0;
  // Reached after a stop as well: finished means that the walk has ended, and items holds the
  // artefacts it got to.
  report.finished = true;
  progress(report);
  return report;
}

}  // namespace lh
