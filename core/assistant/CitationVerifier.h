#pragma once
// Checks the citations of a finished answer against the passages the prompt carried, and
// re-points a sentence's single citation "[n]" to another passage that supports the sentence
// clearly better. It never adds, removes or merges citations and never changes any other
// character of the answer.
//
// A cited sentence is a run without ".", "!", "?" or a line break, an optional terminator and
// one or more markers ("[3]", "[1, 2]"). A sentence is re-pointed only when it has at least four
// terms, exactly one single-number marker, a cited label that some passage carries, and another
// passage whose term overlap with the sentence is at least 0.5 and at least twice the cited
// passage's overlap plus 0.15.
//
// `terms` is also the term rule of answer grounding: the text lower-cased, split at every
// character that is not a letter, mark or number, pieces of at least 3 characters outside a
// 68-word stop list, each cut to its first 6 characters ("temperatures" gives "temper").
//
// Pure functions: safe from any thread; the stop list and the patterns are built once.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/assistant/RetrievedPassage.h"

namespace lh::CitationVerifier {

using TermSet = std::unordered_set<std::string>;

// One re-pointed citation.
struct Correction {
  std::int64_t from = 0;  // the label the sentence cited
  std::int64_t to = 0;    // the label that now stands in its place
  // The sentence without its single-number markers, trimmed of blanks and tabs (not line breaks).
  std::string sentence;
  bool operator==(const Correction&) const = default;
};

struct Result {
  std::string text;
  std::vector<Correction> corrections;  // in the order of the sentences
};

// The answer with its re-pointed citations, and the corrections made. With fewer than two
// passages, or nothing to correct, the text comes back unchanged.
Result verify(std::string_view answer, const std::vector<RetrievedPassage>& passages);

// The term set of a text (see above).
TermSet terms(std::string_view text);

}  // namespace lh::CitationVerifier
