#pragma once
// The one gateway to SQLite: a single connection to one database file with its own serial
// queue. Every statement of every service runs through it.
//
// All operations may be called from any thread. Each runs on the connection's serial queue
// "com.larkspurhold.sqlite": a call from another thread waits for its turn, and a call made by
// code that already runs on this connection's queue (a transaction body, or a service routine
// that was itself dispatched onto it) runs inline. The connection is also opened in SQLite's
// serialized (full mutex) mode, with write-ahead journaling, a 5000 ms busy timeout and foreign
// keys enforced.
//
// Every call prepares, binds, steps and finalizes its own statement; nothing is cached between
// calls. Parameters bind by position, the first to placeholder 1; texts and blobs are copied by
// SQLite, so the parameter list may go as soon as the call returns. Errors are never logged
// here: callers decide whether to report, retry or ignore them. After any failure the
// statement has been finalized and the connection stays usable.
//
// A database file is never opened through a symbolic link: the file might be someone else's
// database that a link on a library drive leads to, which would then be given this app's tables
// and written into. A link at the file, or at its write-ahead log, shared memory or rollback
// journal beside it, is refused; links in the folders above the file are resolved first (a
// library may sit behind a link of the user's own), and SQLite opens the resolved path with
// SQLITE_OPEN_NOFOLLOW, so a link put in place after the check is refused too.
//
// A database on a drive that takes no writes (full, or read-only) can be opened for reading only
// (openForReading), without losing a committed row; such a connection knows why it takes no
// writes, and a write on it throws an SQLiteError that carries that refusal (WriteRefusal.h).
//
// There is no schema knowledge here: the index schema belongs to IndexDatabase.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/storage/Bytes.h"
#include "core/storage/Error.h"
#include "core/storage/Instant.h"
#include "core/storage/SerialQueue.h"
#include "core/storage/WriteRefusal.h"

struct sqlite3;

namespace lh {

class SQLiteDatabase {
 public:
  // A bound or read value. Compared by case and payload: reals as IEEE doubles (a NaN equals
  // nothing), texts as strings, blobs byte for byte.
  class Value {
   public:
    enum class Type { integer, real, text, blob, null };

    // The null value.
    Value() = default;

    static Value integer(std::int64_t value) { return Value(Storage(value)); }
    static Value real(double value) { return Value(Storage(value)); }
    // Bound as UTF-8 up to its first NUL character: anything after one is not stored.
    static Value text(std::string value) { return Value(Storage(std::move(value))); }
    // An empty byte string is a zero-length blob, not null.
    static Value blob(Bytes value) { return Value(Storage(std::move(value))); }
    static Value null() { return Value(); }

    // `integer`, or null when absent.
    static Value fromInt64(std::optional<std::int64_t> value);
    // `real`, or null when absent.
    static Value fromDouble(std::optional<double> value);
    // `integer` 1 for true, 0 for false.
    static Value fromBool(bool value);
    // `real` seconds since 1970-01-01 00:00 UTC, or null when absent.
    static Value fromDate(std::optional<Instant> value);

    Type type() const { return static_cast<Type>(storage_.index()); }
    bool isNull() const { return type() == Type::null; }

    // The payload when the value is of that case, otherwise nullptr.
    const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&storage_); }
    const double* asReal() const { return std::get_if<double>(&storage_); }
    const std::string* asText() const { return std::get_if<std::string>(&storage_); }
    const Bytes* asBlob() const { return std::get_if<Bytes>(&storage_); }

    friend bool operator==(const Value&, const Value&) = default;

   private:
    struct Null {
      friend bool operator==(Null, Null) = default;
    };
    // In the order of Type.
    using Storage = std::variant<std::int64_t, double, std::string, Bytes, Null>;

    explicit Value(Storage storage) : storage_(std::move(storage)) {}

