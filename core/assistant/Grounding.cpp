#include "core/assistant/Grounding.h"

#include <algorithm>
#include <bit>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/assistant/CitationVerifier.h"
#include "core/storage/JSONCoding.h"
#include "core/text/Unicode.h"
#include "core/text/Utf8.h"

namespace lh {

namespace {

using CitationVerifier::TermSet;
using NumberSet = std::unordered_set<std::u16string>;

// A sentence: a run of characters that are not ".", "!", "?", a line break or "[" (a terminator
// inside a word, as in "3.5", and a "[" that opens no citation count as ordinary characters),
// closing punctuation, any citation markers, punctuation again and at most one line break; a
// lone line break is a sentence of its own.
const Regex& sentencePattern() {
  static const Regex pattern(
      R"((?:[^.!?\n\[]|[.!?](?![\s\[]|$)|\[(?!\d{1,2}(?:\s*,\s*\d{1,2})*\]))+[.!?]*(?:\s*,?\s*)"
      R"(\[\d{1,2}(?:\s*,\s*\d{1,2})*\])"
      R"()*[.!?]*\n?|\n)");
  return pattern;
}

// A citation marker with the white space and comma before it.
const Regex& markerPattern() {
  static const Regex pattern(R"(\s*,?\s*\[\d{1,2}(?:\s*,\s*\d{1,2})*\])");
  return pattern;
}

const Regex& numberPattern() {
  static const Regex pattern(R"(\d[\d,]*(?:\.\d+)?)");
  return pattern;
}

// A bullet, a list number or a step label at the very start of a claim.
const Regex& listPrefixPattern() {
  static const Regex pattern(R"(^\s*(?:[-*•]|\d{1,2}[.)]|\**step \d{1,2}:?\**)\s*)",
                             Regex::Options::caseInsensitive);
  return pattern;
}

bool isWhitespaceUnit(char16_t unit) { return Unicode::isWhitespace(static_cast<char32_t>(unit)); }

// The code point that starts at `offset` of a UTF-16 text.
char32_t codePointAt(std::u16string_view text, std::size_t offset) {
  const char16_t lead = text[offset];
  if (lead >= 0xD800 && lead <= 0xDBFF && offset + 1 < text.size()) {
    const char16_t trail = text[offset + 1];
    if (trail >= 0xDC00 && trail <= 0xDFFF) {
      return 0x10000 + ((static_cast<char32_t>(lead) - 0xD800) << 10) + (trail - 0xDC00);
    }
  }
  return lead;
}

// The pieces of a text: every sentence match, and the text between and after them, in order;
// joined they give back the whole text.
std::vector<Utf16Range> splitSentences(std::u16string_view text) {
  std::vector<Utf16Range> pieces;
  std::int64_t position = 0;
  for (const auto& match : sentencePattern().matches(text)) {
    if (match.range.lower > position) pieces.push_back({position, match.range.lower});
    pieces.push_back(match.range);
    position = match.range.upper;
  }
  const auto size = static_cast<std::int64_t>(text.size());
  if (position < size) pieces.push_back({position, size});
  return pieces;
}

// The labels a piece cites, in order of first appearance, without repeats.
std::vector<std::int64_t> citedLabels(std::u16string_view piece) {
  std::vector<std::int64_t> labels;
  for (const auto& match : markerPattern().matches(piece)) {
    const std::u16string_view marker = slice(piece, match.range);
    std::size_t position = 0;
    while (position < marker.size()) {
      std::size_t end = position;
      while (end < marker.size() && Unicode::isDecimalDigit(codePointAt(marker, end))) ++end;
      // Only ASCII digits read as a label; markers hold one or two digits, so no overflow.
      std::int64_t value = 0;
      bool readable = end > position;
      for (std::size_t i = position; i < end && readable; ++i) {
        readable = marker[i] >= u'0' && marker[i] <= u'9';
        value = value * 10 + (marker[i] - u'0');
      }
      if (readable && std::find(labels.begin(), labels.end(), value) == labels.end()) {
        labels.push_back(value);
      }
      position = end + 1;
    }
  }
  return labels;
}

// Every number of a text, with "," removed and "." trimmed from both ends: "1,000" and "1000"
// are one number, "3.5" and "3.50" are two.
std::u16string numberText(std::u16string_view match) {
  std::u16string number;
  for (const char16_t unit : match) {
    if (unit != u',') number.push_back(unit);
  }
  const auto first = number.find_first_not_of(u'.');
  if (first == std::u16string::npos) return {};
  const auto last = number.find_last_not_of(u'.');
  return number.substr(first, last - first + 1);
}

NumberSet numbers(std::u16string_view text) {
  NumberSet found;
  for (const auto& match : numberPattern().matches(text)) {
    found.insert(numberText(slice(text, match.range)));
  }
  return found;
}

// The sentences of a passage as UTF-16 ranges, trimmed of white space; a sentence that the
// passage breaks across lines is rejoined, while a short line without closing punctuation (a
// heading) stays on its own unless the text plainly runs on.
std::vector<Utf16Range> sentenceRanges(std::u16string_view text) {
  const std::vector<Utf16Range> pieces = splitSentences(text);
  std::vector<Utf16Range> ranges;
  bool joinNext = false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    auto start = static_cast<std::size_t>(pieces[i].lower);
    auto end = static_cast<std::size_t>(pieces[i].upper);
    while (start < end && isWhitespaceUnit(text[start])) ++start;
    while (end > start && isWhitespaceUnit(text[end - 1])) --end;
    if (start == end) continue;
    if (joinNext && !ranges.empty()) {
      ranges.back().upper = static_cast<std::int64_t>(end);
    } else {
      ranges.push_back({static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)});
    }

