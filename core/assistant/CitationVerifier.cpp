/*
 * Finds each cited sentence of an answer, measures what share of its terms occurs in each passage,
 * and swaps the label where another passage scores clearly higher. Sentences and passages go
 * through the same term rule, which makes them comparable. The matching runs on a UTF-16 copy of
 * the answer, because the match ranges index into that text. Replacements are collected first and
 * applied together at the end, so the ranges stay valid while sentences are still being examined.
 */
#include "core/assistant/CitationVerifier.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/text/Regex.h"
#include "core/text/Unicode.h"
#include "core/text/Utf8.h"

namespace lh::CitationVerifier {

namespace {

// Words are looked up here before they are cut to six characters, so an entry must be a whole word
// in lower case.
constexpr std::array<std::string_view, 68> stopWords = {
    "the",  "a",    "an",   "and",  "or",    "of",    "to",    "in",    "on",    "for",
    "with", "is",   "are",  "be",   "it",    "this",  "that",  "as",    "at",    "by",
    "from", "not",  "do",   "if",   "you",   "your",  "can",   "will",  "must",  "should",
    "than", "then", "into", "over", "under", "about", "when",  "where", "which", "who",
    "has",  "have", "had",  "was",  "were",  "its",   "their", "they",  "them",  "there",
    "here", "also", "any",  "all",  "each",  "may",   "more",  "most",  "only",  "other",
    "some", "such", "so",   "no",   "one",   "two",   "use",   "used"};

const std::unordered_set<std::string_view>& stopList() {
  static const std::unordered_set<std::string_view> list(stopWords.begin(), stopWords.end());
  return list;
}

// In ASCII text a byte is a character, which lets terms() measure and cut such words by bytes.
bool isAscii(std::string_view text) {
  for (const char byte : text) {
    if (static_cast<unsigned char>(byte) >= 0x80) return false;
  }
  return true;
}

// A terminator may stand before the marker. "Boil it first. [2] Then cool it [3]." gives two
// matches, "Boil it first. [2]" and " Then cool it [3]"; the last full stop stays outside.
const Regex& citedSentencePattern() {
  static const Regex pattern(R"([^.!?\n]+[.!?]?(?:\s*\[\d{1,2}(?:\s*,\s*\d{1,2})*\])+)");
  return pattern;
}

// A list such as "[1, 2]" does not match, so a sentence cited only that way yields no number and
// is skipped in verify().
const Regex& singleMarkerPattern() {
  static const Regex pattern(R"(\[(\d{1,2})\])");
  return pattern;
}

// A decimal integer written in ASCII digits; anything else reads as nothing.
std::optional<std::int64_t> decimal(std::u16string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char16_t unit : digits) {
    if (unit < u'0' || unit > u'9') return std::nullopt;
    // The marker pattern passes at most two digits, so the value stays below 100 and cannot
    // overflow.
    value = value * 10 + (unit - u'0');
  }
  return value;
}

// The share of the sentence's terms that the passage contains: 3 of 4 gives 0.75. The passage's
// length plays no part. The sentence set must not be empty, since its size is the divisor.
double overlap(const TermSet& sentenceTerms, const TermSet& passageTerms) {
  std::size_t shared = 0;
  for (const auto& term : sentenceTerms) shared += passageTerms.count(term);
  return static_cast<double>(shared) / static_cast<double>(sentenceTerms.size());
}

// The search resumes behind each hit, so inserted text is never searched again. The target must
// not be empty, or the search would not advance.
std::u16string replacingAll(std::u16string_view text, std::u16string_view target,
                            std::u16string_view replacement) {
  std::u16string out;
  std::size_t copied = 0;
  for (auto found = text.find(target); found != std::u16string_view::npos;
       found = text.find(target, found + target.size())) {
    out.append(text.substr(copied, found - copied));
    out.append(replacement);
    copied = found + target.size();
  }
  out.append(text.substr(copied));
  return out;
}

// The brackets belong to the search text, so replacing "[1]" leaves "[11]" alone.
std::u16string marker(std::int64_t label) { return u"[" + toUtf16(std::to_string(label)) + u"]"; }

// The range refers to the answer as it was before any replacement, in UTF-16 units.
struct Replacement {
  Utf16Range range;
  std::u16string sentence;
};

struct PassageTerms {
  std::int64_t label;
  TermSet terms;
};

}  // namespace

