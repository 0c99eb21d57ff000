/*
 * Exercises the merging of several retrievers' answers into one short, labelled list. The merge
 * tests fill scripted retrievers with ready-made passages, run retrieve, and compare the outcome
 * as one text line per passage, so order, origin, key and scaled score are checked together. The
 * expected lists show the path a passage takes: its score is scaled within its own retriever,
 * candidates are ranked across retrievers, and repeats and passages over a limit are refused
 * before labels are given from 1. Later tests use blocking retrievers to fix the order of threads,
 * so failure, concurrency and cancellation do not depend on timing luck.
 */
#include "core/assistant/RetrievalCoordinator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "core/storage/Error.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

using namespace std::chrono_literals;

// A retriever double: answers every question with a fixed list (or a fixed failure) and can be
// told to wait for a condition before it answers, to force an order of completion.
class ScriptedRetrieverDouble final : public Retriever {
 public:
  using Wait = std::function<void(std::stop_token)>;

  ScriptedRetrieverDouble(std::string name, std::vector<RetrievedPassage> passages)
      : name_(std::move(name)), passages_(std::move(passages)) {
    // The builders below leave the retriever field empty, so the name is stamped here and one
    // builder can serve a retriever of whatever name a test picks.
    for (RetrievedPassage& p : passages_) p.retriever = name_;
  }

  const std::string& name() const override { return name_; }

  // Const like the interface it overrides, so what it records about a call sits in mutable
  // members. The steps run in a fixed order: record the call, wait, mark as finished, then throw
  // or answer.
  std::vector<RetrievedPassage> search(std::string_view question, int limit,
                                       std::stop_token stop) const override {
    {
      // The lock covers only the recording and is released before the wait, so calls() and
      // limits() can be read while a retriever is blocked.
      std::lock_guard lock(mutex_);
      questions_.emplace_back(question);
      limits_.push_back(limit);
    }
    if (wait_) wait_(stop);
    // Set before the possible throw, so a scripted failure counts as finished too.
    finished_ = true;
    if (failure_) throw std::runtime_error(*failure_);
    return passages_;
  }

  // failWith and waitFor write their fields without the mutex while search reads them on another
  // thread, so both must be called before retrieve starts.
  void failWith(std::string message) { failure_ = std::move(message); }
  void waitFor(Wait wait) { wait_ = std::move(wait); }
  bool finished() const { return finished_; }
  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return questions_.size();
  }
  std::vector<int> limits() const {
    std::lock_guard lock(mutex_);
    return limits_;
  }

 private:
  std::string name_;
  std::vector<RetrievedPassage> passages_;
  std::optional<std::string> failure_;
  Wait wait_;
  // Atomic because one retriever's wait may poll it while another thread is still inside search.
  mutable std::atomic<bool> finished_ = false;
  // Guards questions_ and limits_ only.
  mutable std::mutex mutex_;
  mutable std::vector<std::string> questions_;
  mutable std::vector<int> limits_;
};

// The path doubles as the title. The label starts at 0 and is replaced by the merge, which numbers
// admitted passages from 1.
RetrievedPassage article(std::string book, std::string path, double score,
                         std::string text = "text") {
  return {
      0,           SourceRef::zimArticle(std::move(book), path, path), std::move(text), score, "",
      std::nullopt};
}

RetrievedPassage documentPage(std::string id, std::int64_t page, double score) {
  return {0,           SourceRef::document(std::move(id), "Manual", page), "page text", score, "",
          std::nullopt};
}

// Some tests put saved pages under a retriever named "videos": the source kind and the retriever's
// name are independent, which lets a test avoid the limits tied to documents or to a shared
// origin.
RetrievedPassage savedPage(std::string id, double score, std::string text = "page text") {
  return {
      0,           SourceRef::page(id, id, "https://example.org/" + id), std::move(text), score, "",
      std::nullopt};
}

RetrievedPassage videoMoment(std::string id, double start, double score) {
  return {0,           SourceRef::video(std::move(id), "Knots", start), "[0:00] tie it", score, "",
          std::nullopt};
}

// Owns the coordinator together with its doubles. The order of add calls becomes the order of
// coordinator.retrievers, and that order settles ties between equal scaled scores.
struct Retrievers {
  std::vector<std::shared_ptr<ScriptedRetrieverDouble>> doubles;
  RetrievalCoordinator coordinator;

  // The returned reference stays valid when more retrievers are added, because growing the vectors
  // moves the shared pointers and not the double they point to.
  ScriptedRetrieverDouble& add(std::string name, std::vector<RetrievedPassage> passages) {
    auto retriever =
        std::make_shared<ScriptedRetrieverDouble>(std::move(name), std::move(passages));
    doubles.push_back(retriever);
    coordinator.retrievers.push_back(retriever);
    return *retriever;
  }
};

