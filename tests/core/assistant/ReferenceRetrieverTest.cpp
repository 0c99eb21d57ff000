// The reference retriever's probe, fusion and cutting rules, against a scripted double of the
// reference-book service: the real kiwix-serve cannot be told which hits to rank where. The
// retrievers over the real server are tested in kiwix/ReferenceRetrievalTest.cpp.

#include "core/assistant/ReferenceRetriever.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "core/storage/Error.h"
#include "core/text/Unicode.h"

namespace lh {
namespace {

// A reference-book service double: answers each search text with scripted hits, each article
// with a scripted text, and records what it was asked.
class ScriptedReferenceServiceDouble final : public ReferenceLibraryService {
 public:
  // The public fields are the script. They are read without the lock, so a test has to set them
  // before it starts a search and leave them alone while one runs.
  bool running = true;
  // The key has to equal the search text exactly. A text that is not listed gives no hits and no
  // error, so a test scripts only the probes it cares about.
  std::map<std::string, std::vector<ReferenceHit>> hitsByQuery;
  std::set<std::string> failingQueries;
  std::map<std::string, std::string> articlesByKey;  // "book/path"
  std::set<std::string> failingArticles;

  bool isRunning() const override { return running; }
  std::string engineDescription() const override { return "scripted"; }
  void start(const std::vector<std::filesystem::path>&, std::stop_token) override {}
  void stop() override {}
  std::vector<ReferenceBook> books(std::stop_token) override { return {}; }

  std::vector<ReferenceHit> search(std::string_view query,
                                   const std::optional<std::vector<std::string>>& books, int limit,
                                   std::stop_token) override {
    {
      // Calls may come from several threads, so the records are guarded. They are written before
      // the failure check, which means that a search that throws is recorded too.
      std::lock_guard lock(mutex_);
      queries_.emplace_back(query);
      bookArguments_.push_back(books);
      limits_.push_back(limit);
    }
    if (failingQueries.count(std::string(query))) throw std::runtime_error("search failed");
    const auto hits = hitsByQuery.find(std::string(query));
    if (hits == hitsByQuery.end()) return {};
    // Returns no more hits than asked for, in their scripted order, which the retriever takes as
    // the ranking. The type is given to std::min because the limit and the size have different
    // ones.
    return {hits->second.begin(),
            hits->second.begin() + std::min<std::ptrdiff_t>(limit, hits->second.size())};
  }

  std::string articleText(std::string_view book, std::string_view path, std::stop_token) override {
    const std::string key = std::string(book) + "/" + std::string(path);
    {
      std::lock_guard lock(mutex_);
      // Recorded before the outcome is known, so failed fetches count among the articles asked
      // for.
      fetches_.push_back(key);
    }
    if (failingArticles.count(key)) throw std::runtime_error("article failed");
    const auto article = articlesByKey.find(key);
    // An article without a script gives an empty text and no error; the retriever then uses the
    // snippet of the hit.
    return article == articlesByKey.end() ? std::string() : article->second;
  }
  std::string articleURL(std::string_view, std::string_view) const override { return ""; }
  std::string mainPageURL(std::string_view) const override { return ""; }
  std::string baseURL() const override { return base_; }

  // A multiset, because the order in which the probes arrive is left open, while a probe sent
  // twice must still show up as two.
  std::multiset<std::string> queries() const {
    std::lock_guard lock(mutex_);
    return {queries_.begin(), queries_.end()};
  }
  std::vector<std::optional<std::vector<std::string>>> bookArguments() const {
    std::lock_guard lock(mutex_);
    return bookArguments_;
  }
  std::vector<int> limits() const {
    std::lock_guard lock(mutex_);
    return limits_;
  }
  std::vector<std::string> fetches() const {
    std::lock_guard lock(mutex_);
    return fetches_;
  }

