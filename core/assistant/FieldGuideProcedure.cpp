/*
 * Cuts articles down to their steps and other names, and shortens texts to a character budget
 * around the lines that match a question. For shortening, fit counts the matched terms of each
 * text, allocate turns those counts into shares of the budget, and excerpt cuts each text to its
 * share, scoring single lines with the same matcher and joining the survivors through render.
 * Matching always ends in isCovered, so whole texts and single lines are judged alike. The
 * functions share no state beyond the constants.
 */
#include "core/assistant/FieldGuideProcedure.h"

#include <algorithm>
#include <numeric>

#include "core/text/Unicode.h"

namespace lh::FieldGuideProcedure {

namespace {

// The leading line feed ties a marker to the start of a line, so the same words in mid-sentence do
// not end the steps.
constexpr std::string_view alsoMarker = "\nAlso: ";
constexpr std::string_view adaptedMarker = "\nAdapted from ";
constexpr std::string_view stepsHeading = "What to do";
// Shorter terms must equal a word, otherwise "arm" would match "army".
constexpr std::size_t shortestPrefixTerm = 4;
constexpr std::size_t shortestStem = 4;

std::size_t length(std::string_view text) { return Unicode::characterCount(text); }

// The text cut at line feeds, empty lines dropped, lines kept as they are.
std::vector<std::string> nonEmptyLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The bound includes the text's size so that a start just past a final line feed is still legal;
  // the empty piece found there is dropped.
  while (start <= text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    if (end > start) lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

// Whether `word` begins with `start` and the start ends between two characters, as a text
// comparison by characters would see it ("cafe" does not start "cafe" + U+0301).
bool startsWith(std::string_view word, std::string_view start) {
  if (!word.starts_with(start)) return false;
  if (word.size() == start.size() || start.empty()) return true;
  // The bytes already agree, so this takes as many characters from the word as the start has; a
  // combining mark after the start makes that piece longer in bytes and the test fails.
  return Unicode::prefix(word, length(start)).size() == start.size();
}

// Tries the cheap exact lookup first, then prefixes, then stems; a null wordStems turns stemming
// off.
bool isCovered(const std::string& term, const std::unordered_set<std::string>& words,
               const std::unordered_set<std::string>* wordStems) {
  if (words.count(term) != 0) return true;
  if (length(term) >= shortestPrefixTerm) {
    for (const auto& word : words) {
      if (startsWith(word, term)) return true;
    }
  }
  if (!wordStems) return false;
  const std::string termStem = stem(term);
  if (length(termStem) < shortestStem) return false;
  if (wordStems->count(termStem) != 0) return true;
  for (const auto& wordStem : *wordStems) {
    // Without this limit the word "bit" would cover the term "bitter", because the test below also
    // accepts a word stem that starts the term's stem.
    if (length(wordStem) < shortestStem) continue;
    // Both directions count: "infected" gives "infect", which starts "infection", whichever of the
    // two is the term.
    if (startsWith(wordStem, termStem) || startsWith(termStem, wordStem)) return true;
  }
  return false;
}

// Lines chosen from a text, ranked for removal: lower score first, then the longer line.
struct RankedLine {
  std::size_t index;
  std::size_t score;
  std::size_t length;
};

std::string leadingLinesThatFit(const std::vector<std::string>& lines, std::size_t maxChars) {
  const std::string tail = "\n" + std::string(ellipsis);
  std::string result;
  for (const auto& line : lines) {
    std::string candidate = result.empty() ? line : result + "\n" + line;
    // The tail is counted in every trial, so an accepted line leaves room for the closing
    // ellipsis.
    if (length(candidate + tail) <= maxChars) result = std::move(candidate);
  }
  return result + tail;
}

}  // namespace

std::string steps(std::string_view article) {
  std::size_t bodyEnd = article.size();
  for (const auto marker : {alsoMarker, adaptedMarker}) {
    // A missing marker gives npos, the largest value, which the minimum discards.
    bodyEnd = std::min(bodyEnd, article.find(marker));
  }
  const std::vector<std::string> lines = nonEmptyLines(article.substr(0, bodyEnd));
  const auto heading = std::find(lines.begin(), lines.end(), stepsHeading);
  if (heading == lines.end()) return joined(lines);
  // The heading itself is skipped; when it is the last line, the start equals the line count and
  // the result is empty.
  return joined(lines, static_cast<std::size_t>(heading - lines.begin()) + 1);
}

std::vector<std::string> alsoTerms(std::string_view article) {
  const auto marker = article.find(alsoMarker);
  if (marker == std::string_view::npos) return {};
  std::string_view line = article.substr(marker + alsoMarker.size());
  line = line.substr(0, line.find('\n'));
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= line.size()) {
    const auto end = std::min(line.find(',', start), line.size());
    const std::string_view item =
        Unicode::trimmingHorizontalWhitespace(line.substr(start, end - start));
    if (!item.empty()) items.emplace_back(item);
    start = end + 1;
  }
  return items;
}

// Whenever a suffix is cut, at least four characters remain, enough for shortestStem. Only one
// suffix goes: "dressings" gives "dressing", not "dress".
std::string stem(std::string_view word) {
  const std::size_t characters = length(word);
  if (word.ends_with("ing") && characters > 6) return std::string(word.substr(0, word.size() - 3));
  if (word.ends_with("ed") && characters > 5) return std::string(word.substr(0, word.size() - 2));
  if (word.ends_with("s") && characters > 4) return std::string(word.substr(0, word.size() - 1));
  return std::string(word);
}

std::unordered_set<std::string> stems(const std::unordered_set<std::string>& words) {
  std::unordered_set<std::string> result;
  for (const auto& word : words) result.insert(stem(word));
  return result;
}

std::vector<std::string> matchedTerms(std::string_view text, const std::vector<std::string>& terms,
                                      bool stem) {
  std::unordered_set<std::string> words;
  for (auto& word : Unicode::alphanumericWords(Unicode::lowercased(text))) {
    words.insert(std::move(word));
  }
  // The flag hides the function stem in this body, so the stems come from stems(). With stemming
  // off the set stays empty and is not passed on.
  const std::unordered_set<std::string> wordStems = stem ? stems(words) : decltype(words){};
  std::vector<std::string> matched;
  for (const auto& term : terms) {
    if (isCovered(term, words, stem ? &wordStems : nullptr)) matched.push_back(term);
  }
  return matched;
}

std::size_t matchCount(std::string_view text, const std::vector<std::string>& terms) {
  return matchedTerms(text, terms, false).size();
}

std::string render(const std::set<std::size_t>& selection, const std::vector<std::string>& lines) {
  std::string out;
  std::optional<std::size_t> previous;
  for (const auto index : selection) {
    if (previous) {
      out += '\n';
      if (index != *previous + 1) {
        out += ellipsis;
        out += '\n';
      }
    }
    out += lines.at(index);
    previous = index;
  }
  return out;
}

std::string excerpt(std::string_view text, const std::vector<std::string>& terms,
                    std::size_t maxChars) {
  if (length(text) <= maxChars) return std::string(text);
  const std::vector<std::string> lines = nonEmptyLines(text);
  std::vector<std::size_t> scores;
  scores.reserve(lines.size());
  for (const auto& line : lines) scores.push_back(matchCount(line, terms));

  std::set<std::size_t> selection;
  // Neighbours keep a matching line in context, but one that matches nothing keeps score 0 and is
  // therefore among the first to be removed.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (scores[i] == 0) continue;
    selection.insert(i);
    if (i > 0) selection.insert(i - 1);
    if (i + 1 < lines.size()) selection.insert(i + 1);
  }
  if (selection.empty()) return leadingLinesThatFit(lines, maxChars);

