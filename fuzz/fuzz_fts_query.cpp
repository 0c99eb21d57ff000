// Feeds arbitrary bytes, as typed search text, to the builder of FTS5 MATCH expressions, and runs
// each expression it builds (the four forms: with and without prefix, every or any term)
// against an in-memory FTS5 table tokenized like the index's ("porter unicode61") that holds the
// text itself and a few rows. Beyond not crashing, it checks that SQLite accepts every
// expression: free text must never become an FTS5 syntax error. It also checks that the
// expression carries no NUL (which would cut it short when bound) and that every word stands
// in quotes, so no operator of the text reaches FTS5.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/storage/FTSQuery.h"
#include "core/storage/SQLiteDatabase.h"
#include "core/text/Utf8.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

using Value = lh::SQLiteDatabase::Value;

lh::SQLiteDatabase& database() {
  static const std::unique_ptr<lh::SQLiteDatabase> made = [] {
    auto opened = std::make_unique<lh::SQLiteDatabase>();
    opened->execute(
        "CREATE VIRTUAL TABLE chunks USING fts5(title, text, tokenize = 'porter unicode61');"
        "INSERT INTO chunks VALUES ('Water', 'Boil the water for one minute.');"
        "INSERT INTO chunks VALUES ('Caf\xC3\xA9', 'Na\xC3\xAFve r\xC3\xA9sum\xC3\xA9 \xE6\xB0\xB4 "
        "\xD0\xB2\xD0\xBE\xD0\xB4\xD0\xB0 running runners');");
    return opened;
  }();
  return *made;
}

// Whether the expression is quoted words joined by blanks or " OR ", with at most a final "*".
bool isQuotedWords(std::string_view expression) {
  if (expression.ends_with('*')) expression.remove_suffix(1);
  bool inQuotes = false;
  std::size_t quotes = 0;
  for (const char byte : expression) {
    if (byte == '"') {
      inQuotes = !inQuotes;
      ++quotes;
    } else if (!inQuotes && byte != ' ' && byte != 'O' && byte != 'R') {
      return false;
    }
  }
  return !inQuotes && quotes > 0 && expression.front() == '"' && expression.back() == '"';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  lh::SQLiteDatabase& index = database();
  index.execute("DELETE FROM chunks WHERE title = 'input'");
  index.execute("INSERT INTO chunks VALUES ('input', ?)", {Value::text(lh::utf8Repairing(text))});
  for (const bool prefix : {false, true}) {
    for (const bool anyTerm : {false, true}) {
      const auto expression = lh::FTSQuery::match(text, prefix, anyTerm);
      if (!expression) continue;
      require(expression->find('\0') == std::string::npos, "the expression holds no NUL");
      require(isQuotedWords(*expression), "every word stands in quotes");
      try {
        index.query("SELECT rowid FROM chunks WHERE chunks MATCH ?", {Value::text(*expression)});
      } catch (const lh::Error& error) {
        std::fprintf(stderr, "MATCH %s: %s\n", expression->c_str(), error.what());
        require(false, "SQLite accepts every expression");
      }
    }
  }
  return 0;
}