// "label retriever passageKey score" for each passage: the merge's whole decision in one view.
std::vector<std::string> summary(const std::vector<RetrievedPassage>& passages) {
  std::vector<std::string> lines;
  for (const RetrievedPassage& p : passages) {
    // std::to_string prints six decimals, so a scaled score of two thirds reads 0.666667 in the
    // expected lines.
    lines.push_back(std::to_string(p.label) + " " + p.retriever + " " + p.source.passageKey() +
                    " " + std::to_string(p.score));
  }
  return lines;
}

TEST(RetrievalCoordinator, TermsAreLowerCasedWordsOfTwoOrMoreCharactersWithoutStopWords) {
  struct Case {
    const char* text;
    std::vector<std::string> terms;
  };
  // Repeated words are kept, since the result is a list and not a set. A hyphen splits words, so
  // "x-ray at 5 km" loses "x" and "5" for length and "at" as a stop word. A run of Chinese
  // characters stays one term.
  const Case cases[] = {
      {"Burns: burns, BURNS!", {"burns", "burns", "burns"}},
      {"how do i do it?", {}},
      {"Hello! Thanks, good morning", {}},
      {"How do I treat a burn on my hand?", {"treat", "burn", "hand"}},
      {"x-ray at 5 km", {"ray", "km"}},
      {"ÉTÉ SÜß naïve", {"été", "süß", "naïve"}},
      {"nai\u0308ve e\u0301",
       {"nai\u0308ve"}},  // marks stay inside words; é alone is one character
      {"水的净化 and 500ml", {"水的净化", "500ml"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RetrievalCoordinator::terms(c.text), c.terms) << c.text;
    EXPECT_EQ(RetrievalCoordinator::hasSearchTerms(c.text), !c.terms.empty()) << c.text;
  }
}

TEST(RetrievalCoordinator, QuestionWithoutSearchTermsAsksNoRetriever) {
  Retrievers setup;
  auto& guide = setup.add("fieldguide", {article("fieldguide", "A/Burns", 1)});
  EXPECT_TRUE(setup.coordinator.retrieve("how do i do it?").empty());
  EXPECT_EQ(guide.calls(), 0u);

  EXPECT_EQ(setup.coordinator.retrieve("treat a burn").size(), 1u);
  EXPECT_EQ(guide.calls(), 1u);
  // A single recorded limit shows that only the second question got through, and that a retriever
  // is asked for six passages.
  EXPECT_EQ(guide.limits(), std::vector<int>{6});
}

TEST(RetrievalCoordinator, NormalisesEachRetrieverOnItsOwnScale) {
  Retrievers setup;
  // Scores are mapped linearly onto 0.5 to 1 between the retriever's own lowest and highest: for
  // 3, 1 and 2 the last becomes 0.5 + 0.5 * (2 - 1) / (3 - 1) = 0.75. Raw values from different
  // retrievers are therefore never compared with each other.
  setup.add("reference",
            {article("enc", "A/a", 3.0), article("enc2", "A/b", 1.0), article("enc3", "A/c", 2.0)});
  // With equal scores there is no range to divide by, and both passages get 1.
  setup.add("pages", {savedPage("p1", -2e-6), savedPage("p2", -2e-6)});
  // However small the gap, it is stretched over the whole scale, so v1 falls to 0.5.
  setup.add("videos", {savedPage("v1", 40.0), savedPage("v2", 40.0 + 1e-12)});
  const auto result = setup.coordinator.retrieve("water filter");
  EXPECT_EQ(summary(result), (std::vector<std::string>{
                                 "1 reference zim:enc/A/a 1.000000",
                                 "2 pages page:p1 1.000000",
                                 "3 pages page:p2 1.000000",
                                 "4 videos page:v2 1.000000",
                                 "5 reference zim:enc3/A/c 0.750000",
                                 "6 reference zim:enc2/A/b 0.500000",
                                 "7 videos page:v1 0.500000",
                             }));
}

TEST(RetrievalCoordinator, DropsScoresThatAreNotFiniteNumbers) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double huge = std::numeric_limits<double>::max();
  Retrievers setup;
  // Non-finite scores must go before the range is taken. What remains is 1 and 3, which become 0.5
  // and 1; an infinity left in would spoil the scale for the others.
  setup.add("reference",
            {article("a", "A/nan", nan), article("b", "A/one", 1.0), article("c", "A/inf", inf),
             article("d", "A/three", 3.0), article("e", "A/minus-inf", -inf)});
  setup.add("pages", {savedPage("nan", nan)});
  // Finite scores whose distance overflows a double still land on the scale.
  setup.add("videos", {savedPage("high", huge), savedPage("low", -huge), savedPage("mid", 0)});
  const auto result = setup.coordinator.retrieve("water filter");
  EXPECT_EQ(summary(result), (std::vector<std::string>{
                                 "1 reference zim:d/A/three 1.000000",
                                 "2 videos page:high 1.000000",
                                 "3 videos page:mid 0.750000",
                                 "4 reference zim:b/A/one 0.500000",
                                 "5 videos page:low 0.500000",
                             }));
  for (const RetrievedPassage& p : result) EXPECT_TRUE(std::isfinite(p.score));
}

