#include "core/storage/SQLiteDatabase.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

#include "core/storage/Descriptor.h"
#include "core/storage/FileError.h"
#include "core/storage/LibraryTree.h"

namespace lh {

namespace fs = std::filesystem;

using Value = SQLiteDatabase::Value;
using Row = SQLiteDatabase::Row;
using SQLiteError = SQLiteDatabase::SQLiteError;

// ---------------------------------------------------------------------------------------------
// Value

Value Value::fromInt64(std::optional<std::int64_t> value) {
  return value ? integer(*value) : null();
}

Value Value::fromDouble(std::optional<double> value) { return value ? real(*value) : null(); }

Value Value::fromBool(bool value) { return integer(value ? 1 : 0); }

Value Value::fromDate(std::optional<Instant> value) {
  return value ? real(secondsSince1970(*value)) : null();
}

// ---------------------------------------------------------------------------------------------
// Row

namespace {

// The shortest decimal text that reads back as the same double; a whole number keeps ".0".
std::string shortestDecimal(double value) {
  std::string text = fmt::format("{}", value);
  const bool onlyDigits = std::all_of(text.begin(), text.end(),
                                      [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
  if (onlyDigits) text += ".0";
  return text;
}

std::optional<std::int64_t> truncatedToInt64(double value) {
  // 2^63 is exactly representable; every double below it in magnitude truncates into range.
  constexpr double limit = 9223372036854775808.0;
  if (!std::isfinite(value) || value >= limit || value < -limit) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// An optional single sign, then one or more ASCII digits and nothing else, in range.
std::optional<std::int64_t> parseStrictInt64(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // from_chars takes a minus sign but not a plus, so hand it the minus with the digits.
  const std::string_view number = text.front() == '-' ? text : digits;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

// strtod in the C locale, accepted only when it reads the whole text and the text does not
// begin with white space (which strtod would skip).
std::optional<double> parseCDouble(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  const double value = strtod_l(text.c_str(), &end, cLocale());
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

const std::vector<std::string> noNames;

}  // namespace

Row::Row(std::vector<std::pair<std::string, Value>> columns) {
  auto names = std::make_shared<std::vector<std::string>>();
  for (auto& [name, value] : columns) {
    const auto slot = std::find(names->begin(), names->end(), name);
    if (slot != names->end()) {
      values_[static_cast<size_t>(slot - names->begin())] = std::move(value);
    } else {
      names->push_back(name);
      values_.push_back(std::move(value));
    }
  }
  names_ = std::move(names);
}

const std::vector<std::string>& Row::columnNames() const { return names_ ? *names_ : noNames; }

const Value* Row::find(std::string_view column) const {
  if (!names_) return nullptr;
  const auto slot = std::find(names_->begin(), names_->end(), column);
  if (slot == names_->end()) return nullptr;
  return &values_[static_cast<size_t>(slot - names_->begin())];
}

Value Row::value(std::string_view column) const {
  const Value* found = find(column);
  return found ? *found : Value::null();
}

std::optional<std::string> Row::string(std::string_view column) const {
  const Value* found = find(column);
  if (!found) return std::nullopt;
  if (const auto* integer = found->asInteger()) return std::to_string(*integer);
  if (const auto* real = found->asReal()) return shortestDecimal(*real);
  if (const auto* text = found->asText()) return *text;
  return std::nullopt;
}

std::optional<std::int64_t> Row::int64(std::string_view column) const {
  const Value* found = find(column);
  if (!found) return std::nullopt;
  if (const auto* integer = found->asInteger()) return *integer;
  if (const auto* real = found->asReal()) return truncatedToInt64(*real);
  if (const auto* text = found->asText()) return parseStrictInt64(*text);
  return std::nullopt;
}

std::optional<double> Row::doubleValue(std::string_view column) const {
  const Value* found = find(column);
  if (!found) return std::nullopt;
  if (const auto* integer = found->asInteger()) return static_cast<double>(*integer);
  if (const auto* real = found->asReal()) return *real;
  if (const auto* text = found->asText()) return parseCDouble(*text);
  return std::nullopt;
}

bool Row::boolValue(std::string_view column) const {
  const auto number = int64(column);
  return number && *number != 0;
}

std::optional<Instant> Row::date(std::string_view column) const {
  const auto seconds = doubleValue(column);
  if (!seconds) return std::nullopt;
  return checkedInstantFromSeconds(*seconds);
}

// ---------------------------------------------------------------------------------------------
// SQLiteError

SQLiteError::SQLiteError(Kind kind, std::string description, std::string message, std::string sql)
    : Error(description), kind_(kind), message_(std::move(message)), sql_(std::move(sql)) {}

SQLiteError SQLiteError::open(std::string message) {
  return SQLiteError(Kind::open, "Could not open database: " + message, message, "");
}

SQLiteError SQLiteError::prepare(std::string message, std::string sql) {
  return SQLiteError(Kind::prepare, fmt::format("SQL prepare failed: {} \u2014 {}", message, sql),
                     message, sql);
}

SQLiteError SQLiteError::step(std::string message, std::string sql) {
  return SQLiteError(Kind::step, fmt::format("SQL failed: {} \u2014 {}", message, sql), message,
                     sql);
}

SQLiteError SQLiteError::bind(std::string message) {
  return SQLiteError(Kind::bind, "SQL bind failed: " + message, message, "");
}

// ---------------------------------------------------------------------------------------------
// SQLiteDatabase

struct SQLiteDatabase::Statement {
  explicit Statement(sqlite3_stmt* handle) : handle(handle) {}
  ~Statement() { sqlite3_finalize(handle); }
  Statement(Statement&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  sqlite3_stmt* handle;
};

// How a connection for reading is opened: what SQLite is given, with which flags, and, for a
// private copy, its folder and what runs on the copy before it reads only.
struct SQLiteDatabase::Reading {
  std::string target;  // a path, or a URI with SQLITE_OPEN_URI
  int flags = 0;
  WriteRefusal because = WriteRefusal::driveReadOnly;
  fs::path privateFolder;
  std::function<void(SQLiteDatabase&)> prepare;
};

SQLiteDatabase::SQLiteDatabase(const std::string& path) : path_(path) { open(); }

SQLiteDatabase::SQLiteDatabase() : SQLiteDatabase(":memory:") {}

SQLiteDatabase::SQLiteDatabase(const std::string& path, const Reading& reading)
    : path_(path), readOnlyBecause_(reading.because), privateFolder_(reading.privateFolder) {
  openReading(reading);
}

SQLiteDatabase::~SQLiteDatabase() {
  sqlite3_close_v2(db_);
  if (!privateFolder_.empty()) {
    std::error_code ignored;
    fs::remove_all(privateFolder_, ignored);
  }
}

namespace {

// The path SQLite is given: a file's folder with its links resolved, so that SQLITE_OPEN_NOFOLLOW
// (which refuses a link at any step of the path) refuses only a link at the file itself. A
// folder that cannot be resolved (a missing one) leaves the path as it is, for SQLite to report.
std::string withResolvedFolder(const std::string& path) {
  if (path.empty() || path == ":memory:") return path;
  std::error_code error;
  const fs::path file = fs::absolute(path, error);
  if (error) return path;
  const fs::path folder = fs::canonical(file.parent_path(), error);
  if (error) return path;
  return (folder / file.filename()).string();
}

// Throws LinkInLibrary when the database file or a file SQLite keeps beside it is a link.
void refuseLinks(const std::string& path) {
  if (path.empty() || path == ":memory:") return;
  std::vector<std::string> names{path};
  for (const auto suffix : SQLiteDatabase::companionSuffixes) {
    names.push_back(path + std::string(suffix));
  }
  for (const auto& name : names) {
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(name, error))) throw LinkInLibrary(name);
  }
}

// The write refusal a failure on `handle` means: a full drive by its result code or by the
// system's error behind it, a read-only drive by the system's error, by the reason the
// connection reads only, or by the drive holding `path` being mounted read-only.
std::optional<WriteRefusal> refusalOf(sqlite3* handle, std::optional<WriteRefusal> readOnlyBecause,
                                      const std::string& path) {
  const int primary = sqlite3_extended_errcode(handle) & 0xff;
  if (primary == SQLITE_READONLY && readOnlyBecause) return readOnlyBecause;
  if (primary == SQLITE_FULL) return WriteRefusal::driveFull;
  if (primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY)
    return std::nullopt;
  if (const auto refusal = writeRefusalOf(sqlite3_system_errno(handle))) return refusal;
  if (primary == SQLITE_IOERR || path.empty() || path == ":memory:") return std::nullopt;
  std::error_code error;
  const fs::path file = fs::absolute(path, error);
  if (error) return std::nullopt;
  if (const auto refusal = readOnlyMount(file)) return refusal;
  return readOnlyMount(file.parent_path());
}

// True when a write-ahead log or rollback journal beside `path` holds anything (or cannot be
// looked at): rows committed there are not in the file itself.
bool hasLogContent(const std::string& path) {
  for (const char* suffix : {"-wal", "-journal"}) {
    struct stat status {};
    if (::lstat((path + suffix).c_str(), &status) != 0) {
      if (errno == ENOENT) continue;
      return true;
    }
    if (status.st_size > 0) return true;
  }
  return false;
}

// "file:" and `path` with every byte that a URI path cannot hold as it is percent-encoded, and
// `query`.
std::string fileURI(const std::string& path, const std::string& query) {
  std::string uri = "file:";
  for (const unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += fmt::format("%{:02X}", c);
    }
  }
  return uri + "?" + query;
}

// Copies the regular file `from` (never through a link) to `to`, which must not exist.
void copyRegularFile(const fs::path& from, const fs::path& to) {
  Descriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!source) throw FileError("read", from, errno);
  struct stat status {};
  if (::fstat(source.get(), &status) != 0) throw FileError("read", from, errno);
  if (!S_ISREG(status.st_mode)) throw FileError("read", from, EINVAL);
  Descriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!target) throw FileError("create", to, errno);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileError("read", from, errno);
    if (got == 0) return;
    for (ssize_t written = 0; written < got;) {
      const ssize_t put =
          ::write(target.get(), buffer.data() + written, static_cast<std::size_t>(got - written));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) throw FileError("write", to, errno);
      written += put;
    }
  }
}

// A new folder of this process's own in this computer's temporary folder.
fs::path makePrivateFolder() {
  std::string pattern = (fs::temp_directory_path() / "larkspurhold-index-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw FileError("create the folder", pattern, errno);
  return pattern;
}

}  // namespace

void SQLiteDatabase::open() {
  const std::string resolved = withResolvedFolder(path_);
  refuseLinks(resolved);
  sqlite3* handle = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(resolved.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
    std::string message = handle ? sqlite3_errmsg(handle) : "unknown";
    auto error = SQLiteError::open(std::move(message));
    if (handle) error.writeRefusal_ = refusalOf(handle, std::nullopt, path_);
    sqlite3_close(handle);
    throw error;
  }
  db_ = handle;
  sqlite3_busy_timeout(db_, 5000);
  try {
    execute("PRAGMA journal_mode=WAL");
    execute("PRAGMA foreign_keys=ON");
  } catch (...) {
    closeAfterFailure();
    throw;
  }
}

void SQLiteDatabase::openReading(const Reading& reading) {
  if (!reading.privateFolder.empty()) {
    try {
      // The copy is made current, and its log folded in, before it is read like the others:
      // read-only, so that a write to it, which would be lost unseen with it, is refused.
      SQLiteDatabase writable(reading.target);
      if (reading.prepare) reading.prepare(writable);
    } catch (...) {
      closeAfterFailure();
      throw;
    }
  }
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(reading.target.c_str(), &handle, reading.flags, nullptr) != SQLITE_OK) {
    auto error = SQLiteError::open(handle ? sqlite3_errmsg(handle) : "unknown");
    sqlite3_close(handle);
    closeAfterFailure();
    throw error;
  }
  db_ = handle;
  sqlite3_busy_timeout(db_, 5000);
  try {
    // SQLite reads the file, and its log, only at the first statement: this one proves it can.
    query("SELECT count(*) FROM sqlite_schema");
  } catch (...) {
    closeAfterFailure();
    throw;
  }
}

