/*
 * Pins down how SQLiteDatabase binds and converts values, reports errors, runs transactions and
 * serves threads. Values go into statements as parameters and come back whole through scalar or by
 * column through Row, whose typed readers give nullopt, or false for boolValue, when they cannot
 * convert. errorOf turns an expected SQLiteError into a value, so that its kind, message and
 * statement can be checked. The transaction tests rely on a queue for each connection: a body
 * holds it, and calls on the same connection inside the body run inline.
 */
#include "core/storage/SQLiteDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <ostream>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace lh {

using Value = SQLiteDatabase::Value;
using Row = SQLiteDatabase::Row;
using SQLiteError = SQLiteDatabase::SQLiteError;

// GoogleTest finds this through argument-dependent lookup when it prints a failed comparison. It
// has to stand in lh itself, because that lookup does not see into the unnamed namespace below.
void PrintTo(const Value& value, std::ostream* out) {
  if (const auto* n = value.asInteger()) *out << "integer(" << *n << ")";
  if (const auto* x = value.asReal()) *out << "real(" << *x << ")";
  if (const auto* t = value.asText()) *out << "text(\"" << *t << "\")";
  if (const auto* b = value.asBlob()) *out << "blob(" << b->size() << " bytes)";
  if (value.isNull()) *out << "null";
}

