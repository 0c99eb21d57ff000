#pragma once
// Passages from the imported documents: the full-text search over document pages in any-word
// mode, one passage per hit, the hit's chunk as its text and its page as the source's page.
// For a safety-critical question the scores are raised by 1.35, so a manual's procedure
// competes with the reference books. The standard coordinator names it "documents".
//
// Holds no mutable state; the document service runs its SQL on the index's own queue.

#include <memory>
#include <string>

#include "core/assistant/Retriever.h"

namespace lh {

class DocumentService;

class DocumentRetriever final : public Retriever {
 public:
  DocumentRetriever(std::string name, std::shared_ptr<const DocumentService> documents);

  const std::string& name() const override { return name_; }

  // The search text is the question's terms joined with blanks (the question itself when it
  // has none). Throws the search's error; lh::Cancelled when `stop` was requested first.
  std::vector<RetrievedPassage> search(std::string_view question, int limit,
                                       std::stop_token stop) const override;

 private:
  std::string name_;
  std::shared_ptr<const DocumentService> documents_;
};

}  // namespace lh
