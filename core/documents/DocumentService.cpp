#include "core/documents/DocumentService.h"

#include <unistd.h>
#include <mutex>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/documents/EPUB.h"
#include "core/documents/PDFText.h"
#include "core/documents/PDFTextFrames.h"
#include "core/storage/Checksum.h"
#include "core/storage/FTSQuery.h"
#include "core/storage/FileError.h"
#include "core/storage/LibraryTree.h"
#include "core/storage/Log.h"
#include "core/storage/StoredName.h"
#include "core/storage/Trash.h"
#include "core/storage/UserFacingError.h"
#include "core/text/HTMLText.h"
#include "core/text/Regex.h"
#include "core/text/Unicode.h"
#include "core/text/Utf8.h"

namespace fs = std::filesystem;

namespace lh {

using Value = SQLiteDatabase::Value;

namespace {

// One pass over the folder at a time in this process, whichever service object runs it: a pass
// started while another still runs (the library opened again, a pack installed, a rebuild) would
// otherwise take the same files in twice.
std::mutex reindexPass;

// Held while a stored file and its rows are made to agree (an import from placing the copy to its
// rows, a delete, each file a re-index takes or drops), by every service object of the process.
// A re-index acting on what it listed a moment earlier would otherwise drop the rows of a file
// imported since, or write back the rows of one deleted since.
std::mutex documentFiles;

// UTF-8 when the bytes are well-formed, else each byte as the ISO Latin-1 character it is.
std::string utf8OrLatin1(std::string bytes) {
  if (isValidUtf8(bytes)) return bytes;
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) Utf8::append(text, byte);
  return text;
}

}  // namespace

std::string DocumentService::cleanPDFText(std::string_view raw) {
  std::string joined;
  joined.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '-' && i + 1 < raw.size() && raw[i + 1] == '\n') {
      ++i;
      continue;
    }
    joined.push_back(raw[i]);
  }
  const auto endsSentence = [](char c) {
    return c == '.' || c == '!' || c == '?' || c == ':' || c == ';' || c == '\n';
  };
  const auto startsLowerOrDigit = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  std::string lines = joined;
  for (std::size_t i = 1; i + 1 < joined.size(); ++i) {
    if (joined[i] == '\n' && !endsSentence(joined[i - 1]) && startsLowerOrDigit(joined[i + 1])) {
      lines[i] = ' ';
    }
  }
  return HTMLText::collapseWhitespace(lines);
}

namespace {

// At most `count` bytes from the start of the file, so a huge file never sits in memory whole.
std::string readStart(const fs::path& file, std::size_t count) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) throw FileError("open", file, errno ? errno : ENOENT);
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  std::string bytes(error ? count : static_cast<std::size_t>(std::min<std::uintmax_t>(size, count)),
                    '\0');
  stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (stream.bad()) throw FileError("read", file, errno ? errno : EIO);
  bytes.resize(static_cast<std::size_t>(stream.gcount()));
  return bytes;
}

// Cuts `text` to at most `limit` bytes, before any character the limit falls inside; true when
// it cut.
bool cutToBound(std::string& text, std::size_t limit) {
  const std::size_t kept = PDFTextFrames::cutToLimit(text, limit).size();
  if (kept == text.size()) return false;
  text.resize(kept);
  return true;
}

std::int64_t fileSize(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

// Copies `source` to `target` in the library, which must not exist: through a hidden file
// beside it, put in place only when complete and never over another file, so a copy cut short
// never looks like a stored document.
void copyNew(const LibraryTree& library, const fs::path& source, const fs::path& target) {
  const fs::path temporary = LibraryTree::temporaryBeside(target);
  library.copyIn(source, temporary);
  try {
    library.placeNew(temporary, target);
  } catch (...) {
    library.removeQuietly(temporary);
    throw;
  }
}

// LibraryTree::removeClaimCutShort for a pass that goes on whatever one file does.
bool removeClaimCutShort(const LibraryTree& library, const fs::path& file) {
  try {
    return library.removeClaimCutShort(file);
  } catch (const Error&) {
    return false;  // what cannot be looked at is left to indexing, which reports it
  }
}

void checkStop(std::stop_token stop) {
  if (stop.stop_requested()) throw Cancelled();
}

}  // namespace

