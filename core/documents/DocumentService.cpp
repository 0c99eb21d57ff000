#include "core/documents/DocumentService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/documents/EPUB.h"
#include "core/documents/PDFText.h"
#include "core/documents/TextFile.h"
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

namespace fs = std::filesystem;

namespace lh {

using Value = SQLiteDatabase::Value;

namespace {

// One pass over the folder at a time in this process, whichever service object runs it: a pass
// started while another still runs (the library opened again, a pack installed, a rebuild) would
// otherwise take the same files in twice.
std::mutex reindexPass;

// Held while stored files are placed or removed and while their sidecars and rows are written, by
// every service object of the process, so that a stored file and its rows agree whenever it is
// free: a re-index acting on what it listed a moment earlier would otherwise drop the rows of a
// file imported since, or write back the rows of one deleted since. Never held while a document
// is read, which may take minutes: a file being read is claimed instead.
std::mutex documentFiles;
// Told whenever a claim is given up; waited on with documentFiles.
std::condition_variable_any claimGivenUp;
// The stored files an import or a re-index is reading, guarded by documentFiles. Another import
// of the same content waits for the claim to go (and then finds the content in the library); a
// re-index passes a claimed file over, since its reader writes its rows; a delete goes ahead, and
// the reader then writes nothing for the file the delete took away.
std::set<fs::path> claimedFiles;

bool isClaimed(const fs::path& file) { return claimedFiles.contains(file.lexically_normal()); }

// The hidden copies (LibraryTree::temporaryBeside, by name) that imports of this process are
// writing, or have finished and are about to place, guarded by documentFiles. A copy is listed
// from before its file exists until it is placed or removed, so that a pass over the folder,
// which acts on what it lists with documentFiles held, never takes one for a copy a killed
// import left.
std::set<std::string> copiesInProgress;

bool isCopyInProgress(const std::string& name) { return copiesInProgress.contains(name); }

// Tells one file from another that later took its name.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The status of the regular file at `file`, looked at through the library's tree; none when
// there is none (or a link is on the way).
std::optional<struct stat> regularFileStatus(const LibraryTree& library, const fs::path& file) {
  try {
    const Descriptor folder = library.openFolder(file.parent_path());
    struct stat status {};
    if (::fstatat(folder.get(), file.filename().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
      return std::nullopt;
    }
    return status;
  } catch (const FileError&) {
    return std::nullopt;
  }
}

std::optional<FileIdentity> identityOf(const LibraryTree& library, const fs::path& file) {
  const auto status = regularFileStatus(library, file);
  if (!status) return std::nullopt;
  return FileIdentity{status->st_dev, status->st_ino};
}

// The largest sidecar read: a few hundred bytes of text make one.
constexpr std::size_t sidecarLimit = std::size_t{1} << 20;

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

// The size of the regular file at `file`, looked at through the library's tree; 0 when there
// is none.
std::int64_t storedSize(const LibraryTree& library, const fs::path& file) {
  const auto status = regularFileStatus(library, file);
  return status ? static_cast<std::int64_t>(status->st_size) : 0;
}

// The size of an open file; 0 when it cannot be told.
std::int64_t sizeOf(const Descriptor& file) {
  struct stat status {};
  return ::fstat(file.get(), &status) == 0 ? static_cast<std::int64_t>(status.st_size) : 0;
}

// Moves an open file back to its start, for another reading of it.
void rewind(const Descriptor& file, const fs::path& shownAs) {
  if (::lseek(file.get(), 0, SEEK_SET) != 0) throw FileError("read", shownAs, errno);
}

// LibraryTree::removeUnfinishedPlacement for a pass that goes on whatever one file does, with
// documentFiles held: the copies this process is writing are not a killed import's.
bool removeUnfinishedPlacement(const LibraryTree& library, const fs::path& file) {
  try {
    return library.removeUnfinishedPlacement(file, isCopyInProgress);
  } catch (const Error&) {
    return false;  // what cannot be looked at is left to indexing, which reports it
  }
}

void checkStop(std::stop_token stop) {
  if (stop.stop_requested()) throw Cancelled();
}

// A hashing progress that ends the hashing when `stop` is requested.
Checksum::Progress stopping(const std::stop_token& stop) {
  return [stop](std::int64_t) { checkStop(stop); };
}

// The entries of the documents folder, as one listing serves every name an import tries.
struct Listing {
  std::set<std::string> names;
  // The names of documents by their stem lower-cased: a drive that folds case (exFAT, FAT32,
  // NTFS) holds one sidecar for "Manual.pdf" and "manual.epub".
  std::map<std::string, std::vector<std::string>> documentsByStem;

  static std::string stemKey(const std::string& name) {
    return Unicode::lowercased(fs::path(name).stem().string());
  }
  explicit Listing(const std::vector<LibraryTree::Entry>& entries) {
    for (const auto& entry : entries) {
      names.insert(entry.name);
      if (DocumentService::isSupported(entry.name)) {
        documentsByStem[stemKey(entry.name)].push_back(entry.name);
      }
    }
  }
  // Whether a document other than `name` has its stem, in any case.
  bool stemTakenByOther(const std::string& name) const {
    const auto found = documentsByStem.find(stemKey(name));
    if (found == documentsByStem.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](const std::string& other) { return other != name; });
  }
};

// The digest of a stored file an import compared its content with, and the file it was taken
// of: a file changed since is hashed again.
struct StoredDigest {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  std::string hash;

