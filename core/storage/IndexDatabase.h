#pragma once
// The library index: one SQLite database, "library.sqlite" in the library's "index" folder.
//
// Opening it brings the schema of every subsystem up to date: every table, index and full-text
// table (FTS5, tokenizer "porter unicode61") is created when missing, and columns and indexes
// added since the first version are added to older databases. The migration runs in full on
// every open, each step safe to repeat, so an interrupted migration is completed by the next
// open and opening twice changes nothing. A later schema change is one more idempotent step.
//
// IndexDatabase owns the tables `schema_version`, `kv`, `installed_artefacts` and `zim_books`
// and offers typed operations on the last three; every other subsystem reads and writes its own
// tables through the shared connection db(). Every operation may be called from any thread and
// runs serialised with all other statements on that connection.
//
// A library on a drive that takes no writes (full, or read-only) is opened for reading instead,
// every committed row kept (SQLiteDatabase::openForReading), and its migration is not written:
// an index that is already current is read where it is; an older one is brought up to date in
// a private copy on this computer and read there. db()->readOnlyBecause() then says why, and
// every write throws an SQLiteError carrying that refusal.
//
// Conventions of the stored data: instants are REAL seconds since 1970-01-01 UTC, truth values
// INTEGER 0 or 1, identifiers of content TEXT, SHA-256 digests 64 lower-case hex characters.

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/storage/InstalledArtefact.h"
#include "core/storage/SQLiteDatabase.h"
#include "core/storage/ZimBook.h"

namespace lh {

class IndexDatabase {
 public:
  // Opens (creating when missing) the database file and migrates it; when that fails because the
  // drive is full or read-only, opens it for reading only (see above). Throws LinkInLibrary when
  // the file, or one SQLite keeps beside it, is a symbolic link (nothing is opened through it:
  // it may lead to another database of the user's); the SQLiteError of opening (`open` for a
  // missing folder), of the creation script (`step`, for instance when the file is not a
  // database: such a file is left exactly as it was), or of the version read or write.
  explicit IndexDatabase(const std::filesystem::path& file);
  // A migrated in-memory index.
  IndexDatabase();
  IndexDatabase(const IndexDatabase&) = delete;
  IndexDatabase& operator=(const IndexDatabase&) = delete;

  // The shared connection; it closes when the last holder lets go.
  const std::shared_ptr<SQLiteDatabase>& db() const { return db_; }

  // Creates what is missing of the schema and records schema version 1. Runs outside any
  // transaction: each statement commits on its own.
  void migrate();

  // Why the index takes no writes; none when it does.
  std::optional<WriteRefusal> readOnlyBecause() const { return db_->readOnlyBecause(); }

  // ---- Key-value store (`kv`): small library-bound state that travels with the library.

  // The value of `key`: a text as it is, a number as its decimal text; absent when there is no
  // row or the value is null or a blob.
  std::optional<std::string> string(const std::string& key);
  // Stores `value` under `key`, replacing any earlier one; an absent value removes the key.
  void set(const std::optional<std::string>& value, const std::string& key);
  // The set stored as a JSON array of strings under `key`; empty when there is none or it
  // cannot be read. Never fails: losing a tick mark beats interrupting the user.
  std::set<std::string> stringSet(const std::string& key);
  // Stores `values` as a compact JSON array in ascending order (an empty set as "[]"). Never
  // fails: a failure writes nothing and is dropped.
  void setStringSet(const std::set<std::string>& values, const std::string& key);

  // ---- Installed artefacts (`installed_artefacts`).

  // Every installed artefact, by kind and then id.
  std::vector<InstalledArtefact> installedArtefacts();
  std::optional<InstalledArtefact> artefact(const std::string& id);
  // Inserts the artefact, or replaces every field of the one with the same id.
  void upsertArtefact(const InstalledArtefact& artefact);
  void deleteArtefact(const std::string& id);

  // ---- Reference books (`zim_books`).

  // Every book, by title in SQLite's order: books without a title first, then titles in byte
  // order.
  std::vector<ZimBook> zimBooks();
  // Inserts the book, or updates the one with the same name: the file name is always replaced,
  // every other field only when the new one is present, and a book once marked external stays
  // external. So a caller that knows only a name and a file never erases what is known.
  void upsertZimBook(const ZimBook& book);
  // Removes the books of this file (books are removed by file, not by name).
  void deleteZimBook(const std::string& fileName);

 private:
  std::shared_ptr<SQLiteDatabase> db_;
};

}  // namespace lh