    const bool endsWithLineBreak = Unicode::isNewline(text[pieces[i].upper - 1]);
    const char16_t last = text[end - 1];
    const bool closed = last == u'.' || last == u'!' || last == u'?' || last == u':';
    const auto runsOn = [&] {
      for (std::size_t next = i + 1; next < pieces.size(); ++next) {
        for (auto at = static_cast<std::size_t>(pieces[next].lower);
             at < static_cast<std::size_t>(pieces[next].upper); ++at) {
          if (isWhitespaceUnit(text[at])) continue;
          const char32_t first = codePointAt(text, at);
          return Unicode::isLowercaseLetter(first) || Unicode::isDecimalDigit(first);
        }
      }
      return false;
    };
    joinNext = endsWithLineBreak && !closed && (end - start > 39 || runsOn());
  }
  return ranges;
}

// A set of bits, one per claim term or number.
class Bits {
 public:
  explicit Bits(std::size_t size) : words_((size + 63) / 64, 0) {}
  void set(std::size_t bit) { words_[bit / 64] |= std::uint64_t{1} << (bit % 64); }
  void clear() { std::fill(words_.begin(), words_.end(), 0); }
  void merge(const Bits& other) {
    for (std::size_t i = 0; i < words_.size(); ++i) words_[i] |= other.words_[i];
  }
  std::size_t count() const {
    std::size_t total = 0;
    for (const auto word : words_) total += static_cast<std::size_t>(std::popcount(word));
    return total;
  }

 private:
  std::vector<std::uint64_t> words_;
};

// A passage's sentence ranges and, for each of its terms and numbers, the ranges that hold it;
// worked out once per answer. Words and numbers never reach across the white space between two
// ranges, so the terms and numbers of a window are those of its ranges together.
struct PassageIndex {
  std::int64_t label = 0;
  std::u16string text;
  std::vector<Utf16Range> ranges;
  std::unordered_map<std::string, std::vector<std::size_t>> termRanges;
  std::unordered_map<std::u16string, std::vector<std::size_t>> numberRanges;

  explicit PassageIndex(const RetrievedPassage& passage)
      : label(passage.label), text(toUtf16(passage.text)), ranges(sentenceRanges(text)) {
    for (std::size_t r = 0; r < ranges.size(); ++r) {
      for (auto& term : CitationVerifier::terms(fromUtf16(slice(text, ranges[r])))) {
        termRanges[std::move(term)].push_back(r);
      }
    }
    // One pass over the whole text; each number lies inside one range.
    std::size_t r = 0;
    for (const auto& match : numberPattern().matches(text)) {
      while (r < ranges.size() && ranges[r].upper <= match.range.lower) ++r;
      if (r == ranges.size()) break;
      if (match.range.lower < ranges[r].lower) continue;
      auto& holders = numberRanges[numberText(slice(text, match.range))];
      if (holders.empty() || holders.back() != r) holders.push_back(r);
    }
  }
};