struct DocumentService::Extracted {
  LibraryDocument::Kind kind = LibraryDocument::Kind::pdf;
  // (page, text) in page order; a page without text is absent.
  std::vector<std::pair<std::int64_t, std::string>> pages;
  // What was left out, as PDFText::Extraction::problems.
  std::vector<std::string> problems;
};

std::string DocumentService::SearchHit::id() const {
  return fmt::format("{}#{}#{}", document.id, page, std::hash<std::string>{}(chunkText));
}

DocumentService::DocumentService(LibraryLayout layout, std::shared_ptr<IndexDatabase> database)
    : layout_(std::move(layout)), database_(std::move(database)) {}

const std::set<std::string, std::less<>>& DocumentService::supportedExtensions() {
  static const std::set<std::string, std::less<>> extensions{"pdf", "epub", "txt", "md",
                                                             "markdown"};
  return extensions;
}

std::string DocumentService::lowercasedExtension(const fs::path& file) {
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

bool DocumentService::isSupported(const fs::path& file) {
  return supportedExtensions().contains(lowercasedExtension(file));
}

std::string DocumentService::documentID(std::string_view fileName) {
  return Checksum::sha256(fileName).substr(0, 16);
}

bool DocumentService::isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

fs::path DocumentService::fileURL(const LibraryDocument& document) const {
  if (!isPlainName(document.fileName)) {
    throw UserFacingError("Not a library file",
                          fmt::format("The index names “{}”, which is not a file of the "
                                      "documents folder.",
                                      document.fileName),
                          "Rebuild the index from Maintenance.");
  }
  return layout_.documentsFolder() / document.fileName;
}

fs::path DocumentService::sidecarURL(const fs::path& storedFile) {
  fs::path sidecar = storedFile;
  sidecar.replace_extension("json");
  return sidecar;
}

void DocumentService::writeSidecar(const DocumentSidecar& sidecar,
                                   const fs::path& storedFile) const {
  LibraryTree(layout_).writeAtomically(sidecarURL(storedFile), sidecar.encoded());
}

std::optional<std::string> DocumentService::pdfTitle(const fs::path& file,
                                                     std::stop_token stop) const {
  auto title = PDFText::title(file, pdfLimits_, stop);
  if (!title || Unicode::trimmingHorizontalWhitespace(*title).empty()) return std::nullopt;
  return title;
}

UserFacingError DocumentService::partImported(const fs::path& file, const std::string& problem) {
  return UserFacingError("Imported in part",
                         fmt::format("{}: {}.", file.filename().string(), problem),
                         "Search and the assistant find only the text that was read.");
}

std::string DocumentService::titleFromFileName(const fs::path& file) {
  static const Regex underscores("[_]+");
  static const Regex whiteSpace(R"(\s+)");
  std::string title = file.stem().string();
  title = underscores.replacingMatches(title, " ");
  title = whiteSpace.replacingMatches(title, " ");
  return std::string(Unicode::trimmingHorizontalWhitespace(title));
}

bool DocumentService::stemTakenByOther(const fs::path& candidate) const {
  // Compared without case: a drive that folds case (exFAT, FAT32, NTFS) holds one sidecar for
  // "Manual.pdf" and "manual.epub".
  const std::string stem = Unicode::lowercased(candidate.stem().string());
  const std::string name = candidate.filename().string();
  std::error_code error;
  for (fs::directory_iterator it(candidate.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const fs::path& entry = it->path();
    if (entry.filename() == name) continue;
    if (Unicode::lowercased(entry.stem().string()) == stem && isSupported(entry)) return true;
  }
  return false;
}

DocumentService::Placed DocumentService::placeCopy(const fs::path& source, const std::string& hash,
                                                   std::stop_token stop) const {
  const fs::path folder = layout_.documentsFolder();
  const std::string extension = lowercasedExtension(source);
  // A stored file keeps its name, made before stored names were made safe or not.
  const fs::path asStored = folder / source.filename();
  std::error_code error;
  if (fs::weakly_canonical(asStored, error) == fs::weakly_canonical(source, error) && !error) {
    return {asStored, true};  // the source already is the stored file
  }
  fs::path target = folder / storedName(source.filename().string());
  for (int n = 1;; ++n) {
    if (n > 1) {
      target = folder / storedName(fmt::format("{}-{}.{}", source.stem().string(), n, extension));
    }
    checkStop(stop);
    if (stemTakenByOther(target)) continue;
    if (!fs::exists(fs::symlink_status(target))) {
      copyNew(LibraryTree(layout_), source, target);
      return {target, false};
    }
    std::string existing;
    try {
      existing = Checksum::sha256File(target);
    } catch (const Error&) {
      continue;  // an unreadable file counts as different content
    }
    if (existing == hash) return {target, true};
  }
}

std::optional<LibraryDocument> DocumentService::importDocument(
    const fs::path& source, std::optional<std::string> title, std::optional<Subject> subject,
    bool skipDuplicates, std::stop_token stop, const PageProgress& progress,
    std::optional<std::string> sourceURL, const ProblemReport& problems) {
  layout_.createIfNeeded();
  const std::string extension = lowercasedExtension(source);
  if (!supportedExtensions().contains(extension)) {
    throw UserFacingError(
        "Unsupported file",
        fmt::format("{} is not a PDF, EPUB or text file.", source.filename().string()),
        "Convert it to PDF or EPUB and import again.");
  }
  const std::string hash = Checksum::sha256File(source);
  checkStop(stop);

  const std::scoped_lock filesAgree(documentFiles);
  if (skipDuplicates) {
    const auto rows =
        database_->db()->query("SELECT * FROM documents WHERE sha256 = ?", {Value::text(hash)});
    if (!rows.empty()) {
      const LibraryDocument known = LibraryDocument::fromRow(rows.front());
      const fs::path stored = fileURL(known);
      if (fs::exists(stored)) return std::nullopt;
      copyNew(LibraryTree(layout_), source, stored);
      return reindex(known, stop, problems);
    }
  }

  const Placed placed = placeCopy(source, hash, stop);
  const fs::path& target = placed.file;
  // A file already in the library keeps what its sidecar records (publisher, licence, the
  // subject the user chose, its source link); only what this import gives replaces it.
  std::optional<DocumentSidecar> kept;
  if (placed.reused) kept = DocumentSidecar::read(sidecarURL(target));
  if (!title && !kept) {
    if (extension == "pdf") {
      title = pdfTitle(target, stop);
    } else if (extension == "epub") {
      title = EPUB::titleOf(target);
    }
  }
  DocumentSidecar sidecar = kept.value_or(DocumentSidecar{.title = titleFromFileName(source)});
  if (title) sidecar.title = *title;
  if (subject) sidecar.subject = std::string(rawValue(*subject));
  if (sourceURL) sidecar.sourceURL = std::move(sourceURL);
  writeSidecar(sidecar, target);
  return index(target, sidecar, hash, stop, progress, problems);
}

LibraryDocument DocumentService::importDocument(const fs::path& source,
                                                std::optional<std::string> title,
                                                std::optional<Subject> subject) {
  auto document = importDocument(source, std::move(title), subject, false);
  if (!document) {
    throw UserFacingError("Import failed",
                          fmt::format("{} could not be imported.", source.filename().string()));
  }
  return *document;
}

DocumentService::Extracted DocumentService::extract(const fs::path& file, std::stop_token stop,
                                                    const PageProgress& progress) const {
  Extracted result;
  const std::string extension = lowercasedExtension(file);
  if (extension == "pdf") {
    result.kind = LibraryDocument::Kind::pdf;
    PDFText::Extraction pdf = PDFText::extract(file, pdfLimits_, stop, progress);
    for (auto& [page, raw] : pdf.pages) {
      std::string text = cleanPDFText(raw);
      std::string().swap(raw);
      if (!text.empty()) result.pages.emplace_back(page, std::move(text));
    }
    result.problems = std::move(pdf.problems);
  } else if (extension == "epub") {
    result.kind = LibraryDocument::Kind::epub;
    // The book is unpacked beside itself, which must not be through a link to another place.
    LibraryTree(layout_).openFolder(file.parent_path());
    // The index needs only the chapters' text.
    EPUB book = EPUB::read(file, true, stop);
    const auto count = static_cast<std::int64_t>(book.chapters.size());
    std::size_t room = pdfLimits_.documentTextBytes;
    for (std::int64_t k = 0; k < count; ++k) {
      std::string& text = book.chapters[k].text;
      const bool full = cutToBound(text, room);
      room -= text.size();
      // A chapter keeps its number even without text; only one the bound cut to nothing goes.
      if (!full || !text.empty()) result.pages.emplace_back(k + 1, std::move(text));
      if (progress) progress(k + 1, count);
      if (full) {
        // The chapters so far and the start of this one are the book's text.
        result.problems.push_back(PDFText::documentTextProblem(pdfLimits_));
        break;
      }
    }
  } else {
    result.kind = LibraryDocument::Kind::text;
    const std::size_t bound = pdfLimits_.documentTextBytes;
    std::string text;
    bool full = false;
    try {
      // One byte past the bound tells a longer file and whether the bound splits a character.
      std::string bytes = readStart(file, bound + 1);
      // Cut before the bytes are decoded: a character split at the cut would make the whole
      // text be taken for Latin-1.
      full = cutToBound(bytes, bound);
      text = HTMLText::collapseWhitespace(utf8OrLatin1(std::move(bytes)));
      // A Latin-1 character takes two bytes once decoded.
      full = cutToBound(text, bound) || full;
    } catch (const FileError&) {
      // An unreadable text file is indexed as one empty page.
    }
    result.pages.emplace_back(1, std::move(text));
    if (full) result.problems.push_back(PDFText::documentTextProblem(pdfLimits_));
    if (progress) progress(1, 1);
  }
  return result;
}

LibraryDocument DocumentService::index(const fs::path& file, const DocumentSidecar& sidecar,
                                       std::optional<std::string> sha256, std::stop_token stop,
                                       const PageProgress& progress,
                                       const ProblemReport& problems) {
  const std::string fileName = file.filename().string();
  const std::string id = documentID(fileName);
  const std::int64_t size = fileSize(file);

  Extracted extracted = extract(file, stop, progress);
  const auto pageCount = static_cast<std::int64_t>(extracted.pages.size());
  std::vector<std::pair<std::int64_t, std::string>> chunks;
  for (auto& [page, text] : extracted.pages) {
    for (std::string& chunk : HTMLText::chunk(text, 900, 1400)) {
      chunks.emplace_back(page, std::move(chunk));
    }
    std::string().swap(text);
  }
  checkStop(stop);

  std::optional<Subject> subject;
  if (sidecar.subject) subject = parseSubject(*sidecar.subject);
  if (!subject) {
    std::string sample = sidecar.title;
    for (std::size_t i = 0; i < chunks.size() && i < 40; ++i) {
      sample += '\n';
      sample += chunks[i].second;
    }
    subject = SubjectClassifier::classify(sample);
  }
  const std::string hash = sha256 ? *sha256 : Checksum::sha256File(file);
  checkStop(stop);

  const auto optionalText = [](const std::optional<std::string>& text) {
    return text ? Value::text(*text) : Value::null();
  };
  SQLiteDatabase& db = *database_->db();
  db.transaction([&] {
    db.executeOnQueue(
        "INSERT INTO documents(id, file_name, title, publisher, source_url, licence, page_count, "
        "size_bytes, added_at, summary, kind, subject, sha256) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, ?)\n"
        "ON CONFLICT(id) DO UPDATE SET file_name=excluded.file_name, title=excluded.title, "
        "publisher=excluded.publisher, source_url=excluded.source_url,\n"
        "    licence=excluded.licence, page_count=excluded.page_count, "
        "size_bytes=excluded.size_bytes, summary=excluded.summary, kind=excluded.kind, "
        "subject=excluded.subject, sha256=excluded.sha256",
        {Value::text(id), Value::text(fileName), Value::text(sidecar.title),
         optionalText(sidecar.publisher), optionalText(sidecar.sourceURL),
         optionalText(sidecar.licence), Value::integer(pageCount), Value::integer(size),
         Value::fromDate(std::chrono::system_clock::now()), optionalText(sidecar.summary),
         Value::text(std::string(rawValue(extracted.kind))),
         Value::text(std::string(rawValue(*subject))), Value::text(hash)});
    db.executeOnQueue("DELETE FROM doc_chunks_fts WHERE document_id = ?", {Value::text(id)});
    db.executeOnQueue("DELETE FROM doc_chunks WHERE document_id = ?", {Value::text(id)});
    std::int64_t ord = 0;
    for (const auto& [page, text] : chunks) {
      db.executeOnQueue(
          "INSERT INTO doc_chunks(document_id, page, ord, text) VALUES (?, ?, ?, ?)",
          {Value::text(id), Value::integer(page), Value::integer(ord++), Value::text(text)});
      const std::int64_t chunkID = db.lastInsertRowIDOnQueue();
      db.executeOnQueue(
          "INSERT INTO doc_chunks_fts(chunk_id, document_id, title, text) VALUES (?, ?, ?, ?)",
          {Value::integer(chunkID), Value::text(id), Value::text(sidecar.title),
           Value::text(text)});
    }
  });
  auto stored = document(id);
  if (!stored)
    throw UserFacingError("Import failed", fmt::format("{} could not be imported.", fileName));
  for (const std::string& problem : extracted.problems) {
    Log::app().warning("Indexed {} in part: {}", fileName, problem);
    if (problems) problems(problem);
  }
  return *stored;
}

LibraryDocument DocumentService::reindex(const LibraryDocument& document, std::stop_token stop,
                                         const ProblemReport& problems) {
  const fs::path file = fileURL(document);
  const DocumentSidecar sidecar =
      DocumentSidecar::read(sidecarURL(file)).value_or(DocumentSidecar{.title = document.title});
  return index(file, sidecar, document.sha256, stop, {}, problems);
}

std::vector<DocumentService::SearchHit> DocumentService::search(std::string_view query, int limit,
                                                                bool anyTerm) const {
  const auto expression = FTSQuery::match(query, !anyTerm, anyTerm);
  if (!expression || limit <= 0) return {};
  const auto rows = database_->db()->query(
      "SELECT c.document_id AS document_id, c.page AS page, c.text AS chunk_text, "
      "snippet(doc_chunks_fts, 3, '«', '»', '…', 24) AS snip, "
      "bm25(doc_chunks_fts, 0, 0, 3.0, 1.0) AS score\n"
      "FROM doc_chunks_fts f JOIN doc_chunks c ON c.id = f.chunk_id WHERE doc_chunks_fts MATCH ? "
      "ORDER BY score LIMIT ?",
      {Value::text(*expression), Value::integer(std::int64_t{3} * limit)});
  std::vector<SearchHit> hits;
  std::unordered_set<std::string> seen;
  std::unordered_map<std::string, std::optional<LibraryDocument>> documents;
  for (const auto& row : rows) {
    const auto documentID = row.string("document_id");
    if (!documentID) continue;
    const std::int64_t page = row.int64("page").value_or(0);
    if (!seen.insert(fmt::format("{}#{}", *documentID, page)).second) continue;
    auto cached = documents.find(*documentID);
    if (cached == documents.end()) {
      cached = documents.emplace(*documentID, document(*documentID)).first;
    }
    if (!cached->second) continue;
    hits.push_back(SearchHit{.document = *cached->second,
                             .page = page,
                             .snippet = row.string("snip").value_or(""),
                             .chunkText = row.string("chunk_text").value_or(""),
                             .score = -row.doubleValue("score").value_or(0)});
    if (static_cast<int>(hits.size()) == limit) break;
  }
  return hits;
}

void DocumentService::indexListedFile(const fs::path& file, std::stop_token stop,
                                      ReindexSummary& summary) {
  const std::string name = file.filename().string();
  try {
    auto sidecar = DocumentSidecar::read(sidecarURL(file));
    if (!sidecar) {
      std::optional<std::string> title;
      const std::string extension = lowercasedExtension(file);
      if (extension == "pdf") title = pdfTitle(file, stop);
      if (extension == "epub") title = EPUB::titleOf(file);
      sidecar = DocumentSidecar{.title = title.value_or(titleFromFileName(file))};
      try {
        writeSidecar(*sidecar, file);
      } catch (const Error&) {
        // The sidecar only saves the next re-index a title look-up.
      }
    }
    index(file, *sidecar, std::nullopt, stop, {}, [&](const std::string& problem) {
      summary.failures.push_back(fmt::format("{}: {}", name, problem));
    });
    ++summary.indexed;
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& failure) {
    // One damaged file must not keep every later file out of the index.
    const UserFacingError error = UserFacingError::from(failure);
    Log::app().warning("Could not index {}: {}", name, error.message());
    summary.failures.push_back(fmt::format("{}: {}", name, error.message()));
  }
}

DocumentService::ReindexSummary DocumentService::reindexAll(std::stop_token stop,
                                                            const FileProgress& progress) {
  const std::scoped_lock alone(reindexPass);
  ReindexSummary summary;
  // The rows are read before the folder is listed: a file placed after the listing has rows only
  // after it, so a row read here whose file the listing lacks is one whose file is gone.
  std::map<std::string, LibraryDocument> known;
  for (LibraryDocument& document : allDocuments()) known[document.fileName] = std::move(document);
  std::vector<fs::directory_entry> entries;
  {
    std::error_code error;
    fs::directory_iterator it(layout_.documentsFolder(), error);
    if (error) return summary;
    for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
      entries.push_back(*it);
    }
    if (error) return summary;
  }

  std::vector<const fs::directory_entry*> candidates;
  for (const auto& entry : entries) {
    if (isSupported(entry.path())) candidates.push_back(&entry);
  }
  const auto total = static_cast<std::int64_t>(candidates.size());
  std::int64_t done = 0;
  for (const fs::directory_entry* entry : candidates) {
    checkStop(stop);
    const fs::path& file = entry->path();
    const std::string name = file.filename().string();
    const auto existing = known.find(name);
    std::error_code error;
    const auto listedSize = entry->file_size(error);
    const std::int64_t size = error ? 0 : static_cast<std::int64_t>(listedSize);
    if (existing == known.end() || existing->second.sizeBytes != size) {
      const std::scoped_lock filesAgree(documentFiles);
      // An import or a delete may have dealt with the file since it was listed. An import killed
      // while it put its copy in place may have left an empty claim, which is no document.
      if (!removeClaimCutShort(LibraryTree(layout_), file) && needsIndexing(file))
        indexListedFile(file, stop, summary);
    }
    ++done;
    if (progress) progress(done, total, name);
  }

  std::set<std::string> listed;
  for (const auto& entry : entries) listed.insert(entry.path().filename().string());
  for (const auto& [name, document] : known) {
    if (listed.contains(name)) continue;
    const std::scoped_lock filesAgree(documentFiles);
    // Imported again since the listing: the file and its rows are the import's.
    std::error_code error;
    if (isPlainName(name) &&
        fs::exists(fs::symlink_status(layout_.documentsFolder() / name, error)))
      continue;
    const std::string& id = document.id;
    database_->db()->transaction([&] { deleteRows(id); });
    ++summary.removed;
  }
  return summary;
}

void DocumentService::deleteRows(const std::string& documentID) {
  SQLiteDatabase& db = *database_->db();
  db.execute("DELETE FROM doc_chunks_fts WHERE document_id = ?", {Value::text(documentID)});
  db.execute("DELETE FROM doc_chunks WHERE document_id = ?", {Value::text(documentID)});
  db.execute("DELETE FROM documents WHERE id = ?", {Value::text(documentID)});
}

bool DocumentService::needsIndexing(const fs::path& file) const {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) return false;  // gone since the listing: a delete took it
  const auto stored = document(documentID(file.filename().string()));
  return !stored || stored->fileName != file.filename().string() ||
         stored->sizeBytes != static_cast<std::int64_t>(size);
}

