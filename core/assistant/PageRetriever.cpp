/*
 * Queries the page store with the question's terms joined by spaces and repackages each hit as a
 * passage stamped with this retriever's name.
 */
#include "core/assistant/PageRetriever.h"

#include <utility>

#include "core/assistant/RetrievalCoordinator.h"
#include "core/storage/Error.h"

namespace lh {

PageRetriever::PageRetriever(std::string name, std::shared_ptr<const PageService> pages)
    : name_(std::move(name)), pages_(std::move(pages)) {}

std::vector<RetrievedPassage> PageRetriever::search(std::string_view question, int limit,
                                                    std::stop_token stop) const {
  // The token is read only here and is not passed to the page search, so a stop requested later
  // does not interrupt it.
  if (stop.stop_requested()) throw Cancelled();
  const auto terms = RetrievalCoordinator::terms(question);
  std::string text;
  for (const auto& term : terms) {
    if (!text.empty()) text += ' ';
    text += term;
  }
  // Without terms the joined text is empty, so the raw question is searched instead.
  if (terms.empty()) text = std::string(question);

  std::vector<RetrievedPassage> passages;
  for (auto& hit : pages_->search(text, limit, true)) {
    RetrievedPassage passage;
    passage.source = SourceRef::page(hit.page.id, hit.page.title, hit.page.url);
    passage.text = std::move(hit.chunkText);
    passage.score = hit.score;
    passage.retriever = name_;
    passages.push_back(std::move(passage));
  }
  return passages;
}

}  // namespace lh
