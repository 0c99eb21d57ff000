#pragma once
// The library's documents: importing PDF, EPUB and plain-text files into the "documents"
// folder, indexing their pages into the index database, searching them, and keeping the index
// in line with the folder.
//
// Import checks the file, hashes it, skips or reuses content already there, copies it under a
// safe free name, writes its sidecar and indexes it. Indexing extracts each page's text (PDF
// pages, EPUB chapters, the whole of a text file as page 1), cleans it, cuts it into chunks,
// picks a subject and writes the document's row and chunks in one transaction, so a search
// never sees half a document and a document cut short (an error, a cancellation, a killed
// process) writes nothing.
//
// A PDF's page text is read in a child process under limits of time, memory, text per page and
// text per document (PDFText): a PDF that a limit stops part way is indexed with the pages read
// so far, and what was left out is reported as a problem line; one that gave no text before
// the limit is refused.
//
// The text kept of every document is bounded (PDFText::Limits::documentTextBytes), so no one
// import fills the index: a PDF stops before the page that would pass the bound, an EPUB keeps
// its chapters in order up to the bound, the last of them cut, and no later chapter is read,
// and a text file is read no further than the bound. Cuts fall between characters. Such a
// document is indexed with the text kept, and its problem line says why
// (PDFText::documentTextProblem; a PDF's names the pages read first). A text file's encoding is
// told as TextFile tells it (a UTF-16 file with its byte-order mark is read as UTF-16), and a
// NUL in any document's text is kept as a blank, since the index would end the text there.
//
// Long operations take a stop token, checked between pages and between files (a PDF's reader
// is ended at once), and report progress and problems on the caller's thread. File names that come
// from the index or a sidecar are used only when they are one plain name, so a crafted row never
// reaches outside the folder. Stored files and sidecars are read only as regular files opened
// through the library's tree (LibraryTree), each document from one descriptor for its text, size
// and digest: a documents folder swapped for a link to someone's files while a pass runs gets
// nothing of theirs read.
//
// Threads: every operation may be called from any thread; SQL runs on the index database's
// serial queue. The service keeps no state but its layout, database and PDF limits. One lock of
// the process is held while stored files are placed or removed and while sidecars and rows are
// written, so a re-index never acts on a file in the middle of an import or a delete; it is never
// held while a document is read, copied or hashed. A file being read is claimed instead: another
// import of the same content waits for the claim, a re-index passes the file over, and a delete
// goes ahead at once, after which the reading writes nothing for the file it took away.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/LibraryDocument.h"
#include "core/documents/PDFText.h"
#include "core/documents/Subject.h"
#include "core/storage/Descriptor.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"
#include "core/storage/UserFacingError.h"

namespace lh {

class DocumentService {
 public:
  // One result of a search: the best chunk of one page.
  struct SearchHit {
    LibraryDocument document{};
    std::int64_t page = 0;
    // Matches wrapped in « », cut text marked with …
    std::string snippet{};
    std::string chunkText{};
    // The negated bm25 rank: higher is better, positive for a match.
    double score = 0;

    // Document id, "#", page, "#", a hash of the chunk text: tells list rows apart.
    std::string id() const;
    bool operator==(const SearchHit&) const = default;
  };

  // Pages of one document extracted so far, of all its pages.
  using PageProgress = std::function<void(std::int64_t pagesDone, std::int64_t pageCount)>;
  // What an import or index left out of a document that it did index, as a sentence without
  // the file's name ("only pages 1 to 3 of 10 were read: …"). Called after the document was
  // written.
  using ProblemReport = std::function<void(const std::string& problem)>;
  // How a problem of an imported document is shown: titled "Imported in part", the message
  // the file's name, ": " and the problem.
  static UserFacingError partImported(const std::filesystem::path& file,
                                      const std::string& problem);
  // Files of the folder handled so far, of all, and the name of the one just handled.
  using FileProgress =
      std::function<void(std::int64_t filesDone, std::int64_t fileCount, const std::string& name)>;

  // What a re-index of the folder did.
  struct ReindexSummary {
    // Files indexed (new or changed).
    std::int64_t indexed = 0;
    // Files that failed to index, and files indexed only in part, each as "name: message"; the
    // re-index went on after them.
    std::vector<std::string> failures{};
    // Rows removed because their file is gone.
    std::int64_t removed = 0;
    bool operator==(const ReindexSummary&) const = default;
  };

  DocumentService(LibraryLayout layout, std::shared_ptr<IndexDatabase> database);

  const LibraryLayout& layout() const { return layout_; }
  const std::shared_ptr<IndexDatabase>& database() const { return database_; }

  // The limits PDF text is read under, whose bound on a document's text holds for every kind of
  // document; set before the service is shared between threads.
  void setPDFLimits(const PDFText::Limits& limits) { pdfLimits_ = limits; }
  const PDFText::Limits& pdfLimits() const { return pdfLimits_; }