    Storage storage_ = Null{};
  };

  // One result row: column name to value. When a result has two columns of the same name (a
  // join read with SELECT *), the later column's value is the one kept.
  //
  // The typed getters read a column leniently, so that rows with unexpected contents never fail
  // a mapping: a missing column, a blob or a null reads as absent (Row::value gives null
  // instead).
  class Row {
   public:
    Row() = default;
    // A row of these columns in this order; a later column of a name already given replaces
    // the earlier one's value in its place.
    explicit Row(std::vector<std::pair<std::string, Value>> columns);

    // The distinct column names in result order, and the value of each.
    const std::vector<std::string>& columnNames() const;
    const std::vector<Value>& values() const { return values_; }

    // The stored value as it is; a missing column gives null.
    Value value(std::string_view column) const;

    // An integer as its decimal text; a real as the shortest decimal text that reads back as
    // the same double, whole numbers keeping ".0" (1.5, 1.0); a text as it is.
    std::optional<std::string> string(std::string_view column) const;

    // An integer as it is; a real truncated toward zero (absent when not finite or beyond the
    // 64-bit range); a text only when it is an optional single sign and one or more ASCII
    // digits, nothing else, within the signed 64-bit range.
    std::optional<std::int64_t> int64(std::string_view column) const;

    // An integer or a real as a double; a text parsed under the C library's rules in the C
    // locale (decimal, exponent, hexadecimal forms, infinity, NaN), which must consume the whole
    // text and not begin with white space.
    std::optional<double> doubleValue(std::string_view column) const;

    // True exactly when int64() of the column is present and not zero.
    bool boolValue(std::string_view column) const;

    // The instant that many seconds after 1970-01-01 00:00 UTC, from an integer, a real, or a
    // text read as doubleValue() reads it; absent when that gives no finite number of seconds
    // that an instant can hold.
    std::optional<Instant> date(std::string_view column) const;

   private:
    friend class SQLiteDatabase;
    using Names = std::shared_ptr<const std::vector<std::string>>;

    Row(Names names, std::vector<Value> values)
        : names_(std::move(names)), values_(std::move(values)) {}
    const Value* find(std::string_view column) const;

    Names names_;  // shared by every row of one result
    std::vector<Value> values_;
  };

  // An open, prepare, step or bind failure, with the connection's message and, for prepare and
  // step, the SQL text that failed. what() is the description a user may read.
  class SQLiteError : public Error {
   public:
    enum class Kind { open, prepare, step, bind };

    // "Could not open database: " + message.
    static SQLiteError open(std::string message);
    // "SQL prepare failed: " + message + " — " + sql.
    static SQLiteError prepare(std::string message, std::string sql);
    // "SQL failed: " + message + " — " + sql.
    static SQLiteError step(std::string message, std::string sql);
    // "SQL bind failed: " + message.
    static SQLiteError bind(std::string message);

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // The SQL that failed; empty for open and bind.
    const std::string& sql() const { return sql_; }
    // The write this failure was refused, and why: the drive holding the database is full or
    // read-only (told by the result code, the system's error behind it, or the reason the
    // connection reads only). None for every other failure.
    std::optional<WriteRefusal> writeRefusal() const { return writeRefusal_; }

   private:
    friend class SQLiteDatabase;
    SQLiteError(Kind kind, std::string description, std::string message, std::string sql);

    Kind kind_;
    std::string message_;
    std::string sql_;
    std::optional<WriteRefusal> writeRefusal_;
  };

  using Parameters = std::vector<Value>;

  // The names SQLite gives the files it keeps beside a database: the database's name with
  // these appended.
  static constexpr std::array<std::string_view, 3> companionSuffixes{"-wal", "-shm", "-journal"};

  // Opens (creating when missing) the database file at `path`. Throws LinkInLibrary (a
  // FileError naming the link) when the file or one of its companions is a symbolic link, `open`
  // when SQLite cannot open or create it (a missing folder, no permission), or the `step`/`prepare`
  // error of the start-up pragmas (a file that is not a database, a lock held past the busy
  // timeout).
  explicit SQLiteDatabase(const std::string& path);
  // A private in-memory database (path ":memory:").
  SQLiteDatabase();
  // Closes the connection, and removes the private copy a connection for reading was opened on.
  ~SQLiteDatabase();
  SQLiteDatabase(const SQLiteDatabase&) = delete;
  SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

  // Opens the database file at `path` for reading only, for a drive that takes no writes
  // (`because`), in the first of these ways that reads it, safest first:
  // 1. in place, read-only, where SQLite can read the write-ahead log there (the log and its
  //    shared-memory file exist, or can be made);
  // 2. in place as immutable, when no log content is left (no log or rollback journal beside
  //    it, or empty ones): every committed row is then in the file itself;
  // 3. a private copy of the file and its log in a folder of its own in this computer's
  //    temporary folder, removed when the connection closes. Opening the file immutable while
  //    its log holds content would hide the rows committed to the log.
  // Links are refused as by the constructor. Writes throw an SQLiteError carrying `because`.
  // Throws as the constructor does, or the FileError of making the private copy.
  static std::shared_ptr<SQLiteDatabase> openForReading(const std::string& path,
                                                        WriteRefusal because);
  // Way 3 alone, with `prepare` run on the copy before it reads only: an older database brought
  // up to date there (the index's migration) reads like a current one.
  static std::shared_ptr<SQLiteDatabase> openPrivateCopy(
      const std::string& path, WriteRefusal because,
      const std::function<void(SQLiteDatabase&)>& prepare);

  const std::string& path() const { return path_; }
  // Why this connection takes no writes; none for one that does.
  std::optional<WriteRefusal> readOnlyBecause() const { return readOnlyBecause_; }

  // Runs one statement, stepped once (rows it would return are not read), and returns the
  // number of rows it changed. A text without parameters that holds a semicolon anywhere runs
  // as a script instead: every statement in order, stopping at the first that fails, those
  // before it staying applied. The script form is for the system's own literal SQL only:
  // values from outside always travel as parameters.
  std::int64_t execute(const std::string& sql, const Parameters& parameters = {});

  // Runs the first statement of `sql` and returns its rows in the order SQLite gave them.
  std::vector<Row> query(const std::string& sql, const Parameters& parameters = {});

  // The first value of the first row of query(); null when there is no row.
  Value scalar(const std::string& sql, const Parameters& parameters = {});

  // The row id of the most recent insert on this connection, 0 when there was none. Read it on
  // the queue right after the insert (inside the same transaction body): another thread's
  // insert may come in between otherwise.
  std::int64_t lastInsertRowID();

  // Runs `body` between "BEGIN IMMEDIATE" and "COMMIT", holding the queue for the whole body,
  // and returns its result. When the body or the commit throws, the transaction is rolled back
  // (an error of the rollback itself is dropped) and that error is rethrown; when "BEGIN
  // IMMEDIATE" fails, its error is thrown and the body never runs. Transactions do not nest: one
  // begun inside a body throws `step`. Bodies should do database work only.
  template <class Body>
  std::invoke_result_t<Body&> transaction(Body&& body) {
    return sync([&]() -> std::invoke_result_t<Body&> { return transactionOnQueue(body); });
  }

  // The bodies of the operations above, for code that already runs on this connection's queue.
  std::int64_t executeOnQueue(const std::string& sql, const Parameters& parameters = {});
  std::vector<Row> queryOnQueue(const std::string& sql, const Parameters& parameters = {});
  std::int64_t lastInsertRowIDOnQueue();
  template <class Body>
  std::invoke_result_t<Body&> transactionOnQueue(Body&& body) {
    executeOnQueue("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
        body();
        executeOnQueue("COMMIT");
      } else {
        auto result = body();
        executeOnQueue("COMMIT");
        return result;
      }
    } catch (...) {
      rollbackQuietly();
      throw;
    }
  }

  // True when the calling code runs on this connection's queue.
  bool isOnQueue() const { return queue_.isCurrent(); }

 private:
  struct Statement;

  struct Reading;

  SQLiteDatabase(const std::string& path, const Reading& reading);
  template <class Work>
  std::invoke_result_t<Work&> sync(Work&& work) {
    return queue_.sync(work);
  }
  void open();
  void openReading(const Reading& reading);
  void closeAfterFailure() noexcept;
  Statement prepare(const std::string& sql, const Parameters& parameters);
  void rollbackQuietly() noexcept;
  std::string errorMessage() const;
  // `error` with the connection's result code and the write refusal it means.
  SQLiteError withCause(SQLiteError error) const;

  const std::string path_;
  SerialQueue queue_{"com.larkspurhold.sqlite"};
  sqlite3* db_ = nullptr;
  std::optional<WriteRefusal> readOnlyBecause_;
  // The folder of the private copy this connection reads; empty for any other.
  std::filesystem::path privateFolder_;
};

}  // namespace lh
