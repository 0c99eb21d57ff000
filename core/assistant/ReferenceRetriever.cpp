#include "core/assistant/ReferenceRetriever.h"

#include <algorithm>
#include <unordered_map>

#include "core/assistant/FieldGuideProcedure.h"
#include "core/assistant/HighStakes.h"
#include "core/assistant/RetrievalCoordinator.h"
#include "core/storage/Log.h"
#include "core/storage/RunConcurrently.h"
#include "core/text/HTMLText.h"
#include "core/text/Unicode.h"

namespace lh {

namespace {

constexpr double wholeQuestionWeight = 2.0;
constexpr double singleTermWeight = 1.0;
constexpr double leadingPairWeight = 1.5;
// Shorter terms are too common to be worth a probe of their own in the window retriever.
constexpr std::size_t shortestProbedTerm = 4;
constexpr std::size_t mostSingleTermProbes = 4;
// Downloading and parsing articles is the slow part of a search: only the best few are read.
constexpr std::size_t articlesFetched = 3;
// The server answers one search at a time, so more threads than the window retriever's six
// probes would only wait longer at its gate.
constexpr std::size_t maxConcurrentProbes = 6;

using Probe = ReferenceRetriever::Probe;

struct FusedHit {
  ReferenceHit hit;
  std::string key;
  double score;
};

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

std::vector<std::string> selectedTerms(const std::vector<std::string>& terms, bool everyTerm) {
  if (everyTerm) return terms;
  std::vector<std::string> selection;
  for (const std::string& term : terms) {
    if (Unicode::characterCount(term) >= shortestProbedTerm) selection.push_back(term);
  }
  std::stable_sort(selection.begin(), selection.end(), [](const auto& a, const auto& b) {
    return Unicode::characterCount(a) > Unicode::characterCount(b);
  });
  if (selection.size() > mostSingleTermProbes) selection.resize(mostSingleTermProbes);
  return selection;
}

std::vector<Probe> probesFor(std::string_view question, const std::vector<std::string>& terms,
                             bool everyTerm) {
  std::vector<Probe> probes;
  probes.push_back({terms.empty() ? std::string(question) : joined(terms), wholeQuestionWeight});
  if (terms.size() < 2) return probes;
  const std::vector<std::string> selection = selectedTerms(terms, everyTerm);
  for (const std::string& term : selection) probes.push_back({term, singleTermWeight});
  if (terms.size() >= 3) {
    const std::size_t pair = std::min<std::size_t>(2, selection.size());
    probes.push_back({joined({selection.begin(), selection.begin() + pair}), leadingPairWeight});
  }
  return probes;
}

// Reciprocal-rank fusion: each sighting of an article adds its probe's weight divided by its
// rank; the first sighting's title and snippet are kept. Best first, ties by key.
std::vector<FusedHit> fuse(const std::vector<Probe>& probes,
                           const std::vector<std::vector<ReferenceHit>>& hitLists) {
  std::vector<FusedHit> fused;
  std::unordered_map<std::string, std::size_t> indexOfKey;
  for (std::size_t p = 0; p < probes.size(); ++p) {
    const std::vector<ReferenceHit>& hits = hitLists[p];
    for (std::size_t rank = 1; rank <= hits.size(); ++rank) {
      const ReferenceHit& hit = hits[rank - 1];
      const double score = probes[p].weight / static_cast<double>(rank);
      std::string key = hit.bookName + "/" + hit.path;
      const auto [found, inserted] = indexOfKey.try_emplace(key, fused.size());
      if (inserted) {
        fused.push_back({hit, std::move(key), score});
      } else {
        fused[found->second].score += score;
      }
    }
  }
  std::sort(fused.begin(), fused.end(), [](const FusedHit& a, const FusedHit& b) {
    return a.score != b.score ? a.score > b.score : a.key < b.key;
  });
  return fused;
}

double roleWeight(std::optional<BookRole> role) { return role ? retrievalWeight(*role) : 1.0; }

// For a safety-critical question, books of checked procedures count for more, and the best
// procedure is placed no lower than second.
void favourProcedures(std::vector<FusedHit>& hits, const std::map<std::string, BookRole>& roles) {
  const auto roleOf = [&](const FusedHit& fused) -> std::optional<BookRole> {
    const auto role = roles.find(fused.hit.bookName);
    if (role == roles.end()) return std::nullopt;
    return role->second;
  };
  for (FusedHit& fused : hits) fused.score *= roleWeight(roleOf(fused));
  std::stable_sort(hits.begin(), hits.end(),
                   [](const FusedHit& a, const FusedHit& b) { return a.score > b.score; });
  const auto procedure = std::find_if(hits.begin(), hits.end(), [&](const FusedHit& fused) {
    return roleOf(fused) == BookRole::procedural;
  });
  if (procedure != hits.end() && procedure - hits.begin() >= 2) {
    std::rotate(hits.begin() + 1, procedure, procedure + 1);
  }
}

// The article texts of the first hits, read one after the other; "" for the rest and for an
// article that could not be read (its passage then falls back to the snippet, or is left out
// for a procedure).
std::vector<std::string> fetchArticles(ReferenceLibraryService& service, const std::string& name,
                                       const std::vector<FusedHit>& hits, std::stop_token stop) {
  std::vector<std::string> articles(hits.size());
  for (std::size_t i = 0; i < std::min(articlesFetched, hits.size()); ++i) {
    try {
      articles[i] = service.articleText(hits[i].hit.bookName, hits[i].hit.path, stop);
    } catch (const std::exception& error) {
      if (!stop.stop_requested()) {
        Log::kiwix().warning("{} could not read {}: {}", name, hits[i].key, error.what());
      }
    }
  }
  return articles;
}

// The text of one passage per hit: a window of its article around the terms, or its search
// snippet when there is no article text.
std::vector<std::optional<std::string>> cutWindows(const std::vector<FusedHit>& hits,
                                                   const std::vector<std::string>& articles,
                                                   const std::vector<std::string>& terms,
                                                   const PassageStyle::Window& window) {
  const auto maxChars = static_cast<std::size_t>(std::max<std::int64_t>(window.maxChars, 0));
  std::vector<std::optional<std::string>> texts;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    texts.push_back(articles[i].empty() ? hits[i].hit.snippet
                                        : HTMLText::focusedWindow(articles[i], terms, maxChars));
  }
  return texts;
}

// The procedures of the first articles, fitted together within the budget; none for the hits
// after them and for a procedure that matches no term.
std::vector<std::optional<std::string>> cutProcedures(const std::vector<std::string>& articles,
                                                      const std::vector<std::string>& terms,
                                                      const PassageStyle::Procedure& procedure) {
  const std::size_t count = std::min(articlesFetched, articles.size());
  std::vector<std::string> steps;
  for (std::size_t i = 0; i < count; ++i) steps.push_back(FieldGuideProcedure::steps(articles[i]));
  std::vector<std::optional<std::string>> texts =
      FieldGuideProcedure::fit(steps, terms, procedure.maxChars, procedure.budget);
  texts.resize(articles.size());
  return texts;
}

}  // namespace

