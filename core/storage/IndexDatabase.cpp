/*
 * Opens the library's SQLite index, brings its schema up to date and reads and writes the
 * key-value store, the installed artefacts and the reference books. Opening for writing comes
 * first; when the drive takes no writes, the constructor turns to a reading connection, or to a
 * private copy if the file lacks something the schema needs. The methods share the one connection
 * in db_, which the constructors set and migrate before any of them can run. Values from callers
 * reach SQL as bound parameters, not as part of the statement text.
 */
#include "core/storage/IndexDatabase.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "core/storage/LibraryTree.h"

namespace lh {

using Value = SQLiteDatabase::Value;

namespace {

// Every table, index and full-text table of the first schema, in this order. Columns added
// since are not here: the upgrade steps below add them, to new and old databases alike.
constexpr const char* creationScript = R"sql(
CREATE TABLE IF NOT EXISTS schema_version (
  version INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS installed_artefacts (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  path TEXT NOT NULL,
  file_name TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  installed_at REAL NOT NULL,
  manifest_version TEXT
);

CREATE TABLE IF NOT EXISTS zim_books (
  name TEXT PRIMARY KEY,
  artefact_id TEXT,
  file_name TEXT NOT NULL,
  title TEXT,
  description TEXT,
  language TEXT,
  article_count INTEGER,
  media_count INTEGER,
  size_bytes INTEGER,
  licence TEXT
);

CREATE TABLE IF NOT EXISTS video_sources (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  url TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL,
  title TEXT,
  uploader TEXT,
  added_at REAL NOT NULL,
  last_indexed_at REAL,
  item_count INTEGER NOT NULL DEFAULT 0,
  last_error TEXT
);

CREATE TABLE IF NOT EXISTS videos (
  id TEXT PRIMARY KEY,
  source_id INTEGER REFERENCES video_sources(id) ON DELETE SET NULL,
  title TEXT NOT NULL,
  channel TEXT,
  duration_seconds REAL,
  upload_date TEXT,
  description TEXT,
  webpage_url TEXT,
  thumbnail_url TEXT,
  indexed_at REAL,
  downloaded_at REAL,
  file_name TEXT,
  file_size INTEGER,
  thumbnail_file TEXT,
  subtitle_file TEXT,
  quality TEXT,
  status TEXT NOT NULL DEFAULT 'indexed'
);
CREATE INDEX IF NOT EXISTS idx_videos_source ON videos(source_id);
CREATE INDEX IF NOT EXISTS idx_videos_status ON videos(status);

CREATE VIRTUAL TABLE IF NOT EXISTS videos_fts USING fts5(
  video_id UNINDEXED, title, channel, description,
  tokenize = 'porter unicode61'
);

CREATE TABLE IF NOT EXISTS transcript_segments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  video_id TEXT NOT NULL REFERENCES videos(id) ON DELETE CASCADE,
  start_seconds REAL NOT NULL,
  end_seconds REAL,
  text TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_segments_video ON transcript_segments(video_id);

CREATE VIRTUAL TABLE IF NOT EXISTS transcript_fts USING fts5(
  segment_id UNINDEXED, video_id UNINDEXED, text,
  tokenize = 'porter unicode61'
);

CREATE TABLE IF NOT EXISTS pages (
  id TEXT PRIMARY KEY,
  url TEXT NOT NULL,
  title TEXT,
  file_name TEXT NOT NULL,
  captured_at REAL NOT NULL,
  size_bytes INTEGER,
  text_length INTEGER,
  excerpt TEXT,
  last_error TEXT
);

CREATE TABLE IF NOT EXISTS page_chunks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  page_id TEXT NOT NULL REFERENCES pages(id) ON DELETE CASCADE,
  ord INTEGER NOT NULL,
  text TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_chunks_page ON page_chunks(page_id);

CREATE VIRTUAL TABLE IF NOT EXISTS page_chunks_fts USING fts5(
  chunk_id UNINDEXED, page_id UNINDEXED, title, text,
  tokenize = 'porter unicode61'
);

CREATE TABLE IF NOT EXISTS documents (
  id TEXT PRIMARY KEY,
  file_name TEXT NOT NULL,
  title TEXT NOT NULL,
  publisher TEXT,
  source_url TEXT,
  licence TEXT,
  page_count INTEGER,
  size_bytes INTEGER,
  added_at REAL NOT NULL,
  summary TEXT
);

CREATE TABLE IF NOT EXISTS doc_chunks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  document_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  page INTEGER NOT NULL,
  ord INTEGER NOT NULL,
  text TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_doc_chunks_doc ON doc_chunks(document_id);

CREATE VIRTUAL TABLE IF NOT EXISTS doc_chunks_fts USING fts5(
  chunk_id UNINDEXED, document_id UNINDEXED, title, text,
  tokenize = 'porter unicode61'
);

CREATE TABLE IF NOT EXISTS conversations (
  id TEXT PRIMARY KEY,
  title TEXT,
  created_at REAL NOT NULL,
  updated_at REAL NOT NULL,
  model TEXT
);

CREATE TABLE IF NOT EXISTS messages (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at REAL NOT NULL,
  sources_json TEXT
);
CREATE INDEX IF NOT EXISTS idx_messages_conv ON messages(conversation_id, created_at);

CREATE TABLE IF NOT EXISTS playback_positions (
  video_id TEXT PRIMARY KEY,
  position_seconds REAL NOT NULL,
  updated_at REAL NOT NULL
);

CREATE TABLE IF NOT EXISTS kv (
  key TEXT PRIMARY KEY,
  value TEXT
);
)sql";

// What changed since the first schema, each step safe to repeat: on a database that already
// has the column, SQLite refuses the ALTER and nothing changes.
constexpr std::array<const char*, 12> upgradeSteps = {
    "ALTER TABLE messages ADD COLUMN used_library INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE messages ADD COLUMN leading_label INTEGER",
    "ALTER TABLE zim_books ADD COLUMN role TEXT",
    "ALTER TABLE zim_books ADD COLUMN tier TEXT",
    "ALTER TABLE zim_books ADD COLUMN updated_at TEXT",
    "ALTER TABLE zim_books ADD COLUMN external INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE documents ADD COLUMN kind TEXT NOT NULL DEFAULT 'pdf'",
    "ALTER TABLE documents ADD COLUMN subject TEXT",
    "ALTER TABLE documents ADD COLUMN sha256 TEXT",
    "ALTER TABLE pages ADD COLUMN subject TEXT",
    "ALTER TABLE videos ADD COLUMN subject TEXT",
    "CREATE INDEX IF NOT EXISTS idx_documents_sha ON documents(sha256)",
};

// An absent text becomes SQL NULL, which upsertZimBook reads as "keep what is stored". An empty
// text is a value of its own and replaces the stored one.
Value textOrNull(const std::optional<std::string>& text) {
  return text ? Value::text(*text) : Value::null();
}

// Enums are stored as the text rawValue gives, so changing that text for a value changes what
// existing rows mean.
template <class Enum>
Value rawValueOrNull(const std::optional<Enum>& value) {
  return value ? Value::text(std::string(rawValue(*value))) : Value::null();
}

// Runs on new and old databases alike. The creation script goes first because the steps alter its
// tables, and the steps keep their order because the last one indexes documents.sha256, a column
// an earlier step adds. A new column belongs in a new step: CREATE TABLE IF NOT EXISTS leaves an
// existing table as it is, so adding the column to the script would not reach old databases.
void migrateSchema(SQLiteDatabase& db) {
  db.execute(creationScript);
  for (const char* step : upgradeSteps) {
    // Each step has its own try, so a column that is already there does not keep the later steps
    // from running.
    try {
      db.execute(step);
    } catch (const SQLiteDatabase::SQLiteError&) {
      // Expected on every open after the first: the column is already there.
    }
  }
  // The stored number does not choose which steps run; each is simply tried. It is written as 1
  // however many steps there are.
  const Value stored = db.scalar("SELECT version FROM schema_version LIMIT 1");
  if (stored.asInteger()) {
    // Written on every open, even when the number stays the same, and outside the try above. A
    // database that takes no writes therefore makes the migration throw here at the latest, which
    // is what leads the constructor to its reading paths.
    db.execute("UPDATE schema_version SET version = ?", {Value::integer(1)});
  } else {
    db.execute("INSERT INTO schema_version(version) VALUES (?)", {Value::integer(1)});
  }
}

// Every table and index with each of its columns ("table videos subject"); an index or a
// table without columns stands alone ("index idx_documents_sha").
std::set<std::string> schemaOf(SQLiteDatabase& db) {
  // Only names are compared through these entries, not column types, defaults or constraints. The
  // LEFT JOIN keeps an index in the result although it has no columns of its own; its entry then
  // ends in a blank, which does no harm because both sides of the comparison are built here.
  std::set<std::string> entries;
  for (const auto& row :
       db.query("SELECT m.type AS type, m.name AS name, p.name AS column_name FROM sqlite_schema m "
                "LEFT JOIN pragma_table_info(m.name) p WHERE m.type IN ('table', 'index')")) {
    entries.insert(row.string("type").value_or("") + " " + row.string("name").value_or("") + " " +
                   row.string("column_name").value_or(""));
  }
  return entries;
}

// Whether `db` has every table, index and column that the migration makes.
bool isCurrent(SQLiteDatabase& db) {
  // The yardstick is a new database put through the same migration, so a new table or step counts
  // here without a second list to maintain. It is built once per process, on first use.
  static const std::set<std::string> current = [] {
    SQLiteDatabase fresh;
    migrateSchema(fresh);
    return schemaOf(fresh);
  }();
  const auto present = schemaOf(db);
  // std::includes needs both ranges sorted alike, which two std::set of the same type are. Extra
  // entries in `present` are accepted, so a database with more tables or columns than this schema
  // still counts as current.
  return std::includes(present.begin(), present.end(), current.begin(), current.end());
}

}  // namespace

// Failures of the opening and of the migration are handled alike. The error itself is asked first
// whether it is a refused write; failing that, the folder's mount is checked for being read-only.
// A LinkInLibrary error skips the mount check, so it is not mistaken for a read-only drive. Where
// no refusal is found, the first error goes on to the caller unchanged.
IndexDatabase::IndexDatabase(const std::filesystem::path& file) {
  std::optional<WriteRefusal> refusal;
  try {
    db_ = std::make_shared<SQLiteDatabase>(file.string());
    migrate();
    return;
  } catch (const std::exception& error) {
    refusal = writeRefusalOf(error);
    if (!refusal && !dynamic_cast<const LinkInLibrary*>(&error)) {
      refusal = readOnlyMount(file.parent_path());
    }
    if (!refusal) throw;
  }
  // The drive takes no writes: the library is read as it is, nothing of it written.
  db_.reset();
  // The earlier connection was let go first, since a failed migration leaves db_ holding an open
  // one on this same file.
  db_ = SQLiteDatabase::openForReading(file.string(), *refusal);
  // A file that cannot be written cannot be migrated, and statements here name columns that only
  // the upgrade steps add, such as zim_books.role. An older file is therefore opened as a private
  // copy, with migrateSchema passed along for it.
  if (!isCurrent(*db_)) {
    db_.reset();
    db_ = SQLiteDatabase::openPrivateCopy(file.string(), *refusal, migrateSchema);
  }
}

// No file is named and there is no reading fallback: a failed migration goes straight to the
// caller.
IndexDatabase::IndexDatabase() : db_(std::make_shared<SQLiteDatabase>()) { migrate(); }

void IndexDatabase::migrate() { migrateSchema(*db_); }

// ---- Key-value store

std::optional<std::string> IndexDatabase::string(const std::string& key) {
  const auto rows = db_->query("SELECT value FROM kv WHERE key = ?", {Value::text(key)});
  if (rows.empty()) return std::nullopt;
  return rows.front().string("value");
}

// Without a value the row is deleted rather than kept with NULL, so string() then finds no row.
// Deleting a key that is not there changes nothing.
void IndexDatabase::set(const std::optional<std::string>& value, const std::string& key) {
  if (!value) {
    db_->execute("DELETE FROM kv WHERE key = ?", {Value::text(key)});
    return;
  }
  // One statement serves new and existing keys; `excluded` is the row that the INSERT offered.
  db_->execute(
      "INSERT INTO kv(key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = "
      "excluded.value",
      {Value::text(key), Value::text(*value)});
}

// All or nothing: a stored ["a", 1] gives an empty set, not {"a"}. A missing key, text that is not
// JSON and a failed query also give an empty set, so callers cannot tell these cases apart.
std::set<std::string> IndexDatabase::stringSet(const std::string& key) {
  try {
    const auto text = string(key);
    if (!text) return {};
    const auto json = nlohmann::json::parse(*text);
    if (!json.is_array()) return {};
    std::set<std::string> values;
    for (const auto& element : json) {
      if (!element.is_string()) return {};
      values.insert(element.get<std::string>());
    }
    return values;
  } catch (const std::exception&) {
    return {};  // an unreadable set reads as empty rather than interrupting the user
  }
}

// The whole stored set is replaced, not added to. An empty set is stored as "[]" and the row
// stays.
void IndexDatabase::setStringSet(const std::set<std::string>& values, const std::string& key) {
  try {
    // A std::set is already in ascending byte order.
    std::string text = nlohmann::json(values).dump();
    // Slashes are written escaped ("\/"), as the library's other writers of this value do.
    // In an array of strings a slash can only stand inside a string.
    std::string escaped;
    escaped.reserve(text.size());
    // ["a/b"] is stored as ["a\/b"]. JSON reads "\/" as a plain slash, so stringSet gives back
    // "a/b".
    for (const char c : text) {
      if (c == '/') escaped += '\\';
      escaped += c;
    }
    set(escaped, key);
  } catch (const std::exception&) {
    // Dropped on purpose: losing a tick mark beats interrupting the user.
  }
}

// ---- Installed artefacts

std::vector<InstalledArtefact> IndexDatabase::installedArtefacts() {
  std::vector<InstalledArtefact> artefacts;
  // The id is the primary key, so ordering by kind and then id leaves no ties and the list keeps
  // the same order between calls.
  for (const auto& row : db_->query("SELECT * FROM installed_artefacts ORDER BY kind, id"))
    artefacts.push_back(InstalledArtefact::fromRow(row));
  return artefacts;
}

std::optional<InstalledArtefact> IndexDatabase::artefact(const std::string& id) {
  const auto rows = db_->query("SELECT * FROM installed_artefacts WHERE id = ?", {Value::text(id)});
  if (rows.empty()) return std::nullopt;
  return InstalledArtefact::fromRow(rows.front());
}

// Every column but the id is overwritten, so an absent manifestVersion clears the stored one.
// Callers must pass a complete record, unlike with upsertZimBook, which merges.
void IndexDatabase::upsertArtefact(const InstalledArtefact& artefact) {
  db_->execute(
      "INSERT INTO installed_artefacts(id, kind, path, file_name, size_bytes, sha256, "
      "installed_at, manifest_version) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, path = excluded.path, "
      "file_name = excluded.file_name, size_bytes = excluded.size_bytes, "
      "sha256 = excluded.sha256, installed_at = excluded.installed_at, "
      "manifest_version = excluded.manifest_version",
      {
          Value::text(artefact.id),
          Value::text(std::string(rawValue(artefact.kind))),
          Value::text(artefact.path),
          Value::text(artefact.fileName),
          Value::integer(artefact.sizeBytes),
          Value::text(artefact.sha256),
          Value::fromDate(artefact.installedAt),
          textOrNull(artefact.manifestVersion),
      });
}

// Removes the row alone; the artefact's file is not touched here, and an unknown id changes
// nothing.
void IndexDatabase::deleteArtefact(const std::string& id) {
  db_->execute("DELETE FROM installed_artefacts WHERE id = ?", {Value::text(id)});
}

// ---- Reference books

std::vector<ZimBook> IndexDatabase::zimBooks() {
  std::vector<ZimBook> books;
  // SQLite puts books without a title first and compares the rest byte by byte, so "Zebra" comes
  // before "apple".
  for (const auto& row : db_->query("SELECT * FROM zim_books ORDER BY title"))
    books.push_back(ZimBook::fromRow(row));
  return books;
}

// Merges into the row of the same name: a field left absent keeps its stored value, so a caller
// that knows only part of a book does not wipe the rest. With a stored title "A" and 100 articles,
// a book without a title but with 120 articles leaves "A" and 120. The file name is always
// replaced. `external` takes the larger of 0 and 1, so once set it stays set until the row is
// deleted. No call here can empty a field that has a value.
void IndexDatabase::upsertZimBook(const ZimBook& book) {
  db_->execute(
      "INSERT INTO zim_books(name, artefact_id, file_name, title, description, language, "
      "article_count, media_count, size_bytes, licence, role, tier, updated_at, external) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(name) DO UPDATE SET "
      "artefact_id=COALESCE(excluded.artefact_id, zim_books.artefact_id), "
      "file_name=excluded.file_name, "
      "title=COALESCE(excluded.title, zim_books.title), "
      "description=COALESCE(excluded.description, zim_books.description), "
      "language=COALESCE(excluded.language, zim_books.language), "
      "article_count=COALESCE(excluded.article_count, zim_books.article_count), "
      "media_count=COALESCE(excluded.media_count, zim_books.media_count), "
      "size_bytes=COALESCE(excluded.size_bytes, zim_books.size_bytes), "
      "licence=COALESCE(excluded.licence, zim_books.licence), "
      "role=COALESCE(excluded.role, zim_books.role), "
      "tier=COALESCE(excluded.tier, zim_books.tier), "
      "updated_at=COALESCE(excluded.updated_at, zim_books.updated_at), "
      "external=MAX(excluded.external, zim_books.external)",
      {
          Value::text(book.name),
          textOrNull(book.artefactId),
          Value::text(book.fileName),
          textOrNull(book.title),
          textOrNull(book.description),
          textOrNull(book.language),
          Value::fromInt64(book.articleCount),
          Value::fromInt64(book.mediaCount),
          Value::fromInt64(book.sizeBytes),
          textOrNull(book.licence),
          rawValueOrNull(book.role),
          rawValueOrNull(book.tier),
          textOrNull(book.updatedAt),
          Value::fromBool(book.isExternal),
      });
}

// Matches on the file name, not on the primary key `name`. The schema does not make file names
// unique, so every book recorded with this file goes.
void IndexDatabase::deleteZimBook(const std::string& fileName) {
  db_->execute("DELETE FROM zim_books WHERE file_name = ?", {Value::text(fileName)});
}

}  // namespace lh