TEST(RetrievalCoordinator, FieldGuideTakesItsReservedSlotsFirstAndItsBookIsCapped) {
  Retrievers setup;
  // Scaled to 1, 0.875, 0.75 and 0.5. The first three are placed ahead of everything else, even
  // ahead of the reference passage at 1, and the fourth is refused because the book already has
  // three.
  setup.add("fieldguide",
            {article("fieldguide", "A/Burns", 4), article("fieldguide", "A/Shock", 3),
             article("fieldguide", "A/Scalds", 2), article("fieldguide", "A/Fourth", 0)});
  // The range 70 to 100 includes passages that are refused later, so A/Water gets 0.5 + 0.5 * 10 /
  // 30 = 0.666667. Scaling comes before the limits.
  setup.add("reference", {article("encyclopedia", "A/Fire", 100),
                          article("fieldguide", "A/Other", 90),  // its book is already full
                          article("encyclopedia", "A/Water", 80),
                          article("encyclopedia", "A/Third", 70)});  // two per book
  EXPECT_EQ(summary(setup.coordinator.retrieve("treat a burn")),
            (std::vector<std::string>{
                "1 fieldguide zim:fieldguide/A/Burns 1.000000",
                "2 fieldguide zim:fieldguide/A/Shock 0.875000",
                "3 fieldguide zim:fieldguide/A/Scalds 0.750000",
                "4 reference zim:encyclopedia/A/Fire 1.000000",
                "5 reference zim:encyclopedia/A/Water 0.666667",
            }));
}

TEST(RetrievalCoordinator, ArticleFoundByBothReferenceRetrieversIsTheFieldGuidePassage) {
  Retrievers setup;
  setup.add("fieldguide", {article("fieldguide", "A/Burns", 1, "procedure")});
  // Both copies of A/Burns share one passage key, and the reserved one is taken first, so the
  // "window" text is dropped. It still counts in the scaling: A/Fire is 5 in a range of 5 to 10
  // and keeps 0.5.
  setup.add("reference",
            {article("fieldguide", "A/Burns", 10, "window"), article("encyclopedia", "A/Fire", 5)});
  const auto result = setup.coordinator.retrieve("treat a burn");
  EXPECT_EQ(summary(result), (std::vector<std::string>{
                                 "1 fieldguide zim:fieldguide/A/Burns 1.000000",
                                 "2 reference zim:encyclopedia/A/Fire 0.500000",
                             }));
  EXPECT_EQ(result[0].text, "procedure");
}

TEST(RetrievalCoordinator, AdmitsOneDocumentPassageAndTwoPerSourceItem) {
  Retrievers setup;
  // The second and third are refused although d2 is another document: the limit of one spans all
  // documents, while videos are limited to two for each video.
  setup.add("documents",
            {documentPage("d1", 1, 10), documentPage("d2", 1, 9), documentPage("d1", 2, 8)});
  setup.add("videos", {videoMoment("v", 0, 3), videoMoment("v", 120, 2), videoMoment("v", 300, 1)});
  EXPECT_EQ(summary(setup.coordinator.retrieve("splint a leg")),
            (std::vector<std::string>{
                "1 documents doc:d1#1 1.000000",
                "2 videos video:v@0 1.000000",
                "3 videos video:v@2 0.750000",
            }));
}

