/*
 * Runs a compiled ICU pattern over UTF-16 text. Each search goes through forEachMatch, which puts
 * a new matcher over the caller's characters and hands it, positioned on a match, to a callback
 * that collects, stops at the first hit or copies text. The UTF-8 overloads convert to UTF-16
 * first, and replacement converts back at the end. An ICU error during a search ends it without an
 * exception, so callers get what was found until then.
 */
#include "core/text/Regex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <fmt/format.h>

#include <algorithm>

#include "core/text/Utf8.h"

namespace lh {
namespace {

struct UTextCloser {
  void operator()(UText* text) const { utext_close(text); }
};
using UTextPointer = std::unique_ptr<UText, UTextCloser>;

// Runs `onMatch(matcher)` for every match of `pattern` in `text`, left to right, until it
// returns false.
template <typename OnMatch>
void forEachMatch(const icu::RegexPattern& pattern, std::u16string_view text, OnMatch&& onMatch) {
  UErrorCode status = U_ZERO_ERROR;
  // The UText refers to the caller's characters without copying them, so `text` has to stay alive
  // until the search ends.
  UTextPointer input(
      utext_openUChars(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  if (U_FAILURE(status)) return;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
  if (U_FAILURE(status)) return;
  matcher->reset(input.get());
  while (matcher->find(status) && U_SUCCESS(status)) {
    if (!onMatch(*matcher)) return;
  }
}

// Reads the matcher's current match, so it has to run inside the callback, before the next find
// moves on.
Regex::Match matchOf(icu::RegexMatcher& matcher) {
  UErrorCode status = U_ZERO_ERROR;
  Regex::Match match;
  match.range = {matcher.start64(status), matcher.end64(status)};
  const int32_t groups = matcher.groupCount();
  for (int32_t group = 1; group <= groups; ++group) {
    // ICU reports -1 for a group that took no part: "(a)|(b)" on "b" gives an absent group 1 and
    // {0, 1} for group 2.
    const int64_t start = matcher.start64(group, status);
    if (start < 0) {
      match.groups.emplace_back(std::nullopt);
    } else {
      match.groups.emplace_back(Utf16Range{start, matcher.end64(group, status)});
    }
  }
  return match;
}

}  // namespace

std::u16string_view slice(std::u16string_view text, Utf16Range range) {
  const auto size = static_cast<std::int64_t>(text.size());
  const std::int64_t lower = std::clamp<std::int64_t>(range.lower, 0, size);
  // The upper bound is clamped to `lower`, not 0, so a reversed range is empty and the subtraction
  // below cannot go negative: {3, 1} in five units gives {3, 3}.
  const std::int64_t upper = std::clamp<std::int64_t>(range.upper, lower, size);
  return text.substr(static_cast<std::size_t>(lower), static_cast<std::size_t>(upper - lower));
}

Regex::Regex(std::string_view pattern, Options options) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  const uint32_t flags = options == Options::caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
  pattern_.reset(icu::RegexPattern::compile(source, flags, where, status));
  // Throwing here means a constructed Regex holds a pattern, which the search methods dereference
  // without a check.
  if (U_FAILURE(status) || pattern_ == nullptr) {
    throw RegexError(fmt::format("The regular expression \"{}\" does not compile ({}, offset {})",
                                 pattern, u_errorName(status), where.offset));
  }
}

// Defined here because the header only forward-declares RegexPattern, and unique_ptr needs the
// complete type to delete it.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::vector<Regex::Match> Regex::matches(std::u16string_view text) const {
  std::vector<Match> found;
  forEachMatch(*pattern_, text, [&](icu::RegexMatcher& matcher) {
    found.push_back(matchOf(matcher));
    return true;
  });
  return found;
}

std::optional<Regex::Match> Regex::firstMatch(std::u16string_view text) const {
  std::optional<Match> found;
  forEachMatch(*pattern_, text, [&](icu::RegexMatcher& matcher) {
    found = matchOf(matcher);
    return false;
  });
  return found;
}

bool Regex::containsMatch(std::u16string_view text) const { return firstMatch(text).has_value(); }

bool Regex::containsMatch(std::string_view utf8) const { return containsMatch(toUtf16(utf8)); }

std::u16string Regex::replacingMatches(std::u16string_view text,
                                       std::u16string_view replacement) const {
  std::u16string out;
  out.reserve(text.size());
  // End of the last match, where the next unmatched piece starts. Replacing "\d+" by "#" in
  // "a1b22" copies {0, 1} and {2, 3}, then the empty tail {5, 5}, giving "a#b#".
  std::int64_t copied = 0;
  forEachMatch(*pattern_, text, [&](icu::RegexMatcher& matcher) {
    UErrorCode status = U_ZERO_ERROR;
    const int64_t start = matcher.start64(status);
    out.append(slice(text, {copied, start}));
    out.append(replacement);
    copied = matcher.end64(status);
    return true;
  });
  out.append(slice(text, {copied, static_cast<std::int64_t>(text.size())}));
  return out;
}

std::string Regex::replacingMatches(std::string_view utf8, std::string_view replacement) const {
  // The whole text makes the round trip, so ill-formed bytes come back as U+FFFD even when nothing
  // matches.
  return fromUtf16(replacingMatches(toUtf16(utf8), toUtf16(replacement)));
}

}  // namespace lh
