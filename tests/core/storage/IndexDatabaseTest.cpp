/*
 * Pins what opening an index does to the file behind it: a new file gets the whole schema, an
 * older one gains the later columns and index, a current one stays as it is, and a damaged,
 * unreachable or linked one is refused. The tests read the schema back from SQLite's own catalogue
 * and compare it with the two expected lists below. Tests that reopen a file put each earlier
 * instance in its own block, so that it is closed before the next one opens. The cascade and
 * full-text tests open an index without a path.
 */
#include "core/storage/IndexDatabase.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/storage/LibraryTree.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using Value = SQLiteDatabase::Value;
using SQLiteError = SQLiteDatabase::SQLiteError;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Every table's columns in order, the added ones last, as the other subsystems rely on them.
const std::map<std::string, std::string> expectedColumns = {
    {"schema_version", "version"},
    {"installed_artefacts",
     "id,kind,path,file_name,size_bytes,sha256,installed_at,manifest_version"},
    {"zim_books",
     "name,artefact_id,file_name,title,description,language,article_count,media_count,size_bytes,"
     "licence,role,tier,updated_at,external"},
    {"video_sources", "id,url,kind,title,uploader,added_at,last_indexed_at,item_count,last_error"},
    {"videos",
     "id,source_id,title,channel,duration_seconds,upload_date,description,webpage_url,"
     "thumbnail_url,indexed_at,downloaded_at,file_name,file_size,thumbnail_file,subtitle_file,"
     "quality,status,subject"},
    {"videos_fts", "video_id,title,channel,description"},
    {"transcript_segments", "id,video_id,start_seconds,end_seconds,text"},
    {"transcript_fts", "segment_id,video_id,text"},
    {"pages",
     "id,url,title,file_name,captured_at,size_bytes,text_length,excerpt,last_error,subject"},
    {"page_chunks", "id,page_id,ord,text"},
    {"page_chunks_fts", "chunk_id,page_id,title,text"},
    {"documents",
     "id,file_name,title,publisher,source_url,licence,page_count,size_bytes,added_at,summary,"
     "kind,subject,sha256"},
    {"doc_chunks", "id,document_id,page,ord,text"},
    {"doc_chunks_fts", "chunk_id,document_id,title,text"},
    {"conversations", "id,title,created_at,updated_at,model"},
    {"messages",
     "id,conversation_id,role,content,created_at,sources_json,used_library,leading_label"},
    {"playback_positions", "video_id,position_seconds,updated_at"},
    {"kv", "key,value"},
};

// In creation order, because the test compares this list with sqlite_master sorted by rowid. A new
// index belongs at the position where the schema creates it.
const std::vector<std::string> expectedIndexes = {
    "idx_videos_source",  "idx_videos_status", "idx_segments_video", "idx_chunks_page",
    "idx_doc_chunks_doc", "idx_messages_conv", "idx_documents_sha",
};

std::string columnsOf(SQLiteDatabase& db, const std::string& table) {
  std::string names;
  for (const auto& row : db.query("SELECT name FROM pragma_table_info(?)", {Value::text(table)}))
    names += (names.empty() ? "" : ",") + row.string("name").value_or("?");
  return names;
}

// The whole schema as SQLite keeps it, and every row of the index's own small tables: what
// "nothing changed" is measured against.
std::string snapshot(SQLiteDatabase& db) {
  // Rows of kv are not included, so a test may store a key between two snapshots and still expect
  // them to be equal.
  std::string text;
  // Indexes that SQLite creates by itself have a null sql column, which becomes an empty string
  // here.
  for (const auto& row : db.query("SELECT type, name, sql FROM sqlite_master ORDER BY rowid"))
    text += row.string("type").value_or("") + " " + row.string("name").value_or("") + " " +
            row.string("sql").value_or("") + "\n";
  // Each version row adds its own piece of text, so a second row written by a later opening would
  // show up as a difference.
  for (const auto& row : db.query("SELECT rowid, version FROM schema_version"))
    text +=
        "version " + row.string("rowid").value_or("") + "=" + row.string("version").value_or("");
  return text;
}

