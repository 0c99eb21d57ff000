#pragma once
// Passages from the reference books served by the ZIM server. The standard coordinator holds two:
// "fieldguide", limited to the field guide, probing every term and cutting procedures; and
// "reference", over all books, probing the longest terms and cutting text windows.
//
// One search:
// 1. Nothing when the server is not running, or when `books` gives an empty list (no field guide
//    installed); no list means every book.
// 2. Probes, sent to the server at the same time: the question's terms joined (weight 2.0); with
//    two or more terms each selected term alone (1.0); with three or more the first two selected
//    terms joined (1.5). Every term is selected when `probeEveryTerm` is set; otherwise the terms
//    of 4 or more characters, longest first (ties in question order), at most 4 of them when 5 or
//    more qualify. A probe that fails adds no hits.
// 3. Hits are fused by book and path: each sighting adds weight ÷ rank. Best first; equal scores
//    by book + "/" + path. For a safety-critical question the scores are weighted by the book's
//    role (procedural 1.35, reference 1.1, others 1.0) and the best procedural hit is moved up to
//    second place.
// 4. The first `limit` hits are kept; the articles of the first three are fetched one after the
//    other (a failed fetch gives no text) and cut by `style`: a window of the article around the
//    terms (the search snippet when there is no article text), or the field-guide procedure of
//    each of the three, fitted together within the budget, with the article's "Also:" items as
//    keywords (the other hits give no passage).
// A retriever holds no mutable state: `books` and `bookRoles` are asked on every search, so the
// installed books may change between questions. It never fails as a whole.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/assistant/RetrievedPassage.h"
#include "core/assistant/Retriever.h"
#include "core/reference/ReferenceLibraryService.h"
#include "core/updates/BookRole.h"

namespace lh {

class ReferenceRetriever final : public Retriever {
 public:
  // Book name to role; asked only for safety-critical questions.
  using BookRoles = std::function<std::map<std::string, BookRole>()>;
  // The names of the books to search, or none for every book.
  using Books = std::function<std::optional<std::vector<std::string>>()>;

  ReferenceRetriever(std::string name, std::shared_ptr<ReferenceLibraryService> service,
                     BookRoles bookRoles, Books books, bool probeEveryTerm, PassageStyle style);

  const std::string& name() const override { return name_; }
  bool probeEveryTerm() const { return probeEveryTerm_; }
  const PassageStyle& style() const { return style_; }

  // A probe or an article fetch that fails, or is stopped, only shrinks the result; only the
  // `books` and `bookRoles` functions can make it throw.
  std::vector<RetrievedPassage> search(std::string_view question, int limit,
                                       std::stop_token stop) const override;

  // One search text sent to the server, with the weight of its hits in the fusion.
  struct Probe {
    std::string text;
    double weight;
  };

 private:
  std::vector<std::vector<ReferenceHit>> searchAll(
      const std::vector<Probe>& probes, const std::optional<std::vector<std::string>>& books,
      int limit, std::stop_token stop) const;

  std::string name_;
  std::shared_ptr<ReferenceLibraryService> service_;
  BookRoles bookRoles_;
  Books books_;
  bool probeEveryTerm_;
  PassageStyle style_;
};

}  // namespace lh