  bool isOf(const struct stat& status) const {
    return status.st_dev == device && status.st_ino == inode && status.st_size == size &&
           status.st_mtim.tv_sec == modified.tv_sec && status.st_mtim.tv_nsec == modified.tv_nsec;
  }
};

// Waits, with documentFiles held through `lock`, until no reader claims `file`.
void waitUnclaimed(std::unique_lock<std::mutex>& lock, const fs::path& file, std::stop_token stop) {
  claimGivenUp.wait(lock, stop, [&] { return !isClaimed(file); });
  checkStop(stop);
}

// What an import or re-index says when the file it read was deleted before its rows were written.
UserFacingError notImported(const fs::path& file) {
  return UserFacingError("Import failed",
                         fmt::format("{} could not be imported.", file.filename().string()));
}

// The book whose unpacked folder `entry` would be, were the book beside it: earlier versions
// unpacked book.epub into book.epub.d, or book.epub.d.partial-… for an unpacking cut short.
// None for any other entry.
std::optional<std::string> unpackedBook(const LibraryTree::Entry& entry) {
  if (entry.kind != LibraryTree::Kind::folder) return std::nullopt;
  std::string name = entry.name;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::size_t at = name.find(".epub.d");
  if (at == std::string::npos) return std::nullopt;
  const std::string_view rest = std::string_view(name).substr(at + 7);
  if (!rest.empty() && !rest.starts_with(".partial-")) return std::nullopt;
  return entry.name.substr(0, at + 5);
}

}  // namespace

// A stored file claimed by one reader (see claimedFiles). Made with documentFiles held; given up
// when it goes, which takes documentFiles, so it must never go while that is held.
class DocumentService::Claim {
 public:
  Claim(const LibraryTree& library, const fs::path& file)
      : file_(file.lexically_normal()), identity_(identityOf(library, file_)) {
    claimedFiles.insert(file_);
  }
  ~Claim() {
    const std::scoped_lock lock(documentFiles);
    claimedFiles.erase(file_);
    claimGivenUp.notify_all();
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  const fs::path& file() const { return file_; }

  // Whether the file claimed is still the one in its place (no delete took it away); with
  // documentFiles held.
  bool stillPlaced(const LibraryTree& library) const {
    return identity_ && identityOf(library, file_) == identity_;
  }

 private:
  fs::path file_;
  std::optional<FileIdentity> identity_;
};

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
  Descriptor opened;
  try {
    opened = LibraryTree(layout_).openForReading(file);
  } catch (const FileError&) {
    return std::nullopt;  // reading the text reports it
  }
  auto title = PDFText::title(opened, pdfLimits_, stop);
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
  try {
    return Listing(LibraryTree(layout_).list(candidate.parent_path()))
        .stemTakenByOther(candidate.filename().string());
  } catch (const FileError&) {
    // Not listed through a link: placing or removing anything there is refused anyway.
    return false;
  }
}

namespace {

// A copy of an import's source, written outside the lock under a hidden name beside the place
// it is meant for (LibraryTree::temporaryBeside), and put in place, never over anything, with
// the lock held: a copy cut short never looks like a stored document, and a slow copy holds up
// no other import or delete. Listed in copiesInProgress while its file exists. Made and dropped
// without documentFiles held (dropping it takes the lock to remove what is left of it).
class Copy {
 public:
  explicit Copy(const LibraryTree& library) : library_(library) {}
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;
  ~Copy() { discard(); }