namespace {

// Runs `call` and returns the SQLiteError it throws; fails the test when it throws none.
template <class Call>
SQLiteError errorOf(Call&& call) {
  try {
    call();
  } catch (const SQLiteError& error) {
    // Returned by value, so the error outlives the exception. Exceptions of other types pass
    // through to the caller.
    return error;
  }
  ADD_FAILURE() << "no SQLiteError was thrown";
  // ADD_FAILURE does not leave the function, so a placeholder is returned; the test has already
  // failed by then.
  return SQLiteError::bind("none");
}

TEST(SQLiteDatabase, ValuesReadBackAsTheyWereBound) {
  SQLiteDatabase db;
  // The column has no declared type, so SQLite does not convert what is stored: an integer stays
  // an integer and a text stays a text.
  db.execute("CREATE TABLE t(v)");
  const Value values[] = {
      Value::integer(-9'223'372'036'854'775'807 - 1),
      Value::real(1.5),
      Value::text("grüße"),
      Value::blob(Bytes{0, 1, 255}),
      Value::blob(Bytes{}),  // a zero-length blob, not NULL
      Value::null(),
  };
  for (const auto& value : values) {
    // Leaves one row at a time, so that scalar reads the value just inserted.
    db.execute("DELETE FROM t");
    db.execute("INSERT INTO t(v) VALUES (?)", {value});
    EXPECT_EQ(db.scalar("SELECT v FROM t"), value);
  }
  EXPECT_EQ(db.scalar("SELECT typeof(?)", {Value::blob({})}), Value::text("blob"));
}

TEST(SQLiteDatabase, TextIsStoredUpToItsFirstNulCharacter) {
  SQLiteDatabase db;
  // The length 5 is needed to get the NUL and "cd" into the string; without it the constructor
  // would stop at the NUL and the test would prove nothing.
  EXPECT_EQ(db.scalar("SELECT ?", {Value::text(std::string("ab\0cd", 5))}), Value::text("ab"));
}

TEST(SQLiteDatabase, ValueConstructorsAndEquality) {
  EXPECT_EQ(Value::fromInt64(std::nullopt), Value::null());
  EXPECT_EQ(Value::fromInt64(4), Value::integer(4));
  EXPECT_EQ(Value::fromDouble(std::nullopt), Value::null());
  EXPECT_EQ(Value::fromBool(true), Value::integer(1));
  EXPECT_EQ(Value::fromBool(false), Value::integer(0));
  EXPECT_EQ(Value::fromDate(instantFromSeconds(86400.5)), Value::real(86400.5));
  EXPECT_EQ(Value::fromDate(std::nullopt), Value::null());
  // Equality of reals follows double, where NaN differs from itself, so NaN cannot be checked with
  // EXPECT_EQ.
  EXPECT_NE(Value::real(NAN), Value::real(NAN));
  // The kind counts as well as the number, although SQL itself treats 1 and 1.0 as equal.
  EXPECT_NE(Value::integer(1), Value::real(1));
  EXPECT_NE(Value::text(""), Value::blob({}));
}

// One column `v` holding the value of a SQL expression.
Row rowOf(SQLiteDatabase& db, const std::string& expression) {
  return db.query("SELECT " + expression + " AS v").at(0);
}

// Text must be a whole integer with at most one sign and no spaces, while a real is cut towards
// zero: -2.9 reads as -2, and 0.5 reads as 0 and so as false. Values outside the 64-bit range give
// nullopt and are not clamped. boolValue is true exactly where int64 gives a number other than 0.
TEST(SQLiteDatabaseRow, ReadsIntegersStrictly) {
  SQLiteDatabase db;
  const struct {
    const char* expression;
    std::optional<std::int64_t> int64;
    bool boolValue;
  } cases[] = {
      {"'+42'", 42, true},
      {"'-7'", -7, true},
      {"'0'", 0, false},
      {"'2'", 2, true},
      {"'abc'", std::nullopt, false},
      {"' 42'", std::nullopt, false},
      {"'42 '", std::nullopt, false},
      {"'4.2'", std::nullopt, false},
      {"'+'", std::nullopt, false},
      {"'-'", std::nullopt, false},
      {"'+-4'", std::nullopt, false},
      {"''", std::nullopt, false},
      {"'9223372036854775807'", std::numeric_limits<std::int64_t>::max(), true},
      {"'-9223372036854775808'", std::numeric_limits<std::int64_t>::min(), true},
      {"'9223372036854775808'", std::nullopt, false},
      {"-5", -5, true},
      {"-2.9", -2, true},
      {"0.5", 0, false},
      {"1e300", std::nullopt, false},
      {"x'01'", std::nullopt, false},
      {"NULL", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const Row row = rowOf(db, c.expression);
    EXPECT_EQ(row.int64("v"), c.int64) << c.expression;
    EXPECT_EQ(row.boolValue("v"), c.boolValue) << c.expression;
  }
}

// Numbers read as text keep a short form, such as "0.1" or "1.0". Text read as a double must be
// used up entirely, so spaces around it or a decimal comma give nullopt, while hexadecimal floats
// are accepted: 0x1p4 is 1 times 2 to the 4th, 16. A blob is neither text nor number here.
TEST(SQLiteDatabaseRow, ReadsTextsAndDoubles) {
  SQLiteDatabase db;
  const struct {
    const char* expression;
    std::optional<std::string> string;
    std::optional<double> doubleValue;
  } cases[] = {
      {"-5", "-5", -5.0},
      {"1.5", "1.5", 1.5},
      {"1.0", "1.0", 1.0},
      {"0.1", "0.1", 0.1},
      {"'2.5e3'", "2.5e3", 2500.0},
      {"'0x1p4'", "0x1p4", 16.0},
      {"'-inf'", "-inf", -INFINITY},
      {"' 1.5'", " 1.5", std::nullopt},
      {"'1.5 '", "1.5 ", std::nullopt},
      {"'1,5'", "1,5", std::nullopt},
      {"''", "", std::nullopt},
      {"x'31'", std::nullopt, std::nullopt},
      {"NULL", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Row row = rowOf(db, c.expression);
    EXPECT_EQ(row.string("v"), c.string) << c.expression;
    EXPECT_EQ(row.doubleValue("v"), c.doubleValue) << c.expression;
  }
  // NaN does not compare equal to itself, so it cannot be a row of the table. The fallback 0 makes
  // a missing value fail too.
  EXPECT_TRUE(std::isnan(rowOf(db, "'nan'").doubleValue("v").value_or(0)));
}

TEST(SQLiteDatabaseRow, ReadsDates) {
  SQLiteDatabase db;
  EXPECT_EQ(rowOf(db, "86400").date("v"), instantFromSeconds(86400));
  EXPECT_EQ(rowOf(db, "'1.5'").date("v"), instantFromSeconds(1.5));
  // Text that is no number, NaN and a count of seconds as large as 1e300 all give no date.
  EXPECT_EQ(rowOf(db, "'yesterday'").date("v"), std::nullopt);
  EXPECT_EQ(rowOf(db, "'nan'").date("v"), std::nullopt);
  EXPECT_EQ(rowOf(db, "1e300").date("v"), std::nullopt);
}

TEST(SQLiteDatabaseRow, MissingColumnsAndRepeatedNames) {
  SQLiteDatabase db;
  const Row row = db.query("SELECT 1 AS a, 'x' AS b, 2 AS a").at(0);
  // The last value of a repeated name wins, while the name is listed once, at its first place.
  EXPECT_EQ(row.value("a"), Value::integer(2));
  EXPECT_EQ(row.columnNames(), (std::vector<std::string>{"a", "b"}));
  // A missing column reads like one that holds NULL, so a misspelt name shows no error.
  EXPECT_EQ(row.value("missing"), Value::null());
  EXPECT_EQ(row.string("missing"), std::nullopt);
  EXPECT_EQ(row.int64("missing"), std::nullopt);
  EXPECT_FALSE(row.boolValue("missing"));
  EXPECT_EQ(row.date("missing"), std::nullopt);

  // A row built by hand follows the same rule for repeated names.
  const Row made({{"a", Value::integer(1)}, {"a", Value::text("later")}});
  EXPECT_EQ(made.string("a"), "later");
}

TEST(SQLiteDatabase, ScriptsRunOnlyWithoutParameters) {
  SQLiteDatabase db;
  db.execute("CREATE TABLE t(v); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);");
  EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), Value::integer(2));

  // With a parameter only the first statement runs.
  db.execute("INSERT INTO t VALUES (?); INSERT INTO t VALUES (99);", {Value::integer(3)});
  EXPECT_EQ(db.scalar("SELECT group_concat(v) FROM t"), Value::text("1,2,3"));

  // query never runs a script.
  EXPECT_EQ(db.query("SELECT 1; DELETE FROM t").size(), 1u);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), Value::integer(3));

  // A failing script statement leaves the ones before it applied.
  const auto error =
      errorOf([&] { db.execute("INSERT INTO t VALUES (4); INSERT INTO nowhere VALUES (5);"); });
  // SQLite notices the missing table while compiling the statement, yet within a script the
  // failure is reported as step, not prepare.
  EXPECT_EQ(error.kind(), SQLiteError::Kind::step);
  EXPECT_EQ(db.scalar("SELECT max(v) FROM t"), Value::integer(4));
}

