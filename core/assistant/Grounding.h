#pragma once
// Checks an answer against the passages it cites and cuts it into segments: plain prose, claims
// supported by a verbatim quote from a cited passage, and claims that could not be verified. The
// transcript shows each supported claim with its quotes and marks every unverified one, so the
// reader sees which sentences the library really backs. Computed when an answer is shown; never
// stored.
//
// A claim is a sentence that cites passages ("[1]", "[1, 2]"). For each cited passage the best
// excerpt of one to three consecutive passage sentences is chosen: it must contain every number
// of the claim, and it scores the share of the claim's terms (CitationVerifier::terms) that it
// holds, a larger excerpt paying 1.5 terms per extra sentence. An excerpt becomes a quote when
// its share is at least 0.45 and it holds at least min(3, claim terms) terms. A sentence the
// model itself began with "Unverified:" stays unverified.
//
// Quote ranges are UTF-16 offsets into the passage text (they map one to one onto the app's
// QString), and a quote's text is exactly the passage text cut at its range.
// A pure function: safe from any thread; the patterns are compiled once.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/assistant/RetrievedPassage.h"
#include "core/text/Regex.h"

namespace lh {

// A verbatim excerpt of a cited passage.
struct Quote {
  std::int64_t label = 0;  // the passage it comes from
  std::string text;        // exactly as it stands in the passage text
  Utf16Range range;        // where, in UTF-16 code units of the passage text
  double score = 0;        // the share of the claim's terms the excerpt holds, 0 to 1
  bool operator==(const Quote&) const = default;
};

// One piece of an answer.
struct AnswerSegment {
  // Answer text that makes no cited claim, character for character.
  struct Prose {
    std::string text;
    bool operator==(const Prose&) const = default;
  };
  // A cited sentence supported by at least one quote: the sentence without its markers, trimmed;
  // at most one quote per cited label, in the order the sentence cites them.
  struct Claim {
    std::string text;
    std::vector<Quote> quotes;
    bool operator==(const Claim&) const = default;
  };
  // A cited sentence without a quote, or one the model marked "Unverified:" (then no labels).
  struct Unverified {
    std::string text;
    std::vector<std::int64_t> citedLabels;  // in order of first appearance, no repeats
    bool operator==(const Unverified&) const = default;
  };

  std::variant<Prose, Claim, Unverified> value;
  bool operator==(const AnswerSegment&) const = default;
};

struct GroundedAnswer {
  std::vector<AnswerSegment> segments;
  std::int64_t supportedClaims = 0;   // the number of Claim segments
  std::int64_t unverifiedClaims = 0;  // the number of Unverified segments
  bool operator==(const GroundedAnswer&) const = default;
};

namespace Grounding {

// The lowest share of a claim's terms at which an excerpt is accepted as a quote.
inline constexpr double minimumQuoteScore = 0.45;

// The answer cut into segments (see above). Passages sharing a label: the first one is used.
GroundedAnswer ground(std::string_view answer, const std::vector<RetrievedPassage>& passages);

}  // namespace Grounding

// {"label": 1, "text": …, "range": [lower, upper], "score": 0.8}
nlohmann::json toJSON(const Quote& quote);
// Throws DecodingError when a member is missing or of the wrong type.
Quote quoteFromJSON(const nlohmann::json& json, std::string_view path = {});

}  // namespace lh