// What an excerpt must hold for a claim: the claim's terms and numbers, without a list prefix
// ("Step 2:" must not ask the passage for a 2).
struct ClaimWords {
  std::vector<std::string> terms;
  std::vector<std::u16string> numbers;
};

ClaimWords claimWords(std::string_view claim) {
  std::u16string text = toUtf16(claim);
  if (const auto prefix = listPrefixPattern().firstMatch(text)) {
    text.erase(static_cast<std::size_t>(prefix->range.lower),
               static_cast<std::size_t>(prefix->range.length()));
  }
  const TermSet terms = CitationVerifier::terms(fromUtf16(text));
  const NumberSet numberSet = numbers(text);
  return {{terms.begin(), terms.end()}, {numberSet.begin(), numberSet.end()}};
}

struct Window {
  std::size_t first = 0;
  std::size_t size = 0;
  std::size_t shared = 0;
  double value = 0;
};

// Marks, for every range of the passage, which of `words` it holds.
template <typename Word>
std::vector<Bits> rangeBits(const std::vector<Word>& words,
                            const std::unordered_map<Word, std::vector<std::size_t>>& holders,
                            std::size_t rangeCount) {
  std::vector<Bits> bits(rangeCount, Bits(words.size()));
  for (std::size_t w = 0; w < words.size(); ++w) {
    const auto found = holders.find(words[w]);
    if (found == holders.end()) continue;
    for (const auto r : found->second) bits[r].set(w);
  }
  return bits;
}

std::optional<Quote> bestQuote(const ClaimWords& claim, const PassageIndex& passage) {
  if (claim.terms.empty() || passage.ranges.empty()) return std::nullopt;
  const std::size_t rangeCount = passage.ranges.size();
  const std::vector<Bits> termBits = rangeBits(claim.terms, passage.termRanges, rangeCount);
  const std::vector<Bits> numberBits = rangeBits(claim.numbers, passage.numberRanges, rangeCount);

  std::optional<Window> best;
  Bits shared(claim.terms.size());
  Bits found(claim.numbers.size());
  const std::size_t largest = std::min<std::size_t>(3, rangeCount);
  for (std::size_t size = 1; size <= largest; ++size) {
    for (std::size_t first = 0; first + size <= rangeCount; ++first) {
      shared.clear();
      found.clear();
      for (std::size_t r = first; r < first + size; ++r) {
        shared.merge(termBits[r]);
        found.merge(numberBits[r]);
      }
      if (found.count() != claim.numbers.size()) continue;
      const std::size_t sharedCount = shared.count();
      const double value = static_cast<double>(sharedCount) - 1.5 * static_cast<double>(size - 1);
      if ((!best && value > 0) || (best && value > best->value)) {
        best = Window{first, size, sharedCount, value};
      }
    }
  }
  if (!best) return std::nullopt;
  const double score = static_cast<double>(best->shared) / static_cast<double>(claim.terms.size());
  if (score < Grounding::minimumQuoteScore ||
      best->shared < std::min<std::size_t>(3, claim.terms.size())) {
    return std::nullopt;
  }
  const Utf16Range range{passage.ranges[best->first].lower,
                         passage.ranges[best->first + best->size - 1].upper};
  return Quote{passage.label, fromUtf16(slice(passage.text, range)), range, score};
}

// Builds each passage's index the first time a claim cites it.
class PassageTable {
 public:
  explicit PassageTable(const std::vector<RetrievedPassage>& passages) {
    for (const auto& passage : passages) passages_.emplace(passage.label, &passage);
  }

  const PassageIndex* find(std::int64_t label) {
    const auto indexed = indexes_.find(label);
    if (indexed != indexes_.end()) return &indexed->second;
    const auto passage = passages_.find(label);
    if (passage == passages_.end()) return nullptr;
    return &indexes_.emplace(label, PassageIndex(*passage->second)).first->second;
  }