TEST(SQLiteDatabase, ExecuteStepsOnceAndCountsChanges) {
  SQLiteDatabase db;
  db.execute("CREATE TABLE t(v)");
  EXPECT_EQ(db.execute("INSERT INTO t VALUES (1), (2), (3)"), 3);
  EXPECT_EQ(db.lastInsertRowID(), 3);
  // The table holds 1, 2 and 3; only 2 and 3 are greater than 1, so two rows change.
  EXPECT_EQ(db.execute("UPDATE t SET v = v + 1 WHERE v > ?", {Value::integer(1)}), 2);
  // A statement that returns rows succeeds after its first step.
  EXPECT_NO_THROW(db.execute("SELECT * FROM t"));
  EXPECT_NO_THROW(db.execute("PRAGMA user_version"));
  // No row and a stored NULL look the same to a caller of scalar.
  EXPECT_EQ(db.scalar("SELECT v FROM t WHERE 0"), Value::null());
}

// The full texts are compared. Prepare and step errors end with the statement as written,
// placeholder included and without the bound value; the bind error carries no statement.
TEST(SQLiteDatabase, ErrorsNameTheirKindMessageAndStatement) {
  SQLiteDatabase db;
  db.execute("CREATE TABLE t(id INTEGER PRIMARY KEY)");
  db.execute("INSERT INTO t VALUES (1)");
  const struct {
    std::function<void()> call;
    SQLiteError::Kind kind;
    const char* description;
  } cases[] = {
      {[&] { db.execute(""); }, SQLiteError::Kind::prepare,
       "SQL prepare failed: no SQL statement to run \u2014 "},
      {[&] { db.query("  -- nothing here"); }, SQLiteError::Kind::prepare,
       "SQL prepare failed: no SQL statement to run \u2014   -- nothing here"},
      {[&] { db.query("SELEC 1"); }, SQLiteError::Kind::prepare,
       "SQL prepare failed: near \"SELEC\": syntax error \u2014 SELEC 1"},
      {[&] { db.execute("INSERT INTO t VALUES (?)", {Value::integer(1)}); },
       SQLiteError::Kind::step,
       "SQL failed: UNIQUE constraint failed: t.id \u2014 INSERT INTO t VALUES (?)"},
      {[&] {
         // One placeholder and two values: the second has no index to go to.
         db.query("SELECT ?", {Value::integer(1), Value::integer(2)});
       },
       SQLiteError::Kind::bind, "SQL bind failed: column index out of range"},
  };
  for (const auto& c : cases) {
    const auto error = errorOf(c.call);
    EXPECT_EQ(error.kind(), c.kind) << c.description;
    EXPECT_STREQ(error.what(), c.description);
  }
  // The connection stays usable after every one of them.
  EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), Value::integer(1));
}