void SQLiteDatabase::closeAfterFailure() noexcept {
  // The destructor does not run for a constructor that throws.
  sqlite3_close_v2(db_);
  db_ = nullptr;
  if (!privateFolder_.empty()) {
    std::error_code ignored;
    fs::remove_all(privateFolder_, ignored);
  }
}

std::shared_ptr<SQLiteDatabase> SQLiteDatabase::openForReading(const std::string& path,
                                                               WriteRefusal because) {
  const std::string resolved = withResolvedFolder(path);
  refuseLinks(resolved);
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
  try {
    return std::shared_ptr<SQLiteDatabase>(new SQLiteDatabase(path, Reading{.target = resolved,
                                                                            .flags = flags,
                                                                            .because = because,
                                                                            .privateFolder = {},
                                                                            .prepare = {}}));
  } catch (const SQLiteError&) {
    // The log cannot be read in place: its shared-memory file cannot be made on this drive.
  }
  if (!hasLogContent(resolved)) {
    return std::shared_ptr<SQLiteDatabase>(
        new SQLiteDatabase(path, Reading{.target = fileURI(resolved, "immutable=1"),
                                         .flags = flags | SQLITE_OPEN_URI,
                                         .because = because,
                                         .privateFolder = {},
                                         .prepare = {}}));
  }
  return openPrivateCopy(path, because, {});
}