  std::vector<RankedLine> ranking;
  for (const auto index : selection)
    ranking.push_back({index, scores[index], length(lines[index])});
  // Stable sorting keeps text order among full ties, so the earlier line goes first.
  std::stable_sort(ranking.begin(), ranking.end(), [](const RankedLine& a, const RankedLine& b) {
    if (a.score != b.score) return a.score < b.score;
    return a.length > b.length;
  });

  std::string rendered = render(selection, lines);
  std::vector<std::size_t> removed;
  // The ranking holds each selected line once and the loop stops at one line, so next stays within
  // it.
  for (std::size_t next = 0; length(rendered) > maxChars && selection.size() >= 2; ++next) {
    const std::size_t index = ranking[next].index;
    removed.push_back(index);
    selection.erase(index);
    rendered = render(selection, lines);
  }
  // Removing a long line can free room for lines dropped before it, so they are retried, strongest
  // first. With a limit of 20 and adjacent lines of 6, 30 and 10 characters scoring 0, 1 and 2,
  // the first two are removed; the 30 still does not fit, but the 6 returns, giving 19 with the
  // ellipsis line.
  for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
    std::set<std::size_t> candidate = selection;
    candidate.insert(*it);
    std::string candidateText = render(candidate, lines);
    if (length(candidateText) <= maxChars) {
      selection = std::move(candidate);
      rendered = std::move(candidateText);
    }
  }
  // Only a single remaining line can still be too long here. One character is kept for the
  // ellipsis, which is why maxChars must be at least 1.
  if (length(rendered) > maxChars) {
    return std::string(Unicode::prefix(rendered, maxChars - 1)) + std::string(ellipsis);
  }
  return rendered;
}