// "The cooking of rice" gives "cookin" and "rice": "the" is a stop word and "of" is too short.
TermSet terms(std::string_view text) {
  TermSet result;
  const auto& stops = stopList();
  for (auto& word : Unicode::alphanumericWords(Unicode::lowercased(text))) {
    if (isAscii(word)) {
      if (word.size() < 3 || stops.count(word) != 0) continue;
      if (word.size() > 6) word.resize(6);
      result.insert(std::move(word));
      continue;
    }
    if (Unicode::characterCount(word) < 3 || stops.count(word) != 0) continue;
    // Cuts by characters, since a cut at six bytes could split a multi-byte one.
    result.emplace(Unicode::prefix(word, 6));
  }
  return result;
}

Result verify(std::string_view answer, const std::vector<RetrievedPassage>& passages) {
  Result result{std::string(answer), {}};
  if (passages.size() < 2) return result;

  // Retrieval gives every passage of one answer its own label; should two share one, the first
  // speaks for it.
  std::vector<PassageTerms> table;
  table.reserve(passages.size());
  for (const auto& passage : passages) {
    const bool known = std::any_of(table.begin(), table.end(), [&](const PassageTerms& entry) {
      return entry.label == passage.label;
    });
    if (!known) table.push_back({passage.label, terms(passage.text)});
  }
  const auto find = [&table](std::int64_t label) -> const PassageTerms* {
    for (const auto& entry : table) {
      if (entry.label == label) return &entry;
    }
    return nullptr;
  };

  const std::u16string text = toUtf16(answer);
  std::vector<Replacement> replacements;
  for (const auto& match : citedSentencePattern().matches(text)) {
    const std::u16string_view sentence = slice(text, match.range);
    const std::string withoutMarkers =
        fromUtf16(singleMarkerPattern().replacingMatches(sentence, u""));
    const TermSet sentenceTerms = terms(withoutMarkers);
    // From four terms on, a single shared word moves the score by at most 0.25. The bound also
    // keeps overlap() from dividing by zero.
    if (sentenceTerms.size() < 4) continue;

    std::vector<std::int64_t> numbers;
    for (const auto& single : singleMarkerPattern().matches(sentence)) {
      const auto number = decimal(slice(sentence, *single.groups.at(0)));
      if (number) numbers.push_back(*number);
    }
    // Markers are counted, not distinct labels, so a sentence that carries "[2]" twice is left
    // alone too.
    if (numbers.size() != 1) continue;
    const std::int64_t cited = numbers.front();
    const PassageTerms* citedPassage = find(cited);
    if (!citedPassage) continue;

    const double citedOverlap = overlap(sentenceTerms, citedPassage->terms);
    std::int64_t best = cited;
    double bestOverlap = citedOverlap;
    for (const auto& entry : table) {
      if (entry.label == cited) continue;
      const double candidate = overlap(sentenceTerms, entry.terms);
      // The strict comparison keeps the cited label on a tie, and among equally good others the
      // earliest passage.
      if (candidate > bestOverlap) {
        best = entry.label;
        bestOverlap = candidate;
      }
    }
    if (best == cited) continue;
    // A cited overlap of 0.2 demands 0.55, while one of 0 demands 0.5, the fixed floor. Above
    // 0.425 the demand exceeds 1, which no overlap reaches, so such a citation always stays.
    if (bestOverlap < 0.5 || bestOverlap < 2 * citedOverlap + 0.15) continue;

    replacements.push_back({match.range, replacingAll(sentence, marker(cited), marker(best))});
    result.corrections.push_back(
        {cited, best, std::string(Unicode::trimmingHorizontalWhitespace(withoutMarkers))});
  }
  if (replacements.empty()) return result;

  std::u16string corrected = text;
  // Goes from the last sentence to the first, because turning "[9]" into "[10]" lengthens the text
  // and would shift every range behind it.
  for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
    corrected.replace(static_cast<std::size_t>(it->range.lower),
                      static_cast<std::size_t>(it->range.length()), it->sentence);
  }
  result.text = fromUtf16(corrected);
  return result;
}

}  // namespace lh::CitationVerifier