std::shared_ptr<SQLiteDatabase> SQLiteDatabase::openPrivateCopy(
    const std::string& path, WriteRefusal because,
    const std::function<void(SQLiteDatabase&)>& prepare) {
  const std::string resolved = withResolvedFolder(path);
  refuseLinks(resolved);
  const fs::path folder = makePrivateFolder();
  try {
    const fs::path copy = folder / fs::path(resolved).filename();
    copyRegularFile(resolved, copy);
    // The shared-memory file is not copied: SQLite rebuilds it from the log.
    for (const char* suffix : {"-wal", "-journal"}) {
      struct stat status {};
      if (::lstat((resolved + suffix).c_str(), &status) == 0) {
        copyRegularFile(resolved + suffix, copy.string() + suffix);
      }
    }
    return std::shared_ptr<SQLiteDatabase>(new SQLiteDatabase(
        path, Reading{.target = copy.string(),
                      .flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                      .because = because,
                      .privateFolder = folder,
                      .prepare = prepare}));
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    throw;
  }
}

SQLiteError SQLiteDatabase::withCause(SQLiteError error) const {
  if (!db_) return error;
  error.writeRefusal_ = refusalOf(db_, readOnlyBecause_, path_);
  return error;
}

std::string SQLiteDatabase::errorMessage() const { return db_ ? sqlite3_errmsg(db_) : "closed"; }