 private:
  std::string base_ = "http://127.0.0.1:1/";
  // Mutable, so that the const readers can lock it as well.
  mutable std::mutex mutex_;
  std::vector<std::string> queries_;
  std::vector<std::optional<std::vector<std::string>>> bookArguments_;
  std::vector<int> limits_;
  std::vector<std::string> fetches_;
};

ReferenceHit hit(std::string book, std::string path, std::string snippet = "snippet") {
  // The title is made from the path before the path is moved from. This is sound only because the
  // items of a braced list are evaluated from left to right; the arguments of a call in
  // parentheses have no such order.
  return {std::move(book), path + " title", std::move(path), std::move(snippet), std::nullopt};
}

// Holds what a retriever depends on and what it reads through callbacks. The callbacks capture
// this rig, so it has to outlive its retrievers, and books or roles changed later take effect at
// the next search.
struct Rig {
  std::shared_ptr<ScriptedReferenceServiceDouble> service =
      std::make_shared<ScriptedReferenceServiceDouble>();
  // No value means every book, an empty list means that there is nothing to search, and a filled
  // list limits the search to those books.
  std::optional<std::vector<std::string>> books;
  std::map<std::string, BookRole> roles;
  // Counts how often the roles are asked for, since a search needs them only for some questions.
  // It is atomic so that the callback may run on any thread.
  std::atomic<int> roleCalls = 0;