// Lengths 100, 500 and 900 with weights 1, 1, 2 and budget 800 give first shares of 200, 200 and
// 400. The 100 is granted in full, and the remaining 700 splits into 233 and 466, with one
// character lost to truncation. Both vectors must have the same size.
std::vector<std::int64_t> allocate(const std::vector<std::int64_t>& lengths,
                                   const std::vector<std::int64_t>& weights, std::int64_t budget) {
  std::vector<std::int64_t> granted(lengths.size(), 0);
  std::vector<bool> open(lengths.size(), true);
  std::int64_t remainder = budget;
  while (remainder > 0) {
    std::int64_t totalWeight = 0;
    bool anyOpen = false;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      if (!open[i]) continue;
      anyOpen = true;
      totalWeight += weights[i];
    }
    if (!anyOpen) break;
    // Avoids a division by zero when the open items all have weight 0.
    totalWeight = std::max<std::int64_t>(totalWeight, 1);
    // Fitting items are collected before any is granted, so all of a round's shares use the same
    // remainder and total weight, whatever the item order.
    std::vector<std::size_t> fitting;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      if (open[i] && lengths[i] <= remainder * weights[i] / totalWeight) fitting.push_back(i);
    }
    if (fitting.empty()) {
      for (std::size_t i = 0; i < lengths.size(); ++i) {
        if (open[i]) granted[i] = remainder * weights[i] / totalWeight;
      }
      break;
    }
    // Each such round closes at least one item, so the outer loop ends.
    for (const auto i : fitting) {
      granted[i] = lengths[i];
      remainder -= lengths[i];
      open[i] = false;
    }
  }
  return granted;
}

std::vector<std::optional<std::string>> fit(const std::vector<std::string>& texts,
                                            const std::vector<std::string>& terms,
                                            std::int64_t maxChars, std::int64_t budget) {
  std::vector<std::size_t> relevant;
  std::vector<std::int64_t> lengths;
  std::vector<std::int64_t> weights;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto count = static_cast<std::int64_t>(matchCount(texts[i], terms));
    // An unmatched text takes no part in the sharing and its result stays absent.
    if (count == 0) continue;
    relevant.push_back(i);
    // Capping before the sharing leaves what a long text may not use to the others.
    lengths.push_back(std::min(static_cast<std::int64_t>(length(texts[i])), maxChars));
    weights.push_back(count);
  }
  const std::vector<std::int64_t> grants = allocate(lengths, weights, budget);
  std::vector<std::optional<std::string>> excerpts(texts.size());
  // Grants are numbered by relevant text, so relevant maps each one back to its place in the
  // input.
  for (std::size_t r = 0; r < relevant.size(); ++r) {
    // A share of nothing leaves nothing to show; the retriever makes no passage of it.
    excerpts[relevant[r]] =
        grants[r] > 0 ? excerpt(texts[relevant[r]], terms, static_cast<std::size_t>(grants[r]))
                      : std::string();
  }
  return excerpts;
}

}  // namespace lh::FieldGuideProcedure