  bool made() const { return file_.has_value(); }

  // Removes the copy, when there is one that was not placed.
  void discard() {
    if (!file_) return;
    library_.removeQuietly(*file_);
    const std::scoped_lock lock(documentFiles);
    copiesInProgress.erase(file_->filename().string());
    file_.reset();
  }

  // Copies `source` beside `place`; without documentFiles held.
  void make(const fs::path& source, const fs::path& place, std::stop_token stop) {
    const fs::path file = LibraryTree::temporaryBeside(place);
    {
      const std::scoped_lock lock(documentFiles);
      copiesInProgress.insert(file.filename().string());
    }
    file_ = file;
    library_.copyIn(source, file, std::move(stop));
  }

  // Puts the copy at `place`; with documentFiles held. Throws FileError (EEXIST when the place
  // is taken, the copy then kept for another place) or LinkInLibrary.
  void placeAt(const fs::path& place) {
    // Named for the place it goes to, so that an import killed while placing it leaves the copy
    // where removeUnfinishedPlacement finds it.
    if (LibraryTree::placeOfTemporary(file_->filename().string()) != place.filename().string()) {
      const fs::path renamed = LibraryTree::temporaryBeside(place);
      copiesInProgress.insert(renamed.filename().string());
      try {
        library_.rename(*file_, renamed);
      } catch (...) {
        copiesInProgress.erase(renamed.filename().string());
        throw;
      }
      copiesInProgress.erase(file_->filename().string());
      file_ = renamed;
    }
    library_.placeNew(*file_, place);
    copiesInProgress.erase(file_->filename().string());
    file_.reset();
  }

 private:
  const LibraryTree& library_;
  std::optional<fs::path> file_;
};

// What an import does next for the place it tries, found with documentFiles held.
struct Step {
  enum class Kind {
    place,  // put the copy there (made first when there is none yet)
    reuse,  // the same content is stored there: take it
    wait,   // the same content is stored there and being read: wait for the reading
    hash,   // a stored file of the source's size is there: hash it, without the lock
  };
  Kind kind;
  fs::path file;
};

// The first name in the documents folder `folder` that the import of `source` (of content
// `hash`) can have, tried in order (storedName, then numberedStoredName from 2 on): free, or
// holding the same content. A name in `passedOver` is not tried.
Step nextPlacement(const LibraryTree& library, const fs::path& folder, const fs::path& source,
                   const std::string& hash, const std::map<std::string, StoredDigest>& digests,
                   const std::set<std::string>& passedOver, std::stop_token stop) {
  const std::string extension = DocumentService::lowercasedExtension(source);
  const auto sourceSize = static_cast<off_t>(fs::file_size(source));
  // One listing for every name tried: a folder of thousands of documents is read once, not once
  // for each name.
  const Descriptor opened = library.openFolder(folder);
  const Listing listing(library.list(folder));
  for (int n = 1;; ++n) {
    checkStop(stop);
    const std::string name = n == 1
                                 ? storedName(source.filename().string())
                                 : numberedStoredName(source.stem().string() + "." + extension, n);
    const fs::path target = folder / name;
    if (passedOver.contains(name) || listing.stemTakenByOther(name)) continue;
    const bool claimed = isClaimed(target);
    if (!listing.names.contains(name)) {
      // A claimed name whose file a delete took stays its reader's until the reader is done.
      if (claimed) continue;
      return {Step::Kind::place, target};
    }
    // Another size is other content, known without reading it.
    struct stat status {};
    if (::fstatat(opened.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || status.st_size != sourceSize) {
      continue;
    }
    const auto digest = digests.find(name);
    if (digest == digests.end() || !digest->second.isOf(status)) return {Step::Kind::hash, target};
    if (digest->second.hash != hash) continue;
    return {claimed ? Step::Kind::wait : Step::Kind::reuse, target};
  }
}

}  // namespace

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
  const std::string hash = Checksum::sha256File(source, Checksum::defaultChunkSize, stopping(stop));
  checkStop(stop);
  // Nothing in a documents folder that is a link is read (a file of the same content would be
  // taken for the stored copy) or written.
  LibraryTree(layout_).refuseLinksOnTheWay(layout_.documentsFolder());

