/*
 * Reduces a question to search terms, runs them against transcripts and then against video
 * metadata, and appends both sets of hits to one list without sorting or merging. The list can
 * therefore exceed the limit and name a video twice.
 */
#include "core/assistant/VideoRetriever.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/assistant/RetrievalCoordinator.h"
#include "core/storage/Error.h"
#include "core/text/Unicode.h"
#include "core/videos/VideoLibraryService.h"

namespace lh {

namespace {

constexpr std::size_t descriptionExcerpt = 600;
constexpr double metadataScoreFactor = 0.8;

std::string searchText(std::string_view question) {
  const auto terms = RetrievalCoordinator::terms(question);
  // A question that yields no terms is searched as written.
  if (terms.empty()) return std::string(question);
  std::string text;
  for (const auto& term : terms) {
    if (!text.empty()) text += ' ';
    text += term;
  }
  return text;
}

}  // namespace

VideoRetriever::VideoRetriever(std::string name, std::shared_ptr<VideoLibraryService> videos)
    : name_(std::move(name)), videos_(std::move(videos)) {}

std::string VideoRetriever::timeLabel(double seconds) {
  // The magnitude bound keeps the cast below within the range of long long.
  if (!std::isfinite(seconds) || std::abs(seconds) > 1e15) return "\u2013";
  // Rounding comes before the split so that seconds carry over: 59.6 gives "1:00", not "0:60", and
  // 3599.5 gives "1:00:00".
  const auto t = static_cast<long long>(std::round(seconds));
  if (t < 3600) return fmt::format("{}:{:02}", (t % 3600) / 60, t % 60);
  return fmt::format("{}:{:02}:{:02}", t / 3600, (t % 3600) / 60, t % 60);
}

std::vector<RetrievedPassage> VideoRetriever::search(std::string_view question, int limit,
                                                     std::stop_token stop) const {
  const std::string text = searchText(question);
  std::vector<RetrievedPassage> passages;
  for (const auto& hit : videos_->searchTranscripts(text, limit, true)) {
    passages.push_back(RetrievedPassage{
        .source = SourceRef::video(hit.video.id, hit.video.title, hit.startSeconds),
        .text = "[" + timeLabel(hit.startSeconds) + "] " + hit.text,
        .score = hit.score,
        .retriever = name_,
        .keywords = std::nullopt,
    });
  }
  // The stop request is looked at only here, so one made during the metadata search has no effect.
  if (stop.stop_requested()) throw Cancelled();
  // A limit of 10 asks for 5 videos and a limit of 3 still asks for 2; those not downloaded are
  // dropped afterwards, so fewer may remain.
  for (const auto& hit : videos_->searchMetadata(text, std::max(2, limit / 2), false, true)) {
    if (hit.video.status != Video::Status::downloaded) continue;
    const std::string description(
        Unicode::prefix(hit.video.description.value_or(""), descriptionExcerpt));
    // Without a start, the passage key falls in minute 0, the same key as a transcript hit from
    // the video's first minute.
    passages.push_back(RetrievedPassage{
        .source = SourceRef::video(hit.video.id, hit.video.title),
        .text = "Video \u201C" + hit.video.title + "\u201D by " +
                hit.video.channel.value_or("unknown") + ". " + description,
        .score = hit.score * metadataScoreFactor,
        .retriever = name_,
        .keywords = std::nullopt,
    });
  }
  return passages;
}

}  // namespace lh
