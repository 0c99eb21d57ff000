#pragma once
// Regular expressions with ICU's syntax and semantics, matched over the UTF-16 form of a text
// so that match ranges are UTF-16 offsets (they map one to one onto the app's QString).
// "\s" is Unicode white space including line breaks and "\d" any decimal digit.
//
// A Regex is compiled once and then only read: one object may be shared by any number of
// threads (each call makes its own ICU matcher). Keep the program's fixed patterns in
// function-local statics so that each compiles once on first use.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

#include "core/storage/Error.h"

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace lh {

// A half-open range of UTF-16 code-unit offsets.
struct Utf16Range {
  std::int64_t lower = 0;
  std::int64_t upper = 0;

  std::int64_t length() const { return upper - lower; }
  bool operator==(const Utf16Range&) const = default;
};

// The part of `text` that `range` covers (clamped to the text).
std::u16string_view slice(std::u16string_view text, Utf16Range range);

// A pattern that does not compile. The program's patterns are constants, so this is a fault
// of the program, never of the user's text.
class RegexError : public Error {
 public:
  using Error::Error;
};

class Regex {
 public:
  enum class Options { none, caseInsensitive };

  struct Match {
    Utf16Range range;
    // Capture groups 1, 2, …; absent for a group that took no part in the match.
    std::vector<std::optional<Utf16Range>> groups;
  };

  // Compiles `pattern` (UTF-8, ICU syntax). Throws RegexError when it does not compile.
  explicit Regex(std::string_view pattern, Options options = Options::none);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // Every match, left to right, not overlapping (an empty match moves the search on by one).
  std::vector<Match> matches(std::u16string_view text) const;
  // The first match, if any.
  std::optional<Match> firstMatch(std::u16string_view text) const;
  // Whether the pattern matches anywhere in the text.
  bool containsMatch(std::u16string_view text) const;
  bool containsMatch(std::string_view utf8) const;
  // The text with every match replaced by `replacement`, taken literally ("$1" is not
  // expanded).
  std::u16string replacingMatches(std::u16string_view text, std::u16string_view replacement) const;
  std::string replacingMatches(std::string_view utf8, std::string_view replacement) const;

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace lh
