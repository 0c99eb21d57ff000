#pragma once
// Passages from the saved web pages: the full-text search of the page store for the question's
// terms (the question itself when it has none), any one word enough and none taken as a prefix.
// Each hit gives one passage, in the search's order: source page(id, title, address), the hit's
// whole passage as text and its search score. A failed search fails the retriever (the
// coordinator counts that as nothing found).

#include <memory>
#include <string>

#include "core/assistant/Retriever.h"
#include "core/pages/PageService.h"

namespace lh {

class PageRetriever final : public Retriever {
 public:
  PageRetriever(std::string name, std::shared_ptr<const PageService> pages);

  const std::string& name() const override { return name_; }

  // Throws the search's error, and lh::Cancelled when `stop` was requested before it ran.
  std::vector<RetrievedPassage> search(std::string_view question, int limit,
                                       std::stop_token stop) const override;

 private:
  std::string name_;
  std::shared_ptr<const PageService> pages_;
};

}  // namespace lh
