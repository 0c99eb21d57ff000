/*
 * Turns the user's actions into work on the library and writes the results back into the shared
 * screen state. A typical action copies what it needs into a worker, and its completion updates
 * that state, reports a failure or calls reload(). A reload refills the list and the counts and
 * then repeats the search, so hits follow the library too. The counters reloads_ and searches_
 * number the runs, which lets a completion tell that a later run has begun. A link travels from
 * startLinkDownload through the fetcher to linkFetched, and the screen's importing flag stays up
 * until that chain ends.
 */
#include "app/documents/DocumentsBody.h"

#include <unistd.h>

#include <fmt/format.h>

#include "app/documents/DocumentsScreen.h"
#include "app/documents/LinkFetcher.h"
#include "app/shell/AppModel.h"
#include "core/documents/DocumentService.h"
#include "core/documents/LinkDownload.h"
#include "core/pages/WebAddress.h"
#include "core/storage/ByteFormat.h"
#include "core/storage/FileError.h"
#include "core/text/Unicode.h"

namespace fs = std::filesystem;

namespace lh {

namespace {

// A fetched document as imported, with what was left out of it.
struct LinkImport {
  LibraryDocument document;
  // Collected on the worker and reported by the completion on the GUI thread. If the import
  // throws, they are lost with the result and only the error is reported.
  std::vector<UserFacingError> problems;
};

}  // namespace

// Loads nothing itself: the list stays empty until the library generation changes or someone calls
// reload().
DocumentsBody::DocumentsBody(AppModel& model, LinkFetcher& fetcher, QObject* parent)
    : QObject(parent), model_(model), screen_(model.documentsScreen()), fetcher_(fetcher) {
  connect(&model_, &AppModel::libraryGenerationChanged, this, [this] { reload(); });
  connect(&model_, &AppModel::pendingDocumentChanged, this, [this] { openPendingDocument(); });
}

std::vector<LibraryDocument> DocumentsBody::filteredDocuments() const {
  const auto filter = screen_.subjectFilter();
  if (!filter) return documents_;
  std::vector<LibraryDocument> kept;
  for (const LibraryDocument& document : documents_) {
    // A document without a subject is matched as general here, so it appears under that filter and
    // under no other.
    if (document.subject.value_or(Subject::general) == *filter) kept.push_back(document);
  }
  return kept;
}

std::string DocumentsBody::windowTitle() const {
  return screen_.selected() ? screen_.selected()->title : "Documents";
}

std::string DocumentsBody::subtitle() const {
  // Counts the whole library even under a filter: with 40 documents, 5 of them matching, the text
  // still begins "40 documents".
  std::string text = fmt::format("{} documents", documents_.size());
  if (screen_.subjectFilter()) {
    text += fmt::format(" \u00b7 {}", title(*screen_.subjectFilter()));
  }
  return text;
}

bool DocumentsBody::showsHits() const {
  // Depends on the query and not on the hits, so a search that finds nothing shows an empty hit
  // list instead of the full document list.
  return !Unicode::trimmingHorizontalWhitespace(screen_.query()).empty();
}

std::vector<std::optional<std::string>> DocumentsBody::metaParts(const LibraryDocument& document) {
  std::optional<std::string> kind;
  if (document.kind != LibraryDocument::Kind::pdf) {
    kind = std::string(rawValue(document.kind));
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values.
    for (char& c : *kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return {document.publisher, fmt::format("{} {}s", document.pageCount, document.unitName()),
          ByteFormat::string(document.sizeBytes), kind};
}

void DocumentsBody::reload() {
  const auto service = model_.documentService();
  // Raised before the check for a service, so that closing the library also outdates a reload
  // still running; otherwise its completion could refill the cleared list.
  const std::uint64_t reload = ++reloads_;
  if (!service) {
    documents_.clear();
    counts_.clear();
    emit documentsChanged();
    runSearch();
    return;
  }
  struct Lists {
    std::vector<LibraryDocument> documents;
    std::map<Subject, std::int64_t> counts;
  };
  reloadTask_ = runInBackground(
      this,
      [service](std::stop_token) {
        // The two reads fail separately: if the counts cannot be read, the list is still shown,
        // and the other way round.
        Lists lists;
        try {
          lists.documents = service->allDocuments();
        } catch (const std::exception&) {
          // An unreadable index shows an empty list, without a message.
        }
        try {
          lists.counts = service->countsBySubject();
        } catch (const std::exception&) {
          // Likewise for the counts.
        }
        return lists;
      },
      [this, reload](Outcome<Lists>& outcome) {
        // With reloads 4 and 5 both under way, the completion of 4 finds reloads_ at 5 and leaves
        // the lists alone, whichever finishes first.
        if (reload != reloads_) return;
        documents_ = std::move(outcome.value().documents);
        counts_ = std::move(outcome.value().counts);
        emit documentsChanged();
        // The hits were found in the library as it was before, so the same query is run again.
        runSearch();
      });
}

void DocumentsBody::runSearch() {
  const auto service = model_.documentService();
  // Counted even when there is no service, so that a search still running cannot put hits back
  // after they were emptied.
  const std::uint64_t search = ++searches_;
  if (!service) {
    screen_.setHits({});
    return;
  }
  searchTask_ = runInBackground(
      this,
      [service, query = screen_.query()](std::stop_token) {
        try {
          return service->search(query, searchLimit, false);
        } catch (const std::exception&) {
          return std::vector<DocumentService::SearchHit>();  // no hits, no message
        }
      },
      [this, search](Outcome<std::vector<DocumentService::SearchHit>>& outcome) {
        if (search != searches_) return;
        screen_.setHits(std::move(outcome.value()));
      });
}

void DocumentsBody::openPendingDocument() {
  const auto pending = model_.pendingDocument();
  const auto service = model_.documentService();
  if (!pending || !service) return;
  runInBackground(
      this, [service, id = pending->id](std::stop_token) { return service->document(id); },
      [this, pending](Outcome<std::optional<LibraryDocument>>& outcome) {
        // A document not found (yet) leaves the request pending.
        if (!outcome.ok() || !outcome.value()) return;
        // Another citation may have been clicked during the lookup, and then this result is
        // dropped. If the same one was looked up twice, the first completion clears the request
        // and the second stops here.
        if (model_.pendingDocument() != pending) return;
        model_.setPendingDocument(std::nullopt);
        reload();
        // The page is set before the document, so that whoever reacts to selectedChanged already
        // finds the new target page and jump request.
        screen_.setTargetUnit(pending->page);
        screen_.setSelected(outcome.value());
      });
}

void DocumentsBody::showFolderImport() { model_.requestFolderImport(std::nullopt); }

void DocumentsBody::setUrlField(std::string text) {
  // Setting the same text emits nothing, which keeps a field that writes its text back on
  // urlFieldChanged from going round in circles.
  if (text == urlField_) return;
  urlField_ = std::move(text);
  emit urlFieldChanged();
}

bool DocumentsBody::canDownload() const { return Unicode::characterCount(urlField_) >= 8; }

void DocumentsBody::showLinkBar() {
  // The bar's state is carried by the import status: an empty string means open with nothing to
  // say, while no status at all means closed.
  setUrlField("https://");
  screen_.setImportStatus("");
}

void DocumentsBody::closeLinkBar() { screen_.setImportStatus(std::nullopt); }

void DocumentsBody::startLinkDownload() {
  std::string text(Unicode::trimmingWhitespace(urlField_));
  if (text.find("://") == std::string::npos) text = "https://" + text;
  if (!WebAddress::host(text) || text.find_first_of(" \t\n") != std::string::npos) {
    model_.report(UserFacingError("Not a valid link",
                                  fmt::format("\u201c{}\u201d is not a web address.", urlField_)));
    return;
  }
  const auto layout = model_.layout();
  if (!model_.documentService() || !layout || model_.refuseWrites()) return;
  screen_.setImporting(true);
  screen_.setImportStatus(
      fmt::format("Fetching from {}\u2026", WebAddress::host(text).value_or("")));
  // The completed link is captured, not the field, which can be edited during the download;
  // linkFetched passes it to the import as the document's link.
  fetcher_.download(text, layout->stagingFolder(), linkTimeout,
                    [this, text](Outcome<fs::path>& outcome) { linkFetched(text, outcome); });
}

// Runs when the fetch ends, well or badly. Every way out, including those of the import started
// here, must lower the importing flag that startLinkDownload raised.
void DocumentsBody::linkFetched(const std::string& link, Outcome<fs::path>& outcome) {
  if (!outcome.ok()) {
    screen_.setImportStatus(std::nullopt);
    model_.report(UserFacingError::from(outcome.error()));
    screen_.setImporting(false);
    return;
  }
  const fs::path file = outcome.value();
  const auto service = model_.documentService();
  if (!service) {
    screen_.setImporting(false);
    return;
  }
  screen_.setImportStatus(fmt::format("Indexing {}\u2026", file.filename().string()));
  runInBackground(
      this,
      [service, file, link](std::stop_token stop) {
        // The fetched file and its folder of staging go whether or not the import succeeds.
        struct Cleanup {
          fs::path file;
          ~Cleanup() {
            std::error_code ignored;
            // The file goes first because rmdir removes only an empty folder. The error_code
            // overload is used so that a failed removal does not throw from a destructor, which
            // would end the program.
            fs::remove(file, ignored);
            ::rmdir(file.parent_path().c_str());  // the fetch's own folder, only when empty
          }
        } cleanup{file};
        LinkImport result;
        // Never none: duplicates are not skipped.
        result.document = *service->importDocument(
            file, std::nullopt, std::nullopt, false, stop, {}, link,
            [&](const std::string& problem) {
              result.problems.push_back(DocumentService::partImported(file, problem));
            });
        return result;
      },
      [this](Outcome<LinkImport>& imported) {
        if (!imported.ok()) {
          screen_.setImportStatus(std::nullopt);
          model_.report(UserFacingError::from(imported.error()));
          screen_.setImporting(false);
          return;
        }
        setUrlField("");
        screen_.setImportStatus(std::nullopt);
        reload();
        // The reload has only been started at this point, so the selection takes the document the
        // import returned and does not wait for the list to contain it.
        screen_.setSelected(imported.value().document);
        screen_.setImporting(false);
        for (const UserFacingError& problem : imported.value().problems) model_.report(problem);
      });
}

void DocumentsBody::cancelLinkDownload() {
  // The status and the importing flag are not touched here; linkFetched's error branch is where
  // both are reset.
  fetcher_.fail(UserFacingError("Cancelled", "The download was cancelled."));
}

bool DocumentsBody::acceptDrop(const std::vector<fs::path>& items) {
  // False only for an empty drop. True means the items were handed on, not that their import
  // succeeded.
  if (items.empty()) return false;
  // Each item goes its own way by kind: a map to the maps, a folder to the folder import.
  for (const fs::path& item : items) model_.importFiles(item);
  return true;
}

void DocumentsBody::changeSubject(Subject subject, const LibraryDocument& document) {
  const auto service = model_.documentService();
  if (!service || model_.refuseWrites()) {
    // Reloads although nothing was written, so that a view already showing the new choice is given
    // the stored subject again.
    reload();
    return;
  }
  runInBackground(
      this,
      [service, subject, document](std::stop_token) {
        try {
          service->setSubject(subject, document);
        } catch (const std::exception&) {
          // A failed subject change is ignored; the list reloads anyway.
        }
      },
      [this](Outcome<Done>&) { reload(); });
}

void DocumentsBody::moveToTrash(const LibraryDocument& document) {
  const auto service = model_.documentService();
  if (!service || model_.refuseWrites()) return;
  // The document is copied into the work: the caller's reference may point into documents_, which
  // a reload replaces.
  runInBackground(
      this, [service, document](std::stop_token) { service->deleteDocument(document, true); },
      [this, id = document.id](Outcome<Done>& outcome) {
        if (!outcome.ok()) {
          model_.report(UserFacingError::from(outcome.error()));
          return;
        }
        // The selection is compared when the deletion is done, since the user may have opened
        // another document by then; that one stays open.
        if (screen_.selected() && screen_.selected()->id == id) screen_.setSelected(std::nullopt);
        reload();
      });
}

std::optional<fs::path> DocumentsBody::storedFile(const LibraryDocument& document) const {
  const auto service = model_.documentService();
  // The name is checked before the path is built, so fileURL is not asked about a document whose
  // name fails the check.
  if (!service || !DocumentService::isPlainName(document.fileName)) return std::nullopt;
  return service->fileURL(document);
}

}  // namespace lh