void DocumentService::deleteDocument(const LibraryDocument& document, bool removeFiles) {
  const std::scoped_lock filesAgree(documentFiles);
  database_->db()->transaction([&] { deleteRows(document.id); });
  if (!removeFiles || !isPlainName(document.fileName)) return;
  const fs::path file = layout_.documentsFolder() / document.fileName;
  const LibraryTree library(layout_);
  // Sidecars are named by stem: one still shared with a sibling of an older library stays.
  const bool sidecarShared = stemTakenByOther(file);
  trashOrRemove(library, file);
  if (!sidecarShared) trashOrRemove(library, sidecarURL(file));
  trashOrRemove(library, EPUB::extractionFolder(file));
}

void DocumentService::setSubject(Subject subject, const LibraryDocument& document) {
  database_->db()->execute("UPDATE documents SET subject = ? WHERE id = ?",
                           {Value::text(std::string(rawValue(subject))), Value::text(document.id)});
  if (!isPlainName(document.fileName)) return;
  const fs::path file = layout_.documentsFolder() / document.fileName;
  auto sidecar = DocumentSidecar::read(sidecarURL(file));
  if (!sidecar) return;
  sidecar->subject = std::string(rawValue(subject));
  try {
    writeSidecar(*sidecar, file);
  } catch (const Error&) {
    // The row has the subject; the sidecar only keeps it across a re-index.
  }
}