 private:
  std::map<std::int64_t, const RetrievedPassage*> passages_;  // the first passage of each label
  std::map<std::int64_t, PassageIndex> indexes_;
};

class SegmentBuilder {
 public:
  void addProse(std::u16string_view text) { prose_ += fromUtf16(text); }

  void add(AnswerSegment segment) {
    flush();
    if (std::holds_alternative<AnswerSegment::Claim>(segment.value)) {
      ++answer_.supportedClaims;
    } else if (std::holds_alternative<AnswerSegment::Unverified>(segment.value)) {
      ++answer_.unverifiedClaims;
    }
    answer_.segments.push_back(std::move(segment));
  }

  GroundedAnswer finish() {
    flush();
    return std::move(answer_);
  }

 private:
  void flush() {
    if (prose_.empty()) return;
    answer_.segments.push_back({AnswerSegment::Prose{std::move(prose_)}});
    prose_.clear();
  }

  std::string prose_;
  GroundedAnswer answer_;
};

}  // namespace

namespace Grounding {

GroundedAnswer ground(std::string_view answer, const std::vector<RetrievedPassage>& passages) {
  PassageTable table(passages);
  SegmentBuilder builder;
  const std::u16string text = toUtf16(answer);
  for (const auto& range : splitSentences(text)) {
    const std::u16string_view piece = slice(text, range);
    const std::vector<std::int64_t> labels = citedLabels(piece);
    std::string claim(
        Unicode::trimmingWhitespace(fromUtf16(markerPattern().replacingMatches(piece, u""))));
    const bool markedByModel = claim.starts_with("Unverified:");
    if (labels.empty() && !markedByModel) {
      builder.addProse(piece);
      continue;
    }

    std::size_t leading = 0;
    while (leading < piece.size() && isWhitespaceUnit(piece[leading])) ++leading;
    builder.addProse(piece.substr(0, leading));
    if (markedByModel) {
      builder.add({AnswerSegment::Unverified{std::move(claim), {}}});
    } else {
      std::vector<Quote> quotes;
      std::optional<ClaimWords> words;
      for (const auto label : labels) {
        const PassageIndex* passage = table.find(label);
        if (!passage) continue;
        if (!words) words = claimWords(claim);
        if (auto quote = bestQuote(*words, *passage)) quotes.push_back(std::move(*quote));
      }
      if (quotes.empty()) {
        builder.add({AnswerSegment::Unverified{std::move(claim), labels}});
      } else {
        builder.add({AnswerSegment::Claim{std::move(claim), std::move(quotes)}});
      }
    }
    if (piece.ends_with(u"\r\n")) {
      builder.addProse(u"\r\n");
    } else if (piece.ends_with(u'\n')) {
      builder.addProse(u"\n");
    }
  }
  return builder.finish();
}

}  // namespace Grounding

nlohmann::json toJSON(const Quote& quote) {
  return {{"label", quote.label},
          {"text", quote.text},
          {"range", {quote.range.lower, quote.range.upper}},
          {"score", JSONCoding::finiteNumber(quote.score, "score")}};
}

Quote quoteFromJSON(const nlohmann::json& object, std::string_view path) {
  Quote quote;
  quote.label = JSONCoding::int64(object, "label", path);
  quote.text = JSONCoding::string(object, "text", path);
  const std::string rangePath = JSONCoding::memberPath(path, "range");
  const auto& range = JSONCoding::member(object, "range", path);
  JSONCoding::requireArray(range, rangePath);
  if (range.size() != 2) {
    throw DecodingError("Expected a range of two bounds.", rangePath);
  }
  quote.range = {JSONCoding::int64Value(range[0], JSONCoding::elementPath(rangePath, 0)),
                 JSONCoding::int64Value(range[1], JSONCoding::elementPath(rangePath, 1))};
  if (quote.range.upper < quote.range.lower) {
    throw DecodingError("Range requires lowerBound <= upperBound", rangePath);
  }
  quote.score = JSONCoding::number(object, "score", path);
  return quote;
}

}  // namespace lh
