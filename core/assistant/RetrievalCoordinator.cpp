/*
 * Turns a question into numbered passages by asking several retrievers at once and merging their
 * lists under fixed limits. Control runs from retrieve, which returns early when terms finds
 * nothing to search for, through one task per retriever to merge. There normalise has to run
 * first, because raw scores of different retrievers cannot be compared. An Admission object local
 * to the call then carries counts, seen keys and the character total through both passes, so what
 * the reserved pass admits uses up room in the main pass. standard wires up the retrievers, and
 * their order decides ties.
 */
#include "core/assistant/RetrievalCoordinator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/assistant/DocumentRetriever.h"
#include "core/assistant/PageRetriever.h"
#include "core/assistant/ReferenceRetriever.h"
#include "core/assistant/VideoRetriever.h"
#include "core/storage/Error.h"
#include "core/storage/Log.h"
#include "core/storage/RunConcurrently.h"
#include "core/text/Unicode.h"

namespace lh {

namespace {

// Words that carry no topic: function words, greetings and chat filler. "a" and "i" are listed
// although one-character pieces are dropped anyway.
constexpr std::array<std::string_view, 108> stopWords = {
    "the",    "a",    "an",      "and",     "or",        "of",    "to",      "in",    "on",
    "for",    "with", "how",     "do",      "i",         "is",    "are",     "what",  "can",
    "should", "my",   "you",     "it",      "this",      "that",  "be",      "from",  "at",
    "by",     "if",   "when",    "does",    "about",     "there", "here",    "hey",   "hi",
    "hello",  "yo",   "thanks",  "thank",   "please",    "ok",    "okay",    "sure",  "yes",
    "no",     "me",   "we",      "us",      "they",      "them",  "your",    "our",   "their",
    "his",    "her",  "its",     "was",     "were",      "will",  "would",   "could", "have",
    "has",    "had",  "not",     "but",     "so",        "just",  "like",    "any",   "some",
    "more",   "also", "than",    "then",    "into",      "out",   "up",      "down",  "over",
    "again",  "tell", "know",    "want",    "need",      "help",  "which",   "who",   "why",
    "where",  "much", "many",    "get",     "give",      "make",  "use",     "am",    "did",
    "done",   "good", "morning", "evening", "afternoon", "bye",   "goodbye", "test",  "testing"};

// The set is built on the first call and only read afterwards, so concurrent searches can share
// it. The words are lower case, so the caller must lower-case its text first, as terms does.
bool isStopWord(std::string_view word) {
  static const std::set<std::string_view> set(stopWords.begin(), stopWords.end());
  return set.count(word) > 0;
}

// Puts one retriever's scores on the common scale: the list spans 0.5 to 1.0, or is all 1.0
// when its scores are equal, and is sorted best first (ties keep the retriever's order).
// A passage with a score that is not a finite number carries no usable rank; it is dropped so
// that it can neither poison the scale of its list nor reach the answer.
void normalise(std::vector<RetrievedPassage>& list) {
  const auto notFinite = [](const RetrievedPassage& p) { return !std::isfinite(p.score); };
  const auto firstBad = std::find_if(list.begin(), list.end(), notFinite);
  if (firstBad != list.end()) {
    // The count and the retriever's name are read before the erase, which moves elements and would
    // invalidate firstBad.
    Log::app().warning("{} passage(s) of retriever {} dropped: score not a finite number",
                       std::count_if(list.begin(), list.end(), notFinite), firstBad->retriever);
    list.erase(std::remove_if(list.begin(), list.end(), notFinite), list.end());
  }
  if (list.empty()) return;
  const auto [lowest, highest] = std::minmax_element(
      list.begin(), list.end(),
      [](const RetrievedPassage& a, const RetrievedPassage& b) { return a.score < b.score; });
  // Copied out because lowest and highest point into the list whose scores the loop below
  // overwrites; reading through them there would change the scale halfway.
  const double min = lowest->score;
  const double max = highest->score;
  // Scores more than the largest double apart overflow the range; halving every value first
  // gives the same ratios without it. Any other list takes the plain arithmetic.
  const bool overflows = !std::isfinite(max - min);
  for (RetrievedPassage& passage : list) {
    // Covers a list of one passage and a list of equal scores, where the divisions below would be
    // by zero. Otherwise raw scores 2, 4 and 6 become 0.5, 0.75 and 1.0.
    if (!(max > min)) {
      passage.score = 1.0;
    } else if (overflows) {
      passage.score = 0.5 + 0.5 * (passage.score / 2 - min / 2) / (max / 2 - min / 2);
    } else {
      passage.score = 0.5 + 0.5 * (passage.score - min) / (max - min);
    }
  }
  std::stable_sort(
      list.begin(), list.end(),
      [](const RetrievedPassage& a, const RetrievedPassage& b) { return a.score > b.score; });
}

// The running state of one merge: what has been admitted and what has been seen.
class Admission {
 public:
  // Keeps a reference to the coordinator, not a copy, so an Admission must not outlive it; merge
  // uses it only as a local.
  explicit Admission(const RetrievalCoordinator& limits) : limits_(limits) {}