  // "pdf", "epub", "txt", "md", "markdown", compared with a lower-cased extension.
  static const std::set<std::string, std::less<>>& supportedExtensions();
  static bool isSupported(const std::filesystem::path& file);
  // A file's extension without its dot, ASCII letters lower-cased: how kinds of file are told
  // apart everywhere in import.
  static std::string lowercasedExtension(const std::filesystem::path& file);

  // The first 16 hex characters of the SHA-256 of the stored file name.
  static std::string documentID(std::string_view fileName);

  // Whether `name` can be used as a file name in the library: not empty, not "." or "..", no
  // "/" and no NUL. Names from the index, a sidecar or a server pass this before any use.
  static bool isPlainName(std::string_view name);

  // The stored file of a document: "documents" joined with its file name. Throws
  // UserFacingError "Not a library file" when the name is not a plain name.
  std::filesystem::path fileURL(const LibraryDocument& document) const;

  // The sidecar path of a stored file: its extension replaced by "json".
  static std::filesystem::path sidecarURL(const std::filesystem::path& storedFile);
  // Writes the sidecar of `storedFile` atomically. Throws FileError.
  void writeSidecar(const DocumentSidecar& sidecar, const std::filesystem::path& storedFile) const;

  // Imports one file, recording `sourceURL` (the link it was fetched from) when given. Returns
  // none only when `skipDuplicates` is set and this content is already in
  // the library with its file present; a row whose file was deleted by hand gets its file back.
  // The stored name is the source name made one every common drive keeps (storedName), made
  // free with "-2", "-3", … before the extension: free means no different file of that name and
  // no other document of that stem in any case (guide.pdf and Guide.epub would share a sidecar
  // on a drive that folds case). The copy is written beside its place without the documents lock
  // (a slow stick holds up no delete and no other import) and placed with it only once
  // complete, never over a file (LibraryTree::placeNew), so a copy cut short never looks like a
  // document; the folder is listed once for all the names tried. An identical file
  // already at a candidate name is reused, and so is what its sidecar records, except for the
  // title, subject and source link this import gives. Throws UserFacingError "Unsupported file"
  // (nothing read), linkedFolderError when the documents folder is a link (nothing in it read),
  // the hashing, copying or sidecar error, indexing's errors (the copied file and its sidecar
  // then stay, for a later re-index), "Import failed" when a delete took the stored file while it
  // was read, and lh::Cancelled. Content another import is reading just then is waited for, and
  // then found in the library. What was left out of a document that was
  // imported goes to `problems`.
  std::optional<LibraryDocument> importDocument(const std::filesystem::path& source,
                                                std::optional<std::string> title,
                                                std::optional<Subject> subject, bool skipDuplicates,
                                                std::stop_token stop = {},
                                                const PageProgress& progress = {},
                                                std::optional<std::string> sourceURL = std::nullopt,
                                                const ProblemReport& problems = {});
  // The same without skipping duplicates; throws "Import failed" should it yield nothing.
  LibraryDocument importDocument(const std::filesystem::path& source,
                                 std::optional<std::string> title = std::nullopt,
                                 std::optional<Subject> subject = std::nullopt);

  // A PDF page's text as printed, made into paragraphs: a word split at a line end is joined, a
  // line broken in mid-sentence (not after . ! ? : ; and followed by a lower-case letter or a
  // digit) joins the next, and white space is collapsed.
  static std::string cleanPDFText(std::string_view text);

  // The title attribute of the stored PDF `file` (opened through the library's tree), read by
  // the PDF text reader under the PDF limits; none when it does not open, has none, or the
  // reader fails.
  std::optional<std::string> pdfTitle(const std::filesystem::path& file,
                                      std::stop_token stop) const;
  // The name without its extension, runs of "_" and of white space made one blank, trimmed.
  static std::string titleFromFileName(const std::filesystem::path& file);

  // Indexes a stored file with its sidecar: replaces its row (keeping the first added time) and
  // all its chunks in one transaction. `sha256` is computed when absent. Throws UserFacingError
  // "Not a readable PDF", "PDF too demanding to read", the EPUB reader's errors, SQL errors (the
  // old row and chunks stay), "Import failed" when a delete took the file while it was read
  // (nothing is written) and lh::Cancelled (checked between pages; nothing is written).
  // What was left out of the document goes to `problems` once it is written.
  LibraryDocument index(const std::filesystem::path& file, const DocumentSidecar& sidecar,
                        std::optional<std::string> sha256, std::stop_token stop = {},
                        const PageProgress& progress = {}, const ProblemReport& problems = {});
  // Re-indexes a document's stored file with its sidecar (or one holding only its title).
  LibraryDocument reindex(const LibraryDocument& document, std::stop_token stop = {},
                          const ProblemReport& problems = {});