TEST(IndexDatabase, ANewFileGetsTheWholeSchemaAndVersionOne) {
  TempDir dir;
  const IndexDatabase index(dir / "library.sqlite");
  SQLiteDatabase& db = *index.db();

  std::vector<std::string> tables;
  // FTS5 keeps its data in shadow tables whose stored SQL quotes the name, as in CREATE TABLE
  // 'videos_fts_data'. The first NOT LIKE drops those, while the full-text tables themselves begin
  // with CREATE VIRTUAL TABLE and stay. The second drops SQLite's internal tables.
  for (const auto& row : db.query(
           "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE TABLE "
           "''%' AND name NOT LIKE 'sqlite_%' ORDER BY rowid"))
    tables.push_back(row.string("name").value_or(""));
  EXPECT_EQ(tables,
            (std::vector<std::string>{
                "schema_version", "installed_artefacts", "zim_books", "video_sources", "videos",
                "videos_fts", "transcript_segments", "transcript_fts", "pages", "page_chunks",
                "page_chunks_fts", "documents", "doc_chunks", "doc_chunks_fts", "conversations",
                "messages", "playback_positions", "kv"}));
  // The map is sorted by table name, so this loop checks columns only; the order of the tables is
  // covered by the list above.
  for (const auto& [table, columns] : expectedColumns)
    EXPECT_EQ(columnsOf(db, table), columns) << table;

  std::vector<std::string> indexes;
  // The name pattern leaves out the automatic indexes behind primary keys and unique columns,
  // which SQLite names sqlite_autoindex_.
  for (const auto& row : db.query(
           "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY "
           "rowid"))
    indexes.push_back(row.string("name").value_or(""));
  EXPECT_EQ(indexes, expectedIndexes);

  // The count is checked as well as the value, because a single value read from the table would
  // not reveal a second row.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM schema_version"), Value::integer(1));
  EXPECT_EQ(db.scalar("SELECT version FROM schema_version"), Value::integer(1));
}

// Each full-text table is tested separately since the tokenizer is chosen per table: one created
// without stemming or diacritic folding would fail for its own name only.
TEST(IndexDatabase, FullTextTablesStemAndFoldDiacritics) {
  const IndexDatabase index;
  SQLiteDatabase& db = *index.db();
  const struct {
    const char* table;
    const char* column;
  } tables[] = {
      {"videos_fts", "title"},
      {"transcript_fts", "text"},
      {"page_chunks_fts", "text"},
      {"doc_chunks_fts", "text"},
  };
  for (const auto& t : tables) {
    const std::string table = t.table;
    // The rowid is set by hand so that the result can be checked by number: row 1 must match, row
    // 2 must not.
    db.execute("INSERT INTO " + table + "(rowid, " + t.column + ") VALUES (?, ?)",
               {Value::integer(1), Value::text("Running water at the Café")});
    db.execute("INSERT INTO " + table + "(rowid, " + t.column + ") VALUES (?, ?)",
               {Value::integer(2), Value::text("Unrelated words")});
    // "runs" finds "Running" only through stemming, and "cafe" finds "Café" only through folding.
    // The third query has the shape FTSQuery::match produces, quoted words with a star on the
    // last, and needs both words to match.
    for (const char* query : {"runs", "cafe", "\"water\" \"caf\"*"}) {
      const auto rows = db.query("SELECT rowid FROM " + table + " WHERE " + table +
                                     " MATCH ? ORDER BY bm25(" + table + ")",
                                 {Value::text(query)});
      // Stops the test when the count is wrong, because the next line reads rows[0].
      ASSERT_EQ(rows.size(), 1u) << table << " " << query;
      EXPECT_EQ(rows[0].int64("rowid"), 1) << table << " " << query;
    }
  }
}