// Every probe's hits, in probe order. The probes go to the server together; a repeated probe
// text (a repeated term) is sent once and its hits count for each of its probes.
std::vector<std::vector<ReferenceHit>> ReferenceRetriever::searchAll(
    const std::vector<Probe>& probes, const std::optional<std::vector<std::string>>& books,
    int limit, std::stop_token stop) const {
  std::vector<std::string> texts;
  std::vector<std::size_t> textOfProbe;
  for (const Probe& probe : probes) {
    const auto known = std::find(texts.begin(), texts.end(), probe.text);
    textOfProbe.push_back(static_cast<std::size_t>(known - texts.begin()));
    if (known == texts.end()) texts.push_back(probe.text);
  }
  using Task = std::function<std::vector<ReferenceHit>(std::stop_token)>;
  std::vector<Task> tasks;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    tasks.push_back([&, i](std::stop_token token) {
      const std::string& text = texts[i];
      try {
        return service_->search(text, books, limit, token);
      } catch (const std::exception& error) {
        if (!token.stop_requested()) {
          Log::kiwix().warning("{} probe \"{}\" failed: {}", name_, text, error.what());
        }
        return std::vector<ReferenceHit>{};
      }
    });
  }
  const auto hitsOfText = runConcurrently(tasks, stop, maxConcurrentProbes);
  std::vector<std::vector<ReferenceHit>> hitsOfProbe;
  for (const std::size_t text : textOfProbe) hitsOfProbe.push_back(hitsOfText[text]);
  return hitsOfProbe;
}

ReferenceRetriever::ReferenceRetriever(std::string name,
                                       std::shared_ptr<ReferenceLibraryService> service,
                                       BookRoles bookRoles, Books books, bool probeEveryTerm,
                                       PassageStyle style)
    : name_(std::move(name)),
      service_(std::move(service)),
      bookRoles_(std::move(bookRoles)),
      books_(std::move(books)),
      probeEveryTerm_(probeEveryTerm),
      style_(style) {}

std::vector<RetrievedPassage> ReferenceRetriever::search(std::string_view question, int limit,
                                                         std::stop_token stop) const {
  if (!service_->isRunning()) return {};
  const std::optional<std::vector<std::string>> books = books_();
  if (books && books->empty()) return {};
  const std::vector<std::string> terms = RetrievalCoordinator::terms(question);
  const std::vector<Probe> probes = probesFor(question, terms, probeEveryTerm_);

  std::vector<FusedHit> hits = fuse(probes, searchAll(probes, books, limit, stop));
  if (Prompting::isSafetyCritical(question)) favourProcedures(hits, bookRoles_());
  hits.resize(std::min(hits.size(), static_cast<std::size_t>(std::max(limit, 0))));

  const std::vector<std::string> articles = fetchArticles(*service_, name_, hits, stop);
  std::vector<std::optional<std::string>> texts;
  std::vector<std::optional<std::vector<std::string>>> keywords(hits.size());
  if (const auto* window = std::get_if<PassageStyle::Window>(&style_.value)) {
    texts = cutWindows(hits, articles, terms, *window);
  } else {
    const auto& procedure = std::get<PassageStyle::Procedure>(style_.value);
    texts = cutProcedures(articles, terms, procedure);
    for (std::size_t i = 0; i < std::min(articlesFetched, hits.size()); ++i) {
      keywords[i] = FieldGuideProcedure::alsoTerms(articles[i]);
    }
  }

  std::vector<RetrievedPassage> passages;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (!texts[i] || texts[i]->empty()) continue;
    const ReferenceHit& hit = hits[i].hit;
    passages.push_back({0, SourceRef::zimArticle(hit.bookName, hit.path, hit.title),
                        std::move(*texts[i]), hits[i].score, name_, std::move(keywords[i])});
  }
  return passages;
}

}  // namespace lh