  // Full-text search over the chunks: at most `limit` hits, one per page, best first. With
  // `anyTerm` any word matches and none is a prefix; without, every word must match and the
  // last may be incomplete. A query with nothing searchable returns nothing without SQL.
  std::vector<SearchHit> search(std::string_view query, int limit, bool anyTerm) const;

  // Brings the index in line with the "documents" folder: indexes each supported file that has
  // no row or whose size changed (a file without a sidecar gets one), and removes the rows of
  // files that are gone and the folders earlier versions unpacked its EPUBs into (book.epub.d
  // beside book.epub; such a folder without its book stays). A file that fails
  // is logged and counted, and the rest go on. An
  // unchanged library reads no file content. Stops between files when `stop` is requested
  // (throws lh::Cancelled; what was indexed stays). The folder is listed through a LibraryTree:
  // one that is missing, unreadable or a link is not read and changes no row, and an entry that
  // is a link is not read either. One pass runs at a time in the process; a second waits for the
  // first.
  ReindexSummary reindexAll(std::stop_token stop = {}, const FileProgress& progress = {});

  // Removes the hidden copies (LibraryTree::temporaryBeside) in the documents folder that imports
  // killed before they finished left there, with the empty file a killed placement left in its
  // copy's place: those last written before `olderThan`, the start of this run of the app, so
  // that imports running now keep theirs. Returns how many copies went; what cannot be listed or
  // removed is left (and logged).
  int removeAbandonedCopies(std::filesystem::file_time_type olderThan);

  // Removes a document's rows in one transaction; with `removeFiles`, then moves its file,
  // sidecar and the folder an earlier version unpacked an EPUB into to the trash (else removes
  // them; failures ignored). Files of a row whose name is not a plain name are never touched.
  // Waits for no reading, not even of this document's file.
  void deleteDocument(const LibraryDocument& document, bool removeFiles);
  // The three DELETE statements of one document; no transaction of its own.
  void deleteRows(const std::string& documentID);

  // Sets the row's subject and, when the document has a readable sidecar, the sidecar's.
  void setSubject(Subject subject, const LibraryDocument& document);
  // Documents per subject; subjects without documents are absent.
  std::map<Subject, std::int64_t> countsBySubject() const;
  // The titles of an EPUB's chapters, one for each of its pages in order, as the book gives them
  // (see EPUB::Chapter::title); empty for another kind of document, or when the book cannot be
  // read, lies behind a link, or has fewer chapters than its row counts. A book cut at the bound
  // on a document's text has titles for the chapters it kept.
  std::vector<std::string> chapterTitles(const LibraryDocument& document,
                                         std::stop_token stop = {}) const;
  // The chunks of one page joined by blank lines; "" on any failure.
  std::string pageText(const std::string& documentID, std::int64_t page) const;
  // Every document, by title.
  std::vector<LibraryDocument> allDocuments() const;
  std::optional<LibraryDocument> document(const std::string& id) const;

 private:
  // A stored file being read by one import or re-index.
  class Claim;
  // Claims `file`, first waiting for any other reader of it to be done.
  Claim claimFile(const std::filesystem::path& file, std::stop_token stop) const;
  // index, of a claimed file: none when a delete took the file before its rows were written.
  std::optional<LibraryDocument> indexClaimed(const Claim& claim, const DocumentSidecar& sidecar,
                                              std::optional<std::string> sha256,
                                              std::stop_token stop, const PageProgress& progress,
                                              const ProblemReport& problems);
  // reindex, of the document's claimed file; as indexClaimed.
  std::optional<LibraryDocument> reindexClaimed(const LibraryDocument& document, const Claim& claim,
                                                std::stop_token stop,
                                                const ProblemReport& problems);
  // Whether a listed file still has no rows, or rows of another size: false once it is gone.
  bool needsIndexing(const std::filesystem::path& file) const;
  // Indexes one claimed file a re-index listed, with its sidecar (made when missing); a failure
  // is logged and counted in `summary`. Throws only lh::Cancelled.
  void indexListedFile(const Claim& claim, std::stop_token stop, ReindexSummary& summary);
  struct Extracted;
  // The text of `file`, read from `opened`, the file open where it lies.
  Extracted extract(const Descriptor& opened, const std::filesystem::path& file,
                    std::stop_token stop, const PageProgress& progress) const;
  // The sidecar of the stored file `storedFile`, read through the library's tree (a sidecar
  // that is a link, a pipe or a device is not read); none when it cannot be read or decoded.
  std::optional<DocumentSidecar> readSidecar(const std::filesystem::path& storedFile) const;
  // Whether another document of the library has the stem of `candidate`, in any case.
  bool stemTakenByOther(const std::filesystem::path& candidate) const;
  // Whether a document of this content is stored with its file present.
  bool isStored(const std::string& hash) const;

  LibraryLayout layout_;
  std::shared_ptr<IndexDatabase> database_;
  PDFText::Limits pdfLimits_;
};

}  // namespace lh
