// The field-guide lead choice of RetrievalCoordinator.

#include <algorithm>
#include <set>

#include "core/assistant/FieldGuideProcedure.h"
#include "core/assistant/RetrievalCoordinator.h"

namespace lh {

const RetrievalCoordinator::FieldGuideLeadPolicy
    RetrievalCoordinator::FieldGuideLeadPolicy::standard{};

namespace {

constexpr std::string_view fieldGuideRetriever = "fieldguide";

struct Candidate {
  const RetrievedPassage* passage;
  std::size_t topicCount;
  std::size_t matchedCount;
};

// Candidates in the order of the choice: most topic matches, then most matched terms, then the
// better-placed passage.
bool ranksBefore(const Candidate& a, const Candidate& b) {
  if (a.topicCount != b.topicCount) return a.topicCount > b.topicCount;
  if (a.matchedCount != b.matchedCount) return a.matchedCount > b.matchedCount;
  return a.passage->label < b.passage->label;
}

std::string topicText(const RetrievedPassage& passage) {
  std::string text = passage.source.title();
  if (passage.keywords) {
    for (const std::string& keyword : *passage.keywords) text += ". " + keyword;
  }
  return text;
}

Candidate score(const RetrievedPassage& passage, const std::vector<std::string>& terms,
                const RetrievalCoordinator::FieldGuideLeadPolicy& policy) {
  const std::vector<std::string> body =
      FieldGuideProcedure::matchedTerms(passage.text, terms, policy.stem);
  if (!policy.topic) return {&passage, 0, body.size()};
  const std::vector<std::string> topic =
      FieldGuideProcedure::matchedTerms(topicText(passage), terms, policy.stem);
  std::set<std::string> distinct(body.begin(), body.end());
  distinct.insert(topic.begin(), topic.end());
  return {&passage, topic.size(), distinct.size()};
}

}  // namespace

std::optional<RetrievedPassage> RetrievalCoordinator::fieldGuideLead(
    const std::vector<RetrievedPassage>& passages, std::string_view question,
    const FieldGuideLeadPolicy& policy) {
  const std::vector<std::string> terms = RetrievalCoordinator::terms(question);
  // In topic mode a passage's matched count counts each term once, so the question's terms are
  // counted once too: repeating a word must not raise the bar out of reach ("burn burn" would
  // otherwise need two matches of a single distinct term).
  const std::size_t termCount =
      policy.topic ? std::set<std::string>(terms.begin(), terms.end()).size() : terms.size();
  const auto need = std::min<std::int64_t>(static_cast<std::int64_t>(termCount), policy.minMatched);
  if (need < 1) return std::nullopt;

  std::vector<Candidate> scored;
  for (const RetrievedPassage& passage : passages) {
    if (passage.retriever == fieldGuideRetriever) scored.push_back(score(passage, terms, policy));
  }
  std::vector<Candidate> kept = scored;
  if (policy.firstOnly && !kept.empty()) {
    kept = {*std::min_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
      return a.passage->label < b.passage->label;
    })};
  }
  if (kept.empty()) return std::nullopt;
  std::sort(kept.begin(), kept.end(), ranksBefore);
  const Candidate& best = kept.front();

  if (static_cast<std::int64_t>(best.topicCount) < policy.minTopic) return std::nullopt;
  if (static_cast<std::int64_t>(best.matchedCount) < need) return std::nullopt;
  if (static_cast<double>(best.matchedCount) <
      static_cast<double>(termCount) * policy.minCoverage) {
    return std::nullopt;
  }

  std::sort(scored.begin(), scored.end(), ranksBefore);
  const auto runnerUp = std::find_if(scored.begin(), scored.end(), [&](const Candidate& c) {
    return c.passage->label != best.passage->label;
  });
  if (runnerUp != scored.end() && runnerUp->topicCount == best.topicCount &&
      static_cast<std::int64_t>(best.matchedCount) -
              static_cast<std::int64_t>(runnerUp->matchedCount) <
          policy.margin) {
    return std::nullopt;
  }
  return *best.passage;
}

}  // namespace lh
