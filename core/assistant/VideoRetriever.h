#pragma once
// The retriever of what is said in the library's videos ("videos"): transcript segments that
// match any term of the question, each cited at its start ("[2:05] …"), followed by downloaded
// videos whose title, channel or description matches, cited as a whole.
//
// Holds no state of its own; the video library runs each statement on the index connection's
// queue. A failing search (of either kind) fails the whole retriever.

#include <memory>
#include <optional>
#include <string>

#include "core/assistant/Retriever.h"

namespace lh {

class VideoLibraryService;

class VideoRetriever : public Retriever {
 public:
  VideoRetriever(std::string name, std::shared_ptr<VideoLibraryService> videos);

  const std::string& name() const override { return name_; }
  std::vector<RetrievedPassage> search(std::string_view question, int limit,
                                       std::stop_token stop) const override;

  // A start as "m:ss" under an hour and "h:mm:ss" from an hour on, rounded to the second
  // (halves away from zero); "–" for a start that is not a finite number.
  static std::string timeLabel(double seconds);

 private:
  std::string name_;
  std::shared_ptr<VideoLibraryService> videos_;
};

}  // namespace lh