TEST(SQLiteDatabase, OpeningInAMissingFolderFails) {
  test::TempDir dir;
  const auto error =
      errorOf([&] { SQLiteDatabase db((dir.path() / "absent" / "x.sqlite").string()); });
  EXPECT_EQ(error.kind(), SQLiteError::Kind::open);
  EXPECT_STREQ(error.what(), "Could not open database: unable to open database file");
  // Opening must not create the missing folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
}

TEST(SQLiteDatabase, OpensAFileWithWriteAheadJournalAndForeignKeys) {
  test::TempDir dir;
  const auto path = (dir.path() / "a.sqlite").string();
  {
    // The inner scope closes this connection before the file is opened again, so "kept" must come
    // from the file. A real file is needed because SQLite does not keep an in-memory database in
    // WAL mode.
    SQLiteDatabase db(path);
    EXPECT_EQ(db.path(), path);
    EXPECT_EQ(db.scalar("PRAGMA journal_mode"), Value::text("wal"));
    // SQLite holds this setting for each connection and not in the file, so it has to be set at
    // every opening.
    EXPECT_EQ(db.scalar("PRAGMA foreign_keys"), Value::integer(1));
    db.execute("CREATE TABLE t(v)");
    db.execute("INSERT INTO t VALUES ('kept')");
  }
  SQLiteDatabase again(path);
  EXPECT_EQ(again.scalar("SELECT v FROM t"), Value::text("kept"));
}

TEST(SQLiteDatabaseTransaction, CommitsTheBodyAndReturnsItsResult) {
  SQLiteDatabase db;
  db.execute("CREATE TABLE t(v)");
  const auto id = db.transaction([&] {
    db.execute("INSERT INTO t VALUES ('a')");
    EXPECT_TRUE(db.isOnQueue());
    // A query in the body runs inline instead of waiting for the held queue.
    EXPECT_EQ(db.query("SELECT * FROM t").size(), 1u);
    // Read inside the body, while the queue is held, so that another thread's insert cannot change
    // the row id first.
    return db.lastInsertRowID();
  });
  EXPECT_EQ(id, 1);
  EXPECT_FALSE(db.isOnQueue());
  EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), Value::integer(1));
}

