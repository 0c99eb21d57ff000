// Feeds arbitrary bytes to citation verification and answer grounding. The input is an answer
// and passage texts separated by the byte 0x1E (passages get the labels 1, 2, …, or each label
// twice when the first byte is odd, so that shared labels are met too); texts are made
// well-formed UTF-8 first, as every stored passage is. Beyond not crashing, it checks that
// every quote is exactly its passage cut at its UTF-16 range (never through a surrogate pair),
// within the passage, scored from 0.45 to 1, one per label of a claim; that the claim counts
// match the segments; and that verification changes nothing but the numbers in markers, and
// re-points only to labels that passages carry.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/CitationVerifier.h"
#include "core/assistant/Grounding.h"
#include "core/text/Regex.h"
#include "core/text/Utf8.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

std::vector<std::string> pieces(std::string_view bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = bytes.find('\x1e', start);
    out.push_back(lh::utf8Repairing(bytes.substr(start, end - start)));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

std::string withoutDigits(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }),
             text.end());
  return text;
}

const lh::RetrievedPassage* firstWithLabel(const std::vector<lh::RetrievedPassage>& passages,
                                           std::int64_t label) {
  for (const auto& passage : passages) {
    if (passage.label == label) return &passage;
  }
  return nullptr;
}

void checkQuote(const lh::Quote& quote, const std::vector<lh::RetrievedPassage>& passages) {
  const lh::RetrievedPassage* passage = firstWithLabel(passages, quote.label);
  require(passage != nullptr, "a quote comes from a passage the answer was given");
  const std::u16string text = lh::toUtf16(passage->text);
  require(0 <= quote.range.lower && quote.range.lower <= quote.range.upper &&
              quote.range.upper <= static_cast<std::int64_t>(text.size()),
          "a quote's range lies within its passage");
  require(lh::toUtf16(quote.text) == lh::slice(text, quote.range),
          "a quote is its passage cut at its range");
  require(quote.score >= lh::Grounding::minimumQuoteScore && quote.score <= 1.0,
          "a quote's score is from 0.45 to 1");
}

void checkGrounding(std::string_view answer, const std::vector<lh::RetrievedPassage>& passages) {
  const lh::GroundedAnswer grounded = lh::Grounding::ground(answer, passages);
  std::int64_t claims = 0;
  std::int64_t unverified = 0;
  for (const lh::AnswerSegment& segment : grounded.segments) {
    if (const auto* claim = std::get_if<lh::AnswerSegment::Claim>(&segment.value)) {
      ++claims;
      require(!claim->quotes.empty(), "a supported claim has a quote");
      std::set<std::int64_t> labels;
      for (const lh::Quote& quote : claim->quotes) {
        checkQuote(quote, passages);
        require(labels.insert(quote.label).second, "a claim has one quote per label");
      }
    } else if (const auto* open = std::get_if<lh::AnswerSegment::Unverified>(&segment.value)) {
      ++unverified;
      const std::set<std::int64_t> labels(open->citedLabels.begin(), open->citedLabels.end());
      require(labels.size() == open->citedLabels.size(), "cited labels do not repeat");
    }
  }
  require(grounded.supportedClaims == claims, "supported claims are counted");
  require(grounded.unverifiedClaims == unverified, "unverified claims are counted");
}

void checkVerification(std::string_view answer, const std::vector<lh::RetrievedPassage>& passages) {
  const lh::CitationVerifier::Result result = lh::CitationVerifier::verify(answer, passages);
  if (result.corrections.empty()) {
    require(result.text == answer, "an answer with nothing to correct is unchanged");
    return;
  }
  require(withoutDigits(result.text) == withoutDigits(std::string(answer)),
          "verification changes only the numbers of markers");
  for (const auto& correction : result.corrections) {
    require(correction.from != correction.to, "a correction changes the label");
    require(firstWithLabel(passages, correction.to) != nullptr,
            "a citation is re-pointed to a passage the answer was given");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool sharedLabels = data[0] % 2 == 1;
  const std::vector<std::string> texts =
      pieces(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  const std::string& answer = texts.front();
  std::vector<lh::RetrievedPassage> passages;
  for (std::size_t k = 1; k < texts.size(); ++k) {
    const auto label = static_cast<std::int64_t>(sharedLabels ? (k + 1) / 2 : k);
    passages.push_back({.label = label,
                        .source = lh::SourceRef::document(std::to_string(k), "Doc", 1),
                        .text = texts[k],
                        .score = 1.0,
                        .retriever = "documents"});
  }
  checkGrounding(answer, passages);
  checkVerification(answer, passages);
  return 0;
}
