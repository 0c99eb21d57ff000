/*
 * Checks how free text becomes an FTS5 MATCH expression, from two sides. A table of fixed inputs
 * pins the exact string that match returns, or no value where the text holds no word. A seeded
 * generator then strings awkward fragments together, and whatever match makes of them is run
 * against a small in-memory FTS5 table, so SQLite itself judges the syntax.
 */
#include "core/storage/FTSQuery.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>

namespace lh {
namespace {

TEST(FTSQuery, WordsBecomeQuotedStrings) {
  // Adjacent quoted strings are an implicit AND in FTS5, while anyTerm joins them with OR. With
  // prefix set, the star goes on the last word alone, and only from three characters up: "arm"
  // gets one, "iv" does not.
  struct Case {
    const char* text;
    bool prefix;
    bool anyTerm;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"what's the dose?", true, false, R"("what" "s" "the" "dose"*)"},
      {"what's the dose?", false, true, R"("what" OR "s" OR "the" OR "dose")"},
      {"burn on the arm", true, false, R"("burn" "on" "the" "arm"*)"},
      {"dose for an IV", true, false, R"("dose" "for" "an" "iv")"},  // two characters: no star
      {"x", true, false, R"("x")"},
      {"ÉCLAIR Über 40mg", true, false, R"("éclair" "über" "40mg"*)"},
      {"first-aid kit", false, true, R"("first" OR "aid" OR "kit")"},
      {"\"NEAR\" OR (AND) NOT* col:x ^y", false, false, R"("near" "or" "and" "not" "col" "x" "y")"},
      {"日本語の辞書", true, false, "\"日本語の辞書\"*"},
      {"e\xCC\x81t\xC3\xA9", true, false, "\"e\xCC\x81t\xC3\xA9\"*"},  // a combining mark stays
      // e + combining accent, twice: two user-perceived characters, so no star
      {"e\xCC\x81\xC3\xA9", true, false, "\"e\xCC\x81\xC3\xA9\""},
      {"", true, false, std::nullopt},
      {"  \t\n", true, false, std::nullopt},
      {"?!… — \"'*()", false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FTSQuery::match(c.text, c.prefix, c.anyTerm), c.expected) << c.text;
  }
}

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
// SQLite refuses to close a connection that still has unfinalized statements, so a statement's
// owner must be declared after the database's owner and thus be destroyed first.
struct DatabaseDeleter {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

// Random texts made of quotes, FTS5 operators and syntax, blanks, punctuation, digits and letters
// of several scripts with combining marks, emoji and joiners.
std::string randomText(std::mt19937& random) {
  // The NUL entry is built with an explicit length because a "\0" literal would convert to an
  // empty string.
  static const std::vector<std::string> parts = {
      "\"",
      "'",
      "*",
      "^",
      ":",
      "(",
      ")",
      "-",
      "+",
      "{",
      "}",
      ",",
      ".",
      " ",
      "\t",
      "\n",
      "AND",
      "OR",
      "NOT",
      "NEAR",
      "near/3",
      "col:",
      "a",
      "ab",
      "abc",
      "Dose",
      "42",
      "0.5",
      "é",
      "e\xCC\x81",
      "\xCC\x81",
      "日本",
      "語",
      "مرحبا",
      "Привет",
      "ΣΑΣ",
      "İ",
      "ß",
      "🔥",
      "👩‍👩‍👧",
      "\xE2\x80\x8D",
      "\xEF\xBB\xBF",
      "\xF0\x9E\x84\x80",
      "\\",
      std::string(1, '\0'),
      "\xFF",
      "\xC3",
      "%",
      "_",
      "[",
      "]",
  };
  // Both bounds are inclusive: a text has 0 to 12 fragments, so empty texts occur too, and pick
  // needs size() - 1 to stay inside the list.
  std::uniform_int_distribution<size_t> length(0, 12);
  std::uniform_int_distribution<size_t> pick(0, parts.size() - 1);
  std::string text;
  for (size_t n = length(random); n > 0; --n) text += parts[pick(random)];
  return text;
}

TEST(FTSQuery, GeneratedTextsAreAlwaysValidMatchExpressions) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  const std::unique_ptr<sqlite3, DatabaseDeleter> db(raw);
  // The rows share words with the fragment list, such as "abc", "0.5" and "Привет", so that some
  // generated expressions find something.
  ASSERT_EQ(sqlite3_exec(db.get(),
                         "CREATE VIRTUAL TABLE chunks USING fts5(title, text, tokenize = 'porter "
                         "unicode61');"
                         "INSERT INTO chunks VALUES ('Burns', 'Cool the burn with water: 0.5 L');"
                         "INSERT INTO chunks VALUES ('日本語', 'Привет ΣΑΣ éclair near abc');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* prepared = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT count(*) FROM chunks WHERE chunks MATCH ?", -1,
                               &prepared, nullptr),
            SQLITE_OK);
  const std::unique_ptr<sqlite3_stmt, StatementDeleter> statement(prepared);

  // The fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 random(20261011);
  int matched = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string text = randomText(random);
    // Even rounds ask for all words with a prefix star, odd rounds for any word without one: 2000
    // of each.
    const bool anyTerm = i % 2 == 1;
    const auto expression = FTSQuery::match(text, !anyTerm, anyTerm);
    if (!expression) continue;
    // A statement that has been stepped must be reset before it takes a new binding.
    sqlite3_reset(statement.get());
    // The explicit size keeps the binding from depending on a terminator, and SQLITE_TRANSIENT
    // makes SQLite copy the bytes, since the expression dies with this round.
    sqlite3_bind_text(statement.get(), 1, expression->data(), static_cast<int>(expression->size()),
                      SQLITE_TRANSIENT);
    // count(*) yields one row even when nothing matches, so a result other than SQLITE_ROW means
    // the expression was rejected.
    ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_ROW)
        << "text: " << text << "\nexpression: " << *expression << "\n"
        << sqlite3_errmsg(db.get());
    // Adds one per expression that hits, however many rows it finds.
    matched += sqlite3_column_int(statement.get(), 0) > 0;
  }
  EXPECT_GT(matched, 0);  // the table is really searched, not just parsed
}

}  // namespace
}  // namespace lh