SQLiteDatabase::Statement SQLiteDatabase::prepare(const std::string& sql,
                                                  const Parameters& parameters) {
  if (!db_) throw SQLiteError::prepare("closed", sql);
  sqlite3_stmt* handle = nullptr;
  const int result = sqlite3_prepare_v2(db_, sql.c_str(), -1, &handle, nullptr);
  Statement statement(handle);
  if (result != SQLITE_OK) throw withCause(SQLiteError::prepare(errorMessage(), sql));
  // Empty text, or only blanks and comments: SQLite reports success with nothing to run.
  if (!handle) throw SQLiteError::prepare("no SQL statement to run", sql);

  int position = 1;
  for (const Value& parameter : parameters) {
    int bound = SQLITE_OK;
    if (const auto* integer = parameter.asInteger()) {
      bound = sqlite3_bind_int64(handle, position, *integer);
    } else if (const auto* real = parameter.asReal()) {
      bound = sqlite3_bind_double(handle, position, *real);
    } else if (const auto* text = parameter.asText()) {
      bound = sqlite3_bind_text(handle, position, text->c_str(), -1, SQLITE_TRANSIENT);
    } else if (const auto* blob = parameter.asBlob()) {
      // A null pointer would bind NULL; an empty blob must stay a zero-length blob.
      const void* data = blob->empty() ? static_cast<const void*>("") : blob->data();
      bound = sqlite3_bind_blob64(handle, position, data, blob->size(), SQLITE_TRANSIENT);
    } else {
      bound = sqlite3_bind_null(handle, position);
    }
    if (bound != SQLITE_OK) throw withCause(SQLiteError::bind(errorMessage()));
    ++position;
  }
  return statement;
}