  ReferenceRetriever retriever(bool everyTerm, PassageStyle style) {
    return ReferenceRetriever(
        everyTerm ? "fieldguide" : "reference", service,
        [this] {
          ++roleCalls;
          return roles;
        },
        [this] { return books; }, everyTerm, style);
  }
  // The everyday setting: only the longer terms get probes of their own, and a long article is cut
  // to a window of at most this many characters.
  ReferenceRetriever window(std::int64_t maxChars = 900) {
    return retriever(false, PassageStyle::window(maxChars));
  }
  // The field-guide setting: every term gets a probe, and the passage is the procedure taken from
  // the article.
  ReferenceRetriever procedure() { return retriever(true, PassageStyle::procedure(3700, 4800)); }
};

// "book/path score" per passage.
std::vector<std::string> scored(const std::vector<RetrievedPassage>& passages) {
  std::vector<std::string> lines;
  for (const RetrievedPassage& p : passages) {
    const auto& article = std::get<SourceRef::ZimArticle>(p.source.value);
    // std::to_string writes six decimals, so 2/3 appears as 0.666667 and the tests can compare
    // scores as text.
    lines.push_back(article.book + "/" + article.path + " " + std::to_string(p.score));
  }
  return lines;
}

TEST(ReferenceRetriever, AsksNothingWithoutAServerOrWithNoBooksToSearch) {
  Rig stopped;
  stopped.service->running = false;
  EXPECT_TRUE(stopped.window().search("treat a burn", 6, {}).empty());
  EXPECT_TRUE(stopped.service->queries().empty());

  Rig noFieldGuide;
  noFieldGuide.books = std::vector<std::string>{};
  EXPECT_TRUE(noFieldGuide.procedure().search("treat a burn", 6, {}).empty());
  EXPECT_TRUE(noFieldGuide.service->queries().empty());

  Rig everyBook;
  everyBook.window().search("treat a burn", 6, {});
  for (const auto& books : everyBook.service->bookArguments()) EXPECT_EQ(books, std::nullopt);
  // The question has two terms and so gives three probes, the terms together and each alone. Each
  // of them asks for the full limit of 6 hits, since the cut to the final number comes after the
  // fusion.
  EXPECT_EQ(everyBook.service->limits(), std::vector<int>(3, 6));
}

// The terms go out together first, then singly. In the setting for every term they all get a
// probe, and from three terms on the first two also go out as a pair. Otherwise "ab" is too short
// for its own probe, and the four longest terms come first: of the five in the "limb" row, "limb"
// is left out and the pair is "tourniquet pressure". A question without terms, such as "how?", is
// sent as it stands.
TEST(ReferenceRetriever, SendsOneProbeForTheQuestionAndMoreForItsTerms) {
  struct Case {
    const char* question;
    bool everyTerm;
    std::multiset<std::string> probes;
  };
  const Case cases[] = {
      {"burns?", true, {"burns"}},
      {"burns and blisters", true, {"burns blisters", "burns", "blisters"}},
      {"burn on hand in water", true, {"burn hand water", "burn", "hand", "water", "burn hand"}},
      {"ab burn treatment", false, {"ab burn treatment", "treatment", "burn", "treatment burn"}},
      {"limb wound pressure tourniquet bleeding",
       false,
       {"limb wound pressure tourniquet bleeding", "tourniquet", "pressure", "bleeding", "wound",
        "tourniquet pressure"}},
      {"ab cd", false, {"ab cd"}},
      {"ab cd ef", false, {"ab cd ef", ""}},
      {"how?", true, {"how?"}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.books = std::vector<std::string>{"fieldguide"};
    // Nothing is scripted, so the result is empty and of no interest; only the recorded searches
    // matter.
    rig.retriever(c.everyTerm, PassageStyle::window(900)).search(c.question, 6, {});
    EXPECT_EQ(rig.service->queries(), c.probes) << c.question;
    for (const auto& books : rig.service->bookArguments()) EXPECT_EQ(books, rig.books);
  }
}

// A hit at rank r adds 2/r when it comes from the probe with all terms and 1/r when it comes from
// a single term. The shares are summed for each pair of book and path, so an article found by
// several probes rises.
TEST(ReferenceRetriever, FusesRanksWeightedByProbe) {
  Rig rig;
  rig.service->hitsByQuery = {
      {"burn treatment", {hit("enc", "A/a", "first sighting"), hit("enc", "A/b")}},
      {"treatment", {hit("enc", "A/b"), hit("enc", "A/e"), hit("enc", "A/d")}},
      {"burn", {hit("enc", "A/c"), hit("enc", "A/a", "second sighting"), hit("enc", "A/d")}},
  };
  const auto passages = rig.window().search("burn treatment", 6, {});
  EXPECT_EQ(scored(passages), (std::vector<std::string>{
                                  "enc/A/a 2.500000",  // 2/1 + 1/2
                                  "enc/A/b 2.000000",  // 2/2 + 1/1
                                  "enc/A/c 1.000000",
                                  "enc/A/d 0.666667",  // 1/3 + 1/3
                                  "enc/A/e 0.500000",
                              }));
  EXPECT_EQ(passages[0].text, "first sighting");  // no article text: the first snippet
  EXPECT_EQ(passages[0].source.title(), "A/a title");
  EXPECT_EQ(passages[0].retriever, "reference");
  // The retriever does not number its passages; the label stays 0.
  EXPECT_EQ(passages[0].label, 0);
  // Absent here, whereas a passage in the procedure style has a list of keywords, even if it is
  // empty.
  EXPECT_EQ(passages[0].keywords, std::nullopt);
}

TEST(ReferenceRetriever, EqualScoresComeInOrderOfBookAndPath) {
  Rig rig;
  // Each hit is first for one term and scores 1/1. The tie is settled by the book and then the
  // path, so the result does not depend on which probe answers first.
  rig.service->hitsByQuery = {
      {"water", {hit("zeta", "A/x")}},
      {"filter", {hit("alpha", "A/y")}},
      {"water filter", {}},
  };
  EXPECT_EQ(scored(rig.window().search("water filter", 6, {})),
            (std::vector<std::string>{"alpha/A/y 1.000000", "zeta/A/x 1.000000"}));
}

TEST(ReferenceRetriever, RepeatedTermsAreSearchedOnceButWeighedEachTime) {
  Rig rig;
  rig.service->hitsByQuery = {{"burns", {hit("fieldguide", "A/Burns")}}};
  rig.service->articlesByKey = {{"fieldguide/A/Burns", "Burns\nWhat to do\nCool the burns."}};
  // The word occurs twice, so its one search counts double: 1/1 + 1/1 = 2. The probe with both
  // words finds nothing and adds nothing.
  const auto passages = rig.procedure().search("burns, burns", 6, {});
  EXPECT_EQ(rig.service->queries(), (std::multiset<std::string>{"burns burns", "burns"}));
  EXPECT_EQ(scored(passages), std::vector<std::string>{"fieldguide/A/Burns 2.000000"});
}

TEST(ReferenceRetriever, SafetyCriticalQuestionsFavourProcedures) {
  Rig rig;
  // The book "other" has no role on purpose. Like an encyclopaedic one it keeps its plain score.
  rig.roles = {{"fieldguide", BookRole::procedural},
               {"manual", BookRole::reference},
               {"enc", BookRole::encyclopaedic}};
  // The procedure stands last, where its weight alone cannot lift it: 2/5 * 1.35 = 0.54 stays
  // below every other score. Only the separate move can bring it to second place.
  const std::vector<ReferenceHit> ranked = {hit("enc", "A/1"), hit("other", "A/2"),
                                            hit("enc", "A/3"), hit("manual", "A/4"),
                                            hit("fieldguide", "A/5")};
  rig.service->hitsByQuery = {{"burn", ranked}, {"knitting", ranked}};
  // Weighted: 2, 1, 0.667, 0.55 (reference 1.1), 0.54 (procedural 1.35); then the procedure
  // moves to second place.
  EXPECT_EQ(scored(rig.window().search("burn", 6, {})), (std::vector<std::string>{
                                                            "enc/A/1 2.000000",
                                                            "fieldguide/A/5 0.540000",
                                                            "other/A/2 1.000000",
                                                            "enc/A/3 0.666667",
                                                            "manual/A/4 0.550000",
                                                        }));
  // One request serves the whole search, although five hits had to be weighed. The moved passage
  // keeps its score of 0.54 ahead of 1.0, so callers must not expect the scores to fall from one
  // passage to the next.
  EXPECT_EQ(rig.roleCalls, 1);

  // Not safety-critical: no weights, no move, and the roles are not asked for.
  EXPECT_EQ(scored(rig.window().search("knitting", 6, {})).at(1), "other/A/2 1.000000");
  EXPECT_EQ(rig.roleCalls, 1);

  // A procedure already second stays where it is.
  rig.service->hitsByQuery = {
      {"burn", {hit("enc", "A/1"), hit("fieldguide", "A/5"), hit("manual", "A/4")}}};
  // The weights give 2/2 * 1.35 = 1.35 and 2/3 * 1.1 = 0.733333, so the order by score already has
  // the procedure second.
  EXPECT_EQ(scored(rig.window().search("burn", 6, {})), (std::vector<std::string>{
                                                            "enc/A/1 2.000000",
                                                            "fieldguide/A/5 1.350000",
                                                            "manual/A/4 0.733333",
                                                        }));
}

TEST(ReferenceRetriever, WindowsReadOnlyTheFirstThreeArticles) {
  Rig rig;
  std::vector<ReferenceHit> hits;
  // Eight hits are more than the limit of 6, and the limit is more than the three articles read,
  // so both cuts can be seen.
  for (int i = 1; i <= 8; ++i) {
    const std::string path = "A/" + std::to_string(i);
    hits.push_back(hit("enc", path, "snippet " + std::to_string(i)));
    rig.service->articlesByKey["enc/" + path] = "Article " + std::to_string(i) + " about water.";
  }
  rig.service->hitsByQuery = {{"water", hits}};
  rig.service->failingArticles = {"enc/A/2"};
  const auto passages = rig.window().search("water", 6, {});
  ASSERT_EQ(passages.size(), 6u);
  EXPECT_EQ(passages[0].text, "Article 1 about water.");
  EXPECT_EQ(passages[1].text, "snippet 2");  // the fetch failed
  EXPECT_EQ(passages[2].text, "Article 3 about water.");
  // From the fourth passage on the snippet of the hit is used as it came, although an article text
  // is scripted for each.
  for (std::size_t i = 3; i < 6; ++i)
    EXPECT_EQ(passages[i].text, "snippet " + std::to_string(i + 1));
  // The failed fetch of the second article is not made up for by a fourth one, which bounds the
  // number of requests.
  EXPECT_EQ(rig.service->fetches(), (std::vector<std::string>{"enc/A/1", "enc/A/2", "enc/A/3"}));

  // A long article is cut to a window of the given number of characters around the terms (and
  // the ellipsis that marks the cut).
  std::string longArticle;
  // None of the 200 filler lines contains the search term; only the line added at the end does. A
  // window taken from the start of the article would miss it.
  for (int i = 0; i < 200; ++i) longArticle += "Line " + std::to_string(i) + " of filler text.\n";
  longArticle += "Boil the water for one minute.\n";
  rig.service->articlesByKey["enc/A/1"] = longArticle;
  const auto windowed = rig.window(120).search("water", 6, {});
  // One more than the 120 asked for, to leave room for the ellipsis.
  EXPECT_LE(Unicode::characterCount(windowed[0].text), 121u);
  EXPECT_NE(windowed[0].text.find("Boil the water"), std::string::npos);
}

TEST(ReferenceRetriever, ProceduresComeFromTheFirstThreeArticlesThatMatch) {
  Rig rig;
  rig.books = std::vector<std::string>{"fieldguide"};
  // "Shock" is ranked second but its text never mentions a burn, and "Fire" would match but is
  // ranked fourth.
  rig.service->hitsByQuery = {{"burn",
                               {hit("fieldguide", "A/Burns"), hit("fieldguide", "A/Shock"),
                                hit("fieldguide", "A/Scalds"), hit("fieldguide", "A/Fire")}}};
  // The passage begins after the line "What to do" and stops before "Also:", so the title, the
  // introduction and the note on the origin are left out. The words after "Also:" become the
  // keywords.
  rig.service->articlesByKey = {
      {"fieldguide/A/Burns",
       "Burns\nA burn hurts.\nWhat to do\n1. Cool the burn.\n2. Cover it.\nAlso: scald, "
       "sunburn\nAdapted from a manual."},
      {"fieldguide/A/Shock", "Shock\nWhat to do\n1. Lay them down.\nAlso: faint"},
      {"fieldguide/A/Scalds", "Scalds\nWhat to do\n1. Cool the burn for 20 minutes."},
      {"fieldguide/A/Fire", "Fire\nWhat to do\n1. A burn from fire: cool it."},
  };
  const auto passages = rig.procedure().search("burn", 6, {});
  ASSERT_EQ(passages.size(), 2u);
  EXPECT_EQ(passages[0].text, "1. Cool the burn.\n2. Cover it.");
  EXPECT_EQ(passages[0].keywords, (std::vector<std::string>{"scald", "sunburn"}));
  EXPECT_EQ(passages[0].retriever, "fieldguide");
  EXPECT_EQ(passages[1].source.title(), "A/Scalds title");
  // An article without an "Also:" line gives an empty list, not an absent one.
  EXPECT_EQ(passages[1].keywords, std::vector<std::string>{});
  // The limit counts articles read and not passages gained: "Shock" uses up one of the three
  // reads, and "Fire" is never fetched in its place.
  EXPECT_EQ(rig.service->fetches().size(), 3u);
}

TEST(ReferenceRetriever, FailedProbesAddNothingAndTheRestStillCount) {
  Rig rig;
  rig.service->hitsByQuery = {{"burn", {hit("enc", "A/a")}}, {"water", {hit("enc", "A/b")}}};
  // The probe that fails is the one with double weight. Its error does not reach the caller, and
  // the two term probes still give 1/1 each, with the tie settled by path.
  rig.service->failingQueries = {"burn water"};
  EXPECT_EQ(scored(rig.window().search("burn water", 6, {})),
            (std::vector<std::string>{"enc/A/a 1.000000", "enc/A/b 1.000000"}));
}

}  // namespace
}  // namespace lh