  const LibraryTree library(layout_);
  const fs::path folder = layout_.documentsFolder();
  // A stored file keeps its name, made before stored names were made safe or not.
  const fs::path asStored = folder / source.filename();
  std::error_code error;
  const bool inPlace =
      fs::weakly_canonical(asStored, error) == fs::weakly_canonical(source, error) && !error;

  // The file is placed and claimed with the lock held, read without it, and its sidecar and rows
  // written with it again, once the claim shows that no delete took the file in the meantime.
  std::optional<Claim> claim;
  std::optional<LibraryDocument> restored;
  std::optional<DocumentSidecar> kept;
  // Stored files of the source's size, hashed without the lock.
  std::map<std::string, StoredDigest> digests;
  // Names that cannot be had: taken by another process, or unreadable.
  std::set<std::string> passedOver;
  // The source is copied without the lock, which is taken only to find the copy's name and put
  // it there. Content already stored is usually not copied at all: the copy waits until a name
  // for it is found. A copy not placed goes once the place is found.
  Copy copy(library);
  if (!inPlace && !isStored(hash))
    copy.make(source, folder / storedName(source.filename().string()), stop);
  for (;;) {
    // What to do without the lock before trying again: copy the source, or hash a stored file.
    std::optional<Step> work;
    {
      std::unique_lock lock(documentFiles);
      std::optional<fs::path> restoreAt;
      if (skipDuplicates) {
        const auto rows =
            database_->db()->query("SELECT * FROM documents WHERE sha256 = ?", {Value::text(hash)});
        if (!rows.empty()) {
          LibraryDocument known = LibraryDocument::fromRow(rows.front());
          const fs::path stored = fileURL(known);
          if (isClaimed(stored)) {
            waitUnclaimed(lock, stored, stop);
            continue;
          }
          if (fs::exists(fs::symlink_status(stored))) return std::nullopt;
          restoreAt = stored;
          restored = std::move(known);
        }
      }
      const Step step =
          restoreAt ? Step{Step::Kind::place, *restoreAt}
          : inPlace ? Step{isClaimed(asStored) ? Step::Kind::wait : Step::Kind::reuse, asStored}
                    : nextPlacement(library, folder, source, hash, digests, passedOver, stop);
      switch (step.kind) {
        case Step::Kind::wait:
          waitUnclaimed(lock, step.file, stop);
          continue;
        case Step::Kind::reuse:
          claim.emplace(library, step.file);
          // A file already in the library keeps what its sidecar records (publisher, licence, the
          // subject the user chose, its source link); only what this import gives replaces it.
          kept = readSidecar(step.file);
          break;
        case Step::Kind::place:
          if (!copy.made()) {
            work = step;
            break;
          }
          try {
            copy.placeAt(step.file);
          } catch (const LinkInLibrary&) {
            throw;
          } catch (const FileError& failure) {
            if (failure.errorNumber() != EEXIST) throw;
            // Taken by another process since the listing (or by a name the drive folds into
            // one already there): the copy goes to the next name.
            passedOver.insert(step.file.filename().string());
            restored.reset();
            continue;
          }
          claim.emplace(library, step.file);
          break;
        case Step::Kind::hash:
          work = step;
          break;
      }
    }
    if (!work) break;
    if (work->kind == Step::Kind::place) {
      copy.make(source, work->file, stop);
      continue;
    }
    const std::string name = work->file.filename().string();
    try {
      const Descriptor opened = library.openForReading(work->file);
      struct stat status {};
      if (::fstat(opened.get(), &status) != 0) throw FileError("read", work->file, errno);
      const std::string digest =
          Checksum::sha256File(opened, work->file, Checksum::defaultChunkSize, stopping(stop));
      digests[name] =
          StoredDigest{status.st_dev, status.st_ino, status.st_size, status.st_mtim, digest};
    } catch (const Cancelled&) {
      throw;
    } catch (const Error&) {
      passedOver.insert(name);  // an unreadable file counts as different content
    }
  }
  copy.discard();  // made but not placed: the same content was found stored
  if (restored) {
    auto document = reindexClaimed(*restored, *claim, stop, problems);
    if (!document) throw notImported(source);
    return document;
  }