// Three openings of one file: the first creates the schema, the second adds a row, the third must
// find the schema unchanged and the row still there.
TEST(IndexDatabase, OpeningAgainChangesNothing) {
  TempDir dir;
  std::string first;
  {
    const IndexDatabase index(dir / "library.sqlite");
    first = snapshot(*index.db());
  }
  {
    const IndexDatabase again(dir / "library.sqlite");
    again.db()->execute("INSERT INTO kv(key, value) VALUES ('k', 'v')");
  }
  const IndexDatabase third(dir / "library.sqlite");
  // The kv row added in between does not disturb this comparison, since the snapshot covers the
  // schema and the version rows only.
  EXPECT_EQ(snapshot(*third.db()), first);
  EXPECT_EQ(third.db()->scalar("SELECT value FROM kv"), Value::text("v"));
}

TEST(IndexDatabase, AnOlderDatabaseGainsTheAddedColumnsAndIndex) {
  TempDir dir;
  const fs::path file = dir / "library.sqlite";
  {
    // Opened as a plain SQLiteDatabase, so that the script alone decides the schema and
    // IndexDatabase meets it for the first time below.
    SQLiteDatabase old(file.string());
    old.execute(readFile(test::fixturesDir() / "index" / "first-schema.sql"));
    // Guards the test's premise: if the fixture already had the added column, the checks below
    // would pass without any migration.
    ASSERT_EQ(columnsOf(old, "zim_books").find("external"), std::string::npos);
  }
  IndexDatabase index(file);
  SQLiteDatabase& db = *index.db();
  // The same map serves new and migrated files, so both must end with the same column order. ALTER
  // TABLE can only append a column, which is why a column added later has to stand last in the map
  // too.
  for (const auto& [table, columns] : expectedColumns)
    EXPECT_EQ(columnsOf(db, table), columns) << table;
  EXPECT_EQ(db.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'idx_documents_sha'"),
            Value::integer(1));
  // Migrating must leave a single version row, not add one beside the row already there.
  EXPECT_EQ(db.query("SELECT version FROM schema_version").size(), 1u);

  // Existing rows read the added columns' defaults.
  const struct {
    const char* sql;
    Value expected;
  } defaults[] = {
      {"SELECT used_library FROM messages", Value::integer(1)},
      {"SELECT leading_label FROM messages", Value::null()},
      {"SELECT external FROM zim_books", Value::integer(0)},
      {"SELECT role FROM zim_books", Value::null()},
      {"SELECT kind FROM documents", Value::text("pdf")},
      {"SELECT sha256 FROM documents", Value::null()},
      {"SELECT subject FROM pages", Value::null()},
      {"SELECT subject FROM videos", Value::null()},
  };
  // These are values of rows written before the columns existed. Some defaults are real values,
  // such as 1 for used_library and "pdf" for kind, the others null.
  for (const auto& d : defaults) EXPECT_EQ(db.scalar(d.sql), d.expected) << d.sql;
  EXPECT_EQ(index.zimBooks().at(0).title, "Wikipedia");
}

// The file is opened three times: the row is deleted after the first opening, the second has to
// put it back, and the third must not add another. A size of 1 rules out both a missing and a
// doubled row.
TEST(IndexDatabase, AMissingVersionRowIsWrittenOnce) {
  TempDir dir;
  const fs::path file = dir / "library.sqlite";
  {
    const IndexDatabase index(file);
    index.db()->execute("DELETE FROM schema_version");
  }
  { const IndexDatabase index(file); }
  const IndexDatabase index(file);
  EXPECT_EQ(index.db()->query("SELECT version FROM schema_version").size(), 1u);
  EXPECT_EQ(index.db()->scalar("SELECT version FROM schema_version"), Value::integer(1));
}