namespace {

Value columnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return Value::integer(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return Value::real(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      if (!text) return Value::null();  // SQLite could not deliver the text (out of memory)
      return Value::text(
          std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column))));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      const auto size = static_cast<size_t>(sqlite3_column_bytes(statement, column));
      return Value::blob(data ? Bytes(data, data + size) : Bytes());
    }
    default:
      return Value::null();
  }
}

}  // namespace

std::int64_t SQLiteDatabase::executeOnQueue(const std::string& sql, const Parameters& parameters) {
  if (parameters.empty() && sql.find(';') != std::string::npos) {
    if (!db_) throw SQLiteError::step("closed", sql);
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw withCause(SQLiteError::step(errorMessage(), sql));
    return sqlite3_changes64(db_);
  }
  const Statement statement = prepare(sql, parameters);
  const int result = sqlite3_step(statement.handle);
  if (result != SQLITE_ROW && result != SQLITE_DONE)
    throw withCause(SQLiteError::step(errorMessage(), sql));
  return sqlite3_changes64(db_);
}

std::vector<Row> SQLiteDatabase::queryOnQueue(const std::string& sql,
                                              const Parameters& parameters) {
  const Statement statement = prepare(sql, parameters);
  const int columnCount = sqlite3_column_count(statement.handle);

  // Each column's place in the row: a later column of a name already seen takes its place.
  auto names = std::make_shared<std::vector<std::string>>();
  std::vector<size_t> slots;
  for (int column = 0; column < columnCount; ++column) {
    const char* name = sqlite3_column_name(statement.handle, column);
    const std::string text = name ? name : "";
    const auto found = std::find(names->begin(), names->end(), text);
    slots.push_back(static_cast<size_t>(found - names->begin()));
    if (found == names->end()) names->push_back(text);
  }
  const Row::Names sharedNames = std::move(names);

  std::vector<Row> rows;
  for (;;) {
    const int result = sqlite3_step(statement.handle);
    if (result == SQLITE_DONE) return rows;
    if (result != SQLITE_ROW) throw withCause(SQLiteError::step(errorMessage(), sql));
    std::vector<Value> values(sharedNames->size());
    for (int column = 0; column < columnCount; ++column)
      values[slots[static_cast<size_t>(column)]] = columnValue(statement.handle, column);
    rows.push_back(Row(sharedNames, std::move(values)));
  }
}

std::int64_t SQLiteDatabase::lastInsertRowIDOnQueue() {
  return db_ ? sqlite3_last_insert_rowid(db_) : 0;
}

void SQLiteDatabase::rollbackQuietly() noexcept {
  try {
    executeOnQueue("ROLLBACK");
  } catch (...) {
    // The error that ended the transaction is the one worth reporting, and SQLite may already
    // have rolled back on its own (some failures end the transaction).
  }
}

std::int64_t SQLiteDatabase::execute(const std::string& sql, const Parameters& parameters) {
  return sync([&] { return executeOnQueue(sql, parameters); });
}

std::vector<Row> SQLiteDatabase::query(const std::string& sql, const Parameters& parameters) {
  return sync([&] { return queryOnQueue(sql, parameters); });
}

Value SQLiteDatabase::scalar(const std::string& sql, const Parameters& parameters) {
  const auto rows = query(sql, parameters);
  if (rows.empty() || rows.front().values().empty()) return Value::null();
  return rows.front().values().front();
}

std::int64_t SQLiteDatabase::lastInsertRowID() {
  return sync([&] { return lastInsertRowIDOnQueue(); });
}

}  // namespace lh
