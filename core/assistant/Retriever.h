#pragma once
// One source of library passages for a question: the field guide, the reference books, imported
// documents, saved pages or video transcripts. The retrieval coordinator runs several side by
// side and merges what they find.
//
// A retriever scores its passages on its own scale (only the order and the relative distances
// within one retriever matter: the coordinator normalises them) and labels them 0. It holds no
// mutable state, so one object may search for any number of questions at once, from any
// thread; the services it calls do their own locking.

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/RetrievedPassage.h"

namespace lh {

class Retriever {
 public:
  virtual ~Retriever() = default;

  // "fieldguide", "reference", "documents", "pages" or "videos": the passages' `retriever`, and
  // the key of the coordinator's reserved slots and caps.
  virtual const std::string& name() const = 0;

  // The passages for `question` (as the user typed it), in the retriever's own order, asking
  // each underlying search for at most `limit` hits. Blocks; throws when the search fails, and
  // lh::Cancelled (or the failure the cancellation caused) once `stop` is requested.
  virtual std::vector<RetrievedPassage> search(std::string_view question, int limit,
                                               std::stop_token stop) const = 0;
};

}  // namespace lh