  bool isFull() const { return result_.size() >= limits_.finalLimit; }

  // Compares with what both passes have admitted so far. Three reserved passages from one book
  // leave its count at 3, so with a cap of 2 the main pass takes no more from that book.
  bool passesOriginCap(const RetrievedPassage& passage) const {
    const auto count = originCounts_.find(passage.source.originKey());
    return count == originCounts_.end() || count->second < limits_.maxPassagesPerOrigin;
  }

  bool passesRetrieverCap(const RetrievedPassage& passage) const {
    const auto cap = limits_.maxPassagesPerRetriever.find(passage.retriever);
    if (cap == limits_.maxPassagesPerRetriever.end()) return true;
    const auto count = retrieverCounts_.find(passage.retriever);
    return count == retrieverCounts_.end() || count->second < cap->second;
  }

  // Records the passage's key; false when it was seen before.
  bool markSeen(const RetrievedPassage& passage) {
    // The key stays recorded even if the passage is then refused for its length, so a later
    // passage with the same key is not tried, however short it is.
    return seenKeys_.insert(passage.source.passageKey()).second;
  }

  // Admits the passage when its text fits the character budget (the first always fits).
  void admitWithinBudget(const RetrievedPassage& passage) {
    const std::size_t characters = Unicode::characterCount(passage.text);
    // A refusal skips this passage only and does not end the merge. With 5800 of 6000 characters
    // used, a text of 300 is passed over, but a later one of 200 still fits exactly. A first
    // passage of 7000 is admitted and leaves no room for further text.
    if (!result_.empty() && characterTotal_ + characters > limits_.maxPromptChars) return;
    characterTotal_ += characters;
    ++originCounts_[passage.source.originKey()];
    ++retrieverCounts_[passage.retriever];
    // Works on a copy, so the merged lists keep their labels. The size is read after the
    // insertion, which makes the first label 1 and leaves no gaps for refused passages.
    RetrievedPassage& admitted = result_.emplace_back(passage);
    admitted.label = static_cast<std::int64_t>(result_.size());
  }

  // Empties the object's result, so it has to be the last call on it.
  std::vector<RetrievedPassage> take() { return std::move(result_); }