// SQLite enforces foreign keys per connection and by default not at all, so these checks also show
// that IndexDatabase turns enforcement on for its connection.
TEST(IndexDatabase, DeletionsCascadeAsTheSchemaSays) {
  const IndexDatabase index;
  SQLiteDatabase& db = *index.db();
  // Parents are inserted before their children, since with enforcement on a child that names a
  // missing parent is rejected.
  db.execute(
      "INSERT INTO conversations(id, created_at, updated_at) VALUES ('c', 0, 0);"
      "INSERT INTO messages(id, conversation_id, role, content, created_at) "
      "VALUES ('m', 'c', 'user', 'hi', 0);"
      "INSERT INTO video_sources(id, url, kind, added_at) VALUES (7, 'https://v/c', 'channel', 0);"
      "INSERT INTO videos(id, source_id, title) VALUES ('v', 7, 'Knots');"
      "INSERT INTO transcript_segments(video_id, start_seconds, text) VALUES ('v', 0, 'tie');"
      "INSERT INTO playback_positions(video_id, position_seconds, updated_at) VALUES ('v', 5, 0);"
      "INSERT INTO documents(id, file_name, title, added_at) VALUES ('d', 'd.pdf', 'D', 0);"
      "INSERT INTO doc_chunks(document_id, page, ord, text) VALUES ('d', 1, 0, 'x');"
      "INSERT INTO pages(id, url, file_name, captured_at) VALUES ('p', 'https://p', 'p.html', 0);"
      "INSERT INTO page_chunks(page_id, ord, text) VALUES ('p', 0, 'x');");

  db.execute("DELETE FROM conversations");
  // Must come before the videos are deleted: the point is that video 'v' outlives its source 7,
  // with source_id set to null instead of being removed with it.
  db.execute("DELETE FROM video_sources");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM messages"), Value::integer(0));
  EXPECT_EQ(db.scalar("SELECT source_id FROM videos WHERE id = 'v'"), Value::null());

  db.execute("DELETE FROM videos");
  db.execute("DELETE FROM documents");
  db.execute("DELETE FROM pages");
  // These rows were never deleted directly; they go only because the video, document or page that
  // owned them went.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM transcript_segments"), Value::integer(0));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM doc_chunks"), Value::integer(0));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM page_chunks"), Value::integer(0));
  // Positions are not tied to their videos.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM playback_positions"), Value::integer(1));
}