TEST(RetrievalCoordinator, KeepsWithinTheCharacterBudgetButAlwaysAdmitsTheFirstPassage) {
  Retrievers setup;
  // "é" as e + combining accent: 3 bytes, one character; the budget counts characters.
  std::string accented;
  for (int i = 0; i < 1000; ++i) accented += "e\u0301";
  // The first passage is taken at 6500 characters, after which even a passage of one character is
  // refused.
  setup.add("pages", {savedPage("huge", 10, std::string(6500, 'a')), savedPage("big", 9, "b"),
                      savedPage("dup", 8, "c")});
  setup.add("videos", {savedPage("fits", 1, accented)});
  EXPECT_EQ(summary(setup.coordinator.retrieve("water filter")),
            (std::vector<std::string>{"1 pages page:huge 1.000000"}));

  Retrievers second;
  // Taken in scaled order: 4500, then "other" makes 4501. Adding 1501 would give 6002 and is
  // refused, but the merge goes on, and 1000 and 1 still fit for a total of 5502. Counted in
  // bytes, the accented text would add 3000 and be refused as well.
  second.add("pages", {savedPage("long", 10, std::string(4500, 'a')),
                       savedPage("too-long", 9, std::string(1501, 'b')),
                       savedPage("accented", 8, accented), savedPage("tiny", 1, "t")});
  // The refused passage's key stays seen: the same page from another retriever, short enough
  // now, is not considered again.
  second.add("videos", {savedPage("other", 10, "o"), savedPage("too-long", 1, "short now")});
  EXPECT_EQ(summary(second.coordinator.retrieve("water filter")),
            (std::vector<std::string>{
                "1 pages page:long 1.000000",
                "2 videos page:other 1.000000",
                "3 pages page:accented 0.888889",
                "4 pages page:tiny 0.500000",
            }));
}

TEST(RetrievalCoordinator, StopsAtEightPassagesHoweverHighTheRest) {
  Retrievers setup;
  std::vector<RetrievedPassage> pages;
  // The scores fall from 10 to 1. p0 and v-best both scale to 1, and p0 leads because its
  // retriever was added first. p1 to p6 fill the other six places, and v-worst at 0.5 ranks below
  // them.
  for (int i = 0; i < 10; ++i) pages.push_back(savedPage("p" + std::to_string(i), 10 - i));
  setup.add("pages", pages);
  setup.add("videos", {savedPage("v-best", 100), savedPage("v-worst", 0)});
  const auto result = setup.coordinator.retrieve("water filter");
  ASSERT_EQ(result.size(), 8u);
  for (std::size_t i = 0; i < result.size(); ++i) EXPECT_EQ(result[i].label, i + 1);
  EXPECT_EQ(result[1].source.passageKey(), "page:v-best");
  EXPECT_EQ(result[7].source.passageKey(), "page:p6");
}

TEST(RetrievalCoordinator, FailedRetrieversCountAsEmptyAndOrderDoesNotDependOnFinishing) {
  Retrievers setup;
  auto& first = setup.add("fieldguide", {article("fieldguide", "A/Burns", 1)});
  auto& failing = setup.add("documents", {documentPage("d", 1, 1)});
  auto& last = setup.add("pages", {savedPage("p", 1)});
  failing.failWith("database is locked");
  // The first retriever answers only once the last has finished.
  first.waitFor(
      [&](std::stop_token) { ASSERT_TRUE(test::waitUntil([&] { return last.finished(); })); });
  EXPECT_EQ(summary(setup.coordinator.retrieve("burn")),
            (std::vector<std::string>{"1 fieldguide zim:fieldguide/A/Burns 1.000000",
                                      "2 pages page:p 1.000000"}));
}

TEST(RetrievalCoordinator, RunsAllRetrieversAtTheSameTime) {
  Retrievers setup;
  std::atomic<int> started = 0;
  for (const char* name : {"fieldguide", "reference", "documents", "pages", "videos"}) {
    setup.add(name, {savedPage(name, 1)}).waitFor([&](std::stop_token) {
      ++started;
      // Every retriever waits until all have started: one after the other this never ends.
      if (!test::waitUntil([&] { return started == 5; }, 5s)) throw std::runtime_error("alone");
    });
  }
  EXPECT_EQ(setup.coordinator.retrieve("water").size(), 5u);
}

TEST(RetrievalCoordinator, CancellingMergesWhatWasGathered) {
  Retrievers setup;
  setup.add("fieldguide", {article("fieldguide", "A/Burns", 1)});
  auto& stuck = setup.add("reference", {article("encyclopedia", "A/Fire", 1)});
  std::atomic<bool> waiting = false;
  stuck.waitFor([&](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    waiting = true;
    // The predicate is never true, so only a stop request ends this wait. That proves the caller's
    // token reaches the retriever.
    wake.wait(lock, stop, [] { return false; });
    throw Cancelled();
  });
  std::stop_source source;
  std::jthread canceller([&] {
    // The stop is requested only once the retriever is known to be waiting, so the cancellation
    // arrives in the middle of the search.
    if (test::waitUntil([&] { return waiting.load(); })) source.request_stop();
  });
  EXPECT_EQ(summary(setup.coordinator.retrieve("burn", source.get_token())),
            (std::vector<std::string>{"1 fieldguide zim:fieldguide/A/Burns 1.000000"}));
}

}  // namespace
}  // namespace lh
