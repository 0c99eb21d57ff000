/*
 * Turns a question into one plain text query for the document index and wraps each hit as a
 * passage that carries this retriever's name and label 0.
 */
#include "core/assistant/DocumentRetriever.h"

#include "core/assistant/HighStakes.h"
#include "core/assistant/RetrievalCoordinator.h"
#include "core/documents/DocumentService.h"

namespace lh {

DocumentRetriever::DocumentRetriever(std::string name,
                                     std::shared_ptr<const DocumentService> documents)
    : name_(std::move(name)), documents_(std::move(documents)) {}

std::vector<RetrievedPassage> DocumentRetriever::search(std::string_view question, int limit,
                                                        std::stop_token stop) const {
  if (stop.stop_requested()) throw Cancelled();
  const std::vector<std::string> terms = RetrievalCoordinator::terms(question);
  std::string text;
  for (const std::string& term : terms) {
    if (!text.empty()) text += ' ';
    text += term;
  }
  // A question that yields no terms is searched as it stands, so the index still gets its words.
  if (terms.empty()) text = question;
  // One factor applies to every hit, so a score of 2.0 becomes 2.7 while the order within this
  // result stays the same.
  const double boost = Prompting::isSafetyCritical(question) ? 1.35 : 1.0;
  std::vector<RetrievedPassage> passages;
  for (DocumentService::SearchHit& hit : documents_->search(text, limit, true)) {
    passages.push_back(RetrievedPassage{
        .label = 0,
        .source = SourceRef::document(hit.document.id, hit.document.title, hit.page),
        .text = std::move(hit.chunkText),
        .score = hit.score * boost,
        .retriever = name_,
        .keywords = std::nullopt,
    });
  }
  return passages;
}

}  // namespace lh