std::map<Subject, std::int64_t> DocumentService::countsBySubject() const {
  std::map<Subject, std::int64_t> counts;
  for (const auto& row :
       database_->db()->query("SELECT subject, COUNT(*) AS n FROM documents GROUP BY subject")) {
    const auto raw = row.string("subject");
    if (!raw) continue;
    if (const auto subject = parseSubject(*raw)) counts[*subject] = row.int64("n").value_or(0);
  }
  return counts;
}

std::vector<std::string> DocumentService::chapterTitles(const LibraryDocument& document,
                                                        std::stop_token stop) const {
  if (document.kind != LibraryDocument::Kind::epub) return {};
  try {
    const EPUB book = EPUB::read(fileURL(document), true, std::move(stop));
    // A book whose text reached the bound has only its first chapters indexed.
    if (static_cast<std::int64_t>(book.chapters.size()) < document.pageCount) return {};
    std::vector<std::string> titles;
    for (std::int64_t k = 0; k < document.pageCount; ++k) titles.push_back(book.chapters[k].title);
    return titles;
  } catch (const std::exception&) {
    return {};  // the list keeps its numbered rows
  }
}

std::string DocumentService::pageText(const std::string& documentID, std::int64_t page) const {
  try {
    std::string text;
    for (const auto& row : database_->db()->query(
             "SELECT text FROM doc_chunks WHERE document_id = ? AND page = ? ORDER BY ord",
             {Value::text(documentID), Value::integer(page)})) {
      if (!text.empty()) text += "\n\n";
      text += row.string("text").value_or("");
    }
    return text;
  } catch (const Error&) {
    return {};  // the viewer shows an empty page as "no text"
  }
}

std::vector<LibraryDocument> DocumentService::allDocuments() const {
  std::vector<LibraryDocument> documents;
  for (const auto& row : database_->db()->query("SELECT * FROM documents ORDER BY title")) {
    documents.push_back(LibraryDocument::fromRow(row));
  }
  return documents;
}

std::optional<LibraryDocument> DocumentService::document(const std::string& id) const {
  const auto rows =
      database_->db()->query("SELECT * FROM documents WHERE id = ?", {Value::text(id)});
  if (rows.empty()) return std::nullopt;
  return LibraryDocument::fromRow(rows.front());
}

}  // namespace lh