 private:
  const RetrievalCoordinator& limits_;
  std::unordered_set<std::string> seenKeys_;
  std::unordered_map<std::string, std::size_t> originCounts_;
  std::unordered_map<std::string, std::size_t> retrieverCounts_;
  std::size_t characterTotal_ = 0;
  std::vector<RetrievedPassage> result_;
};

}  // namespace

RetrievalCoordinator RetrievalCoordinator::standard(
    std::shared_ptr<ReferenceLibraryService> reference, Catalogue catalogue,
    PassageStyle fieldGuideStyle, std::shared_ptr<const PageService> pages,
    std::shared_ptr<VideoLibraryService> videos, std::shared_ptr<const DocumentService> documents) {
  // The functions below hold their own copy of the catalogue function and call it on each search,
  // so a change in the installed books shows without building a new coordinator.
  const ReferenceRetriever::BookRoles bookRoles = [catalogue] {
    std::map<std::string, BookRole> roles;
    for (const ZimBook& book : catalogue()) {
      // emplace keeps the first entry, so if two books share a name the role of the earlier one
      // counts.
      roles.emplace(book.name, book.role.value_or(BookRole::encyclopaedic));
    }
    return roles;
  };
  const ReferenceRetriever::Books fieldGuides = [catalogue] {
    std::vector<std::string> names;
    for (const ZimBook& book : catalogue()) {
      if (book.isFieldGuide()) names.push_back(book.name);
    }
    // With no field guide installed this is an empty list, which makes the retriever search
    // nothing. Returning no list instead would make it search every book, which is what allBooks
    // asks for.
    return std::optional(names);
  };
  const ReferenceRetriever::Books allBooks = [] {
    return std::optional<std::vector<std::string>>();
  };
  RetrievalCoordinator coordinator;
  // The order matters: merge handles the lists in retriever order, so on equal scores the field
  // guide goes before the reference books, and both go before the optional retrievers added below.
  coordinator.retrievers = {
      std::make_shared<ReferenceRetriever>("fieldguide", reference, bookRoles, fieldGuides, true,
                                           fieldGuideStyle),
      std::make_shared<ReferenceRetriever>("reference", reference, bookRoles, allBooks, false,
                                           PassageStyle::window(900)),
  };
  if (documents) {
    coordinator.retrievers.push_back(
        std::make_shared<DocumentRetriever>("documents", std::move(documents)));
  }
  if (pages) coordinator.retrievers.push_back(std::make_shared<PageRetriever>("pages", pages));
  if (videos) {
    coordinator.retrievers.push_back(std::make_shared<VideoRetriever>("videos", std::move(videos)));
  }
  return coordinator;
}

std::vector<std::string> RetrievalCoordinator::terms(std::string_view text) {
  std::vector<std::string> result;
  for (std::string& word : Unicode::alphanumericWords(Unicode::lowercased(text))) {
    if (Unicode::characterCount(word) > 1 && !isStopWord(word)) result.push_back(std::move(word));
  }
  return result;
}

bool RetrievalCoordinator::hasSearchTerms(std::string_view text) { return !terms(text).empty(); }

std::vector<RetrievedPassage> RetrievalCoordinator::retrieve(std::string_view question,
                                                             std::stop_token stop) const {
  if (!hasSearchTerms(question)) return {};
  using Task = std::function<std::vector<RetrievedPassage>(std::stop_token)>;
  std::vector<Task> tasks;
  tasks.reserve(retrievers.size());
  for (const std::shared_ptr<const Retriever>& retriever : retrievers) {
    // The task holds only a view of the question, so the caller's text must stay alive until the
    // tasks have finished.
    tasks.push_back([this, retriever, question](std::stop_token token) {
      // Errors are caught inside the task so that one failing retriever does not cost the others
      // their results. A cancellation is not logged, nor is another error once a stop is
      // requested, since the stop may have caused it.
      try {
        return retriever->search(question, limitPerRetriever, token);
      } catch (const Cancelled&) {
      } catch (const std::exception& error) {
        // A failed retriever only shrinks the answer's sources; the user sees no error.
        if (!token.stop_requested()) {
          Log::app().warning("retriever {} failed: {}", retriever->name(), error.what());
        }
      }
      return std::vector<RetrievedPassage>{};
    });
  }
  try {
    return merge(runConcurrently(tasks, stop));
  } catch (const std::exception& error) {
    // Only starting a thread can fail here (every task catches its own errors).
    Log::app().error("retrieval could not run: {}", error.what());
    return {};
  }
}

std::vector<RetrievedPassage> RetrievalCoordinator::merge(
    std::vector<std::vector<RetrievedPassage>> lists) const {
  for (std::vector<RetrievedPassage>& list : lists) normalise(list);
  Admission admission(*this);

  for (const std::vector<RetrievedPassage>& list : lists) {
    // Guards front() below, which is undefined on an empty list. The first passage's retriever
    // name stands for the whole list.
    if (list.empty()) continue;
    const auto slots = reservedSlots.find(list.front().retriever);
    if (slots == reservedSlots.end()) continue;
    // Slots are counted by position: with 3 slots only the first three passages are looked at, and
    // one that is refused is not replaced by the fourth.
    const std::size_t count = std::min(slots->second, list.size());
    for (std::size_t i = 0; i < count; ++i) {
      const RetrievedPassage& passage = list[i];
      if (admission.isFull() || !admission.passesRetrieverCap(passage)) continue;
      // Asked after the limits because it records the key: a passage refused by a cap must not be
      // marked as seen.
      if (!admission.markSeen(passage)) continue;
      admission.admitWithinBudget(passage);
    }
  }

  // Pointers avoid copying the texts. They stay valid because the lists are neither resized nor
  // sorted from here on.
  std::vector<const RetrievedPassage*> joined;
  for (const std::vector<RetrievedPassage>& list : lists) {
    for (const RetrievedPassage& passage : list) joined.push_back(&passage);
  }
  // Ties are common, since the best passage of each non-empty list scores 1.0. The stable sort
  // leaves them in retriever order, which keeps the result repeatable.
  std::stable_sort(
      joined.begin(), joined.end(),
      [](const RetrievedPassage* a, const RetrievedPassage* b) { return a->score > b->score; });
  for (const RetrievedPassage* passage : joined) {
    if (admission.isFull() || !admission.passesOriginCap(*passage) ||
        !admission.passesRetrieverCap(*passage)) {
      continue;
    }
    // The joined list still contains the passages of the reserved pass; this check keeps them from
    // being admitted twice.
    if (!admission.markSeen(*passage)) continue;
    admission.admitWithinBudget(*passage);
  }
  return admission.take();
}

}  // namespace lh