TEST(SQLiteDatabaseTransaction, AFailedTransactionLeavesNoChange) {
  SQLiteDatabase db;
  db.execute("CREATE TABLE parent(id INTEGER PRIMARY KEY)");
  // The deferred constraint is checked at COMMIT and not at the insert, which lets a body succeed
  // and its commit fail.
  db.execute(
      "CREATE TABLE child(parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
  db.execute("CREATE TABLE t(v)");

  // The body throws: its error comes back and its writes are gone.
  struct BodyError {};
  // BodyError does not derive from std::exception, so the rollback has to work for a thrown type
  // that the database knows nothing about.
  EXPECT_THROW(db.transaction([&] {
    db.execute("INSERT INTO t VALUES (1)");
    throw BodyError{};
  }),
               BodyError);

  // A transaction begun inside a body throws step; the outer one then rolls back.
  const auto nested = errorOf([&] {
    db.transaction([&] {
      db.execute("INSERT INTO t VALUES (2)");
      db.transaction([&] { db.execute("INSERT INTO t VALUES (3)"); });
    });
  });
  EXPECT_EQ(nested.kind(), SQLiteError::Kind::step);
  // SQLite cannot begin a transaction inside another, so the inner BEGIN fails before the row 3 is
  // written, and its error leaves the outer body and undoes the row 2.
  EXPECT_EQ(nested.sql(), "BEGIN IMMEDIATE");

  // The commit fails (a deferred foreign key): its error comes back and nothing stays.
  const auto commit = errorOf([&] {
    db.transaction([&] {
      db.execute("INSERT INTO t VALUES (4)");
      // No parent 42 exists, so the insert passes and the commit fails. SQLite keeps the
      // transaction open after such a failure, so it must be rolled back explicitly.
      db.execute("INSERT INTO child VALUES (42)");
    });
  });
  EXPECT_EQ(commit.kind(), SQLiteError::Kind::step);
  EXPECT_EQ(commit.sql(), "COMMIT");

  EXPECT_EQ(db.scalar("SELECT count(*) FROM t"), Value::integer(0));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM child"), Value::integer(0));
  // And the connection is out of every transaction again.
  EXPECT_NO_THROW(db.transaction([&] { db.execute("INSERT INTO t VALUES (5)"); }));
}

TEST(SQLiteDatabaseTransaction, EachConnectionHasItsOwnQueue) {
  SQLiteDatabase first;
  SQLiteDatabase second;
  first.transaction([&] {
    EXPECT_TRUE(first.isOnQueue());
    // Holding one connection's queue says nothing about another's.
    EXPECT_FALSE(second.isOnQueue());
    // Another connection's transaction inside this body is not nested: it begins and commits.
    second.transaction([&] { second.execute("CREATE TABLE t(v)"); });
  });
  // One entry, the table t: the second transaction was committed although it ran inside the first
  // one's body.
  EXPECT_EQ(second.scalar("SELECT count(*) FROM sqlite_master"), Value::integer(1));
}

TEST(SQLiteDatabaseConcurrency, ThreadsAreServedOneAfterTheOther) {
  test::TempDir dir;
  SQLiteDatabase db((dir.path() / "c.sqlite").string());
  db.execute("CREATE TABLE counter(n INTEGER)");
  db.execute("INSERT INTO counter VALUES (0)");
  db.execute("CREATE TABLE log(thread INTEGER, n INTEGER)");

  // Read, then write back one more, in a transaction: a statement of another thread between
  // the two would begin a nested transaction or lose an increment.
  constexpr int threads = 6;
  constexpr int rounds = 150;
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // `t` is captured by value because the loop changes it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    workers.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        try {
          db.transaction([&] {
            const auto n = db.query("SELECT n FROM counter").at(0).int64("n").value();
            db.execute("UPDATE counter SET n = ?", {Value::integer(n + 1)});
            db.execute("INSERT INTO log VALUES (?, ?)", {Value::integer(t), Value::integer(n + 1)});
          });
          db.execute("SELECT count(*) FROM log");  // plain calls between the transactions
        } catch (const SQLiteError&) {
          // An exception that left the thread function would end the whole program, so failures
          // are counted and checked after the joins.
          ++failures;
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(failures.load(), 0);
  // 6 threads times 150 rounds make 900. A lost increment would leave the counter lower and log
  // the same n twice, which the distinct count below would show.
  EXPECT_EQ(db.scalar("SELECT n FROM counter"), Value::integer(threads * rounds));
  EXPECT_EQ(db.scalar("SELECT count(DISTINCT n) FROM log"), Value::integer(threads * rounds));
}

}  // namespace
}  // namespace lh