  const fs::path& target = claim->file();
  if (!title && !kept) {
    if (extension == "pdf") {
      title = pdfTitle(target, stop);
    } else if (extension == "epub") {
      title = EPUB::titleOf(library, target, stop);
    }
  }
  DocumentSidecar sidecar = kept.value_or(DocumentSidecar{.title = titleFromFileName(source)});
  if (title) sidecar.title = *title;
  if (subject) sidecar.subject = std::string(rawValue(*subject));
  if (sourceURL) sidecar.sourceURL = std::move(sourceURL);
  {
    const std::scoped_lock filesAgree(documentFiles);
    if (!claim->stillPlaced(library)) throw notImported(source);
    writeSidecar(sidecar, target);
  }
  auto document = indexClaimed(*claim, sidecar, hash, stop, progress, problems);
  if (!document) throw notImported(source);
  return document;
}

bool DocumentService::isStored(const std::string& hash) const {
  const LibraryTree library(layout_);
  for (const auto& row : database_->db()->query("SELECT file_name FROM documents WHERE sha256 = ?",
                                                {Value::text(hash)})) {
    const auto name = row.string("file_name");
    if (name && isPlainName(*name) &&
        regularFileStatus(library, layout_.documentsFolder() / *name)) {
      return true;
    }
  }
  return false;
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

DocumentService::Extracted DocumentService::extract(const Descriptor& opened, const fs::path& file,
                                                    std::stop_token stop,
                                                    const PageProgress& progress) const {
  Extracted result;
  const std::string extension = lowercasedExtension(file);
  if (extension == "pdf") {
    result.kind = LibraryDocument::Kind::pdf;
    PDFText::Extraction pdf = PDFText::extract(opened, file, pdfLimits_, stop, progress);
    for (auto& [page, raw] : pdf.pages) {
      std::string text = cleanPDFText(raw);
      std::string().swap(raw);
      if (!text.empty()) result.pages.emplace_back(page, std::move(text));
    }
    result.problems = std::move(pdf.problems);
  } else if (extension == "epub") {
    result.kind = LibraryDocument::Kind::epub;
    // The index needs only the chapters' text, and none past the bound.
    EPUB book =
        EPUB::read(LibraryTree(layout_), file, {.textBytes = pdfLimits_.documentTextBytes}, stop);
    const auto count = static_cast<std::int64_t>(book.chapters.size());
    for (std::int64_t k = 0; k < count; ++k) {
      result.pages.emplace_back(k + 1, std::move(book.chapters[k].text));
      if (progress) progress(k + 1, count);
    }
    // The chapters kept and the start of the last one are the book's text.
    if (book.textFull) result.problems.push_back(PDFText::documentTextProblem(pdfLimits_));
  } else {
    result.kind = LibraryDocument::Kind::text;
    TextFile::Text read;
    try {
      read = TextFile::read(opened, file, pdfLimits_.documentTextBytes);
    } catch (const FileError&) {
      // An unreadable text file is indexed as one empty page.
    }
    result.pages.emplace_back(1, HTMLText::collapseWhitespace(read.text));
    if (read.full) result.problems.push_back(PDFText::documentTextProblem(pdfLimits_));
    if (progress) progress(1, 1);
  }
  // The index would keep a text only up to its first NUL.
  for (auto& [page, text] : result.pages) std::replace(text.begin(), text.end(), '\0', ' ');
  return result;
}

LibraryDocument DocumentService::index(const fs::path& file, const DocumentSidecar& sidecar,
                                       std::optional<std::string> sha256, std::stop_token stop,
                                       const PageProgress& progress,
                                       const ProblemReport& problems) {
  const Claim claim = claimFile(file, stop);
  auto document = indexClaimed(claim, sidecar, std::move(sha256), stop, progress, problems);
  if (!document) throw notImported(file);
  return *document;
}

DocumentService::Claim DocumentService::claimFile(const fs::path& file,
                                                  std::stop_token stop) const {
  std::unique_lock lock(documentFiles);
  waitUnclaimed(lock, file, stop);
  return Claim(LibraryTree(layout_), file);
}

std::optional<LibraryDocument> DocumentService::indexClaimed(
    const Claim& claim, const DocumentSidecar& sidecar, std::optional<std::string> sha256,
    std::stop_token stop, const PageProgress& progress, const ProblemReport& problems) {
  const fs::path& file = claim.file();
  const std::string fileName = file.filename().string();
  const std::string id = documentID(fileName);
  // Everything is read from the file opened here, where it lies: the path may meanwhile lead
  // elsewhere (the folder swapped for a link by someone sharing the drive).
  const Descriptor opened = LibraryTree(layout_).openForReading(file);
  const std::int64_t size = sizeOf(opened);

  Extracted extracted = extract(opened, file, stop, progress);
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
  std::string hash;
  if (sha256) {
    hash = *sha256;
  } else {
    rewind(opened, file);
    hash = Checksum::sha256File(opened, file);
  }
  checkStop(stop);

  const auto optionalText = [](const std::optional<std::string>& text) {
    return text ? Value::text(*text) : Value::null();
  };
  SQLiteDatabase& db = *database_->db();
  {
    const std::scoped_lock filesAgree(documentFiles);
    // Deleted while it was read: its rows are gone, and must stay gone.
    if (!claim.stillPlaced(LibraryTree(layout_))) return std::nullopt;
    db.transaction([&] {
      db.executeOnQueue(
          "INSERT INTO documents(id, file_name, title, publisher, source_url, licence, "
          "page_count, size_bytes, added_at, summary, kind, subject, sha256) VALUES (?, ?, ?, ?, "
          "?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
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
  }
  auto stored = document(id);
  if (!stored)
    throw UserFacingError("Import failed", fmt::format("{} could not be imported.", fileName));
  for (const std::string& problem : extracted.problems) {
    Log::app().warning("Indexed {} in part: {}", fileName, problem);
    if (problems) problems(problem);
  }
  return stored;
}

LibraryDocument DocumentService::reindex(const LibraryDocument& document, std::stop_token stop,
                                         const ProblemReport& problems) {
  const fs::path file = fileURL(document);
  const Claim claim = claimFile(file, stop);
  auto reindexed = reindexClaimed(document, claim, stop, problems);
  if (!reindexed) throw notImported(file);
  return *reindexed;
}

std::optional<LibraryDocument> DocumentService::reindexClaimed(const LibraryDocument& document,
                                                               const Claim& claim,
                                                               std::stop_token stop,
                                                               const ProblemReport& problems) {
  const DocumentSidecar sidecar =
      readSidecar(claim.file()).value_or(DocumentSidecar{.title = document.title});
  return indexClaimed(claim, sidecar, document.sha256, stop, {}, problems);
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

void DocumentService::indexListedFile(const Claim& claim, std::stop_token stop,
                                      ReindexSummary& summary) {
  const fs::path& file = claim.file();
  const std::string name = file.filename().string();
  try {
    auto sidecar = readSidecar(file);
    if (!sidecar) {
      const LibraryTree library(layout_);
      std::optional<std::string> title;
      const std::string extension = lowercasedExtension(file);
      if (extension == "pdf") title = pdfTitle(file, stop);
      if (extension == "epub") title = EPUB::titleOf(library, file, stop);
      sidecar = DocumentSidecar{.title = title.value_or(titleFromFileName(file))};
      const std::scoped_lock filesAgree(documentFiles);
      if (!claim.stillPlaced(library)) return;  // a delete took it
      try {
        writeSidecar(*sidecar, file);
      } catch (const Error&) {
        // The sidecar only saves the next re-index a title look-up.
      }
    }
    const auto indexed =
        indexClaimed(claim, *sidecar, std::nullopt, stop, {}, [&](const std::string& problem) {
          summary.failures.push_back(fmt::format("{}: {}", name, problem));
        });
    if (indexed) ++summary.indexed;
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
  // Listed through the library tree: a folder that is a link (to someone's own files) is not
  // read, and neither is an entry that is a link; no row is removed on such a listing either.
  const fs::path folder = layout_.documentsFolder();
  const LibraryTree library(layout_);
  std::vector<LibraryTree::Entry> entries;
  try {
    if (library.kind(folder) != LibraryTree::Kind::folder) return summary;
    entries = library.list(folder);
  } catch (const FileError&) {
    return summary;
  }

  std::vector<fs::path> candidates;
  std::set<std::string> files;
  for (const auto& entry : entries) {
    if (entry.kind != LibraryTree::Kind::file) continue;
    files.insert(entry.name);
    if (isSupported(entry.name)) candidates.push_back(folder / entry.name);
  }
  for (const auto& entry : entries) {
    // Books are read in place now: what earlier versions unpacked beside them only takes room. A
    // folder of such a name without its book is not the library's, and stays.
    const auto book = unpackedBook(entry);
    if (!book || !files.contains(*book)) continue;
    try {
      library.removeAll(folder / entry.name);
    } catch (const FileError& error) {
      Log::app().warning("Could not remove {}: {}", (folder / entry.name).string(), error.what());
    }
  }
  const auto total = static_cast<std::int64_t>(candidates.size());
  std::int64_t done = 0;
  for (const fs::path& file : candidates) {
    checkStop(stop);
    const std::string name = file.filename().string();
    const auto existing = known.find(name);
    const std::int64_t size = storedSize(library, file);
    if (existing == known.end() || existing->second.sizeBytes != size) {
      std::optional<Claim> claim;
      {
        const std::scoped_lock filesAgree(documentFiles);
        // An import or a delete may have dealt with the file since it was listed, and an import
        // or re-index reading it now writes its rows. An import killed while it put its copy in
        // place may have left the name taken by an empty file, which is no document.
        if (!isClaimed(file) && !removeUnfinishedPlacement(library, file) && needsIndexing(file)) {
          claim.emplace(library, file);
        }
      }
      if (claim) indexListedFile(*claim, stop, summary);
    }
    ++done;
    if (progress) progress(done, total, name);
  }

  std::set<std::string> listed;
  for (const auto& entry : entries) listed.insert(entry.name);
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

int DocumentService::removeAbandonedCopies(fs::file_time_type olderThan) {
  const LibraryTree library(layout_);
  const fs::path folder = layout_.documentsFolder();
  const std::scoped_lock filesAgree(documentFiles);
  Descriptor opened;
  std::vector<LibraryTree::Entry> entries;
  try {
    opened = library.openFolder(folder);
    entries = library.list(folder);
  } catch (const FileError&) {
    return 0;  // a missing folder holds no copy; one that is a link is not ours to clear
  }
  int removed = 0;
  for (const auto& entry : entries) {
    const auto place = LibraryTree::placeOfTemporary(entry.name);
    if (entry.kind != LibraryTree::Kind::file || !place || isCopyInProgress(entry.name)) continue;
    struct stat status {};
    if (::fstatat(opened.get(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const auto written = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) +
            std::chrono::nanoseconds(status.st_mtim.tv_nsec))));
    if (written >= olderThan) continue;
    // An import killed while it put its copy in place left the name taken by an empty file too.
    if (isPlainName(*place) && removeUnfinishedPlacement(library, folder / *place)) {
      ++removed;
      continue;
    }
    if (library.removeQuietly(folder / entry.name)) ++removed;
  }
  if (removed > 0) Log::app().notice("Removed {} copies that killed imports left", removed);
  return removed;
}

void DocumentService::deleteRows(const std::string& documentID) {
  SQLiteDatabase& db = *database_->db();
  db.execute("DELETE FROM doc_chunks_fts WHERE document_id = ?", {Value::text(documentID)});
  db.execute("DELETE FROM doc_chunks WHERE document_id = ?", {Value::text(documentID)});
  db.execute("DELETE FROM documents WHERE id = ?", {Value::text(documentID)});
}

bool DocumentService::needsIndexing(const fs::path& file) const {
  const auto status = regularFileStatus(LibraryTree(layout_), file);
  if (!status) return false;  // gone since the listing: a delete took it
  const auto stored = document(documentID(file.filename().string()));
  return !stored || stored->fileName != file.filename().string() ||
         stored->sizeBytes != static_cast<std::int64_t>(status->st_size);
}

std::optional<DocumentSidecar> DocumentService::readSidecar(const fs::path& storedFile) const {
  try {
    return DocumentSidecar::decode(LibraryTree(layout_).read(sidecarURL(storedFile), sidecarLimit));
  } catch (const Error&) {
    return std::nullopt;  // an unreadable sidecar counts as none: the caller builds one
  }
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
  auto sidecar = readSidecar(file);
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
    // Read as indexing read it, up to the bound on a document's text, which may have kept only
    // the first chapters; and no further than the chapters the row counts.
    const EPUB book = EPUB::read(
        LibraryTree(layout_), fileURL(document),
        {.textBytes = pdfLimits_.documentTextBytes,
         .chapters = static_cast<std::size_t>(std::max<std::int64_t>(document.pageCount, 0))},
        std::move(stop));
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