TEST(IndexDatabase, AFileThatIsNotADatabaseIsLeftExactlyAsItWas) {
  TempDir dir;
  std::string randomBytes(8192, '\0');
  // A fixed seed, so the "random" case has the same bytes on every run. The cast below keeps the
  // low eight bits of each number.
  std::mt19937 random(42);
  for (char& c : randomBytes) c = static_cast<char>(random());
  std::string damagedIndex;
  {
    const IndexDatabase index(dir / "whole.sqlite");
    // Folds the write-ahead log into the main file and empties it, so that the bytes read below
    // hold the whole schema.
    index.db()->execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  damagedIndex = readFile(dir / "whole.sqlite");
  // Starts at byte 100, just past SQLite's file header, and replaces 4000 bytes with as many
  // others. Header and length stay intact, so the file still looks like a database until its
  // schema is read.
  damagedIndex.replace(100, 4000, std::string(4000, '\x5a'));  // the schema page overwritten

  // The header case passes the length 16 so that the NUL ending SQLite's signature is kept;
  // without it the literal would stop after the 3.
  const struct {
    const char* name;
    std::string contents;
  } cases[] = {
      {"text", "These are my notes, not a database.\n"},
      {"random", randomBytes},
      {"zeros", std::string(100, '\0')},
      {"header then garbage", std::string("SQLite format 3\0", 16) + std::string(200, 'g')},
      {"damaged index", damagedIndex},
  };
  for (const auto& c : cases) {
    const TempDir library;
    const fs::path file = library / "library.sqlite";
    writeFile(file, c.contents);
    // The variable needs its name: IndexDatabase(file) alone as a statement would declare a
    // default-constructed index called file and never open the path.
    EXPECT_THROW(IndexDatabase index(file), SQLiteError) << c.name;
    // Compared byte for byte after the exception, so a file that was recreated, truncated or given
    // a new header would fail.
    EXPECT_EQ(readFile(file), c.contents) << c.name;
  }
}

TEST(IndexDatabase, AMissingFolderGivesAnOpenError) {
  TempDir dir;
  try {
    IndexDatabase index(dir / "index" / "library.sqlite");
    FAIL() << "opened a database in a missing folder";
  } catch (const SQLiteError& error) {
    // The kind tells a path that cannot be opened from a file that opens but is damaged.
    EXPECT_EQ(error.kind(), SQLiteError::Kind::open);
  }
  // The missing folder must not be created on the way to the error.
  EXPECT_FALSE(fs::exists(dir / "index"));
}

// A library drive's index may be a link to another SQLite database of the user's, or the files
// SQLite keeps beside the index may be links: opening would add this app's tables to that
// database, or write its journal into the user's file. Every such link is refused before
// anything is opened, and nothing of the user's changes; an index below a folder reached through
// a link of the user's own (where their library lives) still opens.
TEST(IndexDatabase, NeverOpensAnIndexThroughALinkAtItOrBesideIt) {
  // The empty suffix makes the index itself the link; the other three are the names SQLite gives
  // to its log, shared-memory and rollback journal files. Each is tried with a relative and an
  // absolute target, eight cases in all.
  for (const std::string suffix : {"", "-wal", "-shm", "-journal"}) {
    for (const bool absolute : {false, true}) {
      SCOPED_TRACE("library.sqlite" + suffix + (absolute ? " absolute" : " relative"));
      TempDir dir;
      const fs::path accounts = dir / "home" / "accounts.sqlite";
      fs::create_directories(accounts.parent_path());
      {
        SQLiteDatabase own(accounts.string());
        own.execute("CREATE TABLE accounts(name TEXT, balance INTEGER)");
        own.execute("INSERT INTO accounts VALUES ('savings', 1200)");
      }
      fs::create_directories(dir / "library" / "index");
      const fs::path index = dir / "library" / "index" / "library.sqlite";
      // A relative target is resolved from the folder that holds the link, hence two steps up from
      // library/index to reach home.
      fs::create_symlink(absolute ? accounts : fs::path("../../home/accounts.sqlite"),
                         index.string() + suffix);
      // Taken after the user's database is closed, so that SQLite's own closing work cannot count
      // as a change.
      const auto before = test::treeDigest(dir / "home");
      try {
        IndexDatabase opened(index);
        ADD_FAILURE() << "opened through the link";
      } catch (const LinkInLibrary& refusal) {
        // The exception has to name the link itself, for instance library.sqlite-wal, and neither
        // the index nor the link's target.
        EXPECT_EQ(refusal.link().filename(), "library.sqlite" + suffix);
      }
      EXPECT_EQ(test::treeDigest(dir / "home"), before);
      // symlink_status looks at the link without following it. With the empty suffix the link must
      // still be there; with the others no index file may have been created before the refusal.
      EXPECT_EQ(fs::exists(fs::symlink_status(index)), suffix.empty());
    }
  }

  TempDir dir;
  fs::create_directories(dir / "drive" / "library" / "index");
  fs::create_symlink(dir / "drive" / "library", dir / "library");
  // The temporary index is destroyed at the end of the statement, which closes the file before the
  // next line opens it by its real path. Reading "v" there proves that the write landed in the
  // folder on the drive.
  IndexDatabase(dir / "library" / "index" / "library.sqlite").set("v", "k");
  EXPECT_EQ(IndexDatabase(dir / "drive" / "library" / "index" / "library.sqlite").string("k"), "v");
}

}  // namespace
}  // namespace lh
