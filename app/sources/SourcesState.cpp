/*
 * Joins the persistent SourcesScreen with the video store: changes are written to the screen
 * object, whose signals come back here to reload the videos, clear the ticks or be passed on to
 * the view. Selecting another source therefore needs just setSelected. Downloading runs from the
 * ticks through the size estimate, the space check and the threshold check to queueChecked. A
 * listing works in the background and, when it ends, updates the screen object first and this
 * object only if it still exists.
 */
#include "app/sources/SourcesState.h"

#include <algorithm>

#include "app/shell/AppModel.h"
#include "app/shell/Background.h"
#include "app/sources/SourcesScreen.h"
#include "core/setup/SettingsRules.h"
#include "core/storage/ByteFormat.h"
#include "core/storage/DownloadRoom.h"
#include "core/storage/UserFacingError.h"
#include "core/text/Unicode.h"
#include "core/videos/SizeEstimator.h"
#include "core/videos/VideoLibraryService.h"
#include "core/videos/YouTubeService.h"

namespace lh {

SourcesState::SourcesState(AppModel& model, QObject* parent)
    : QObject(parent), model_(model), quality_(model.settings().defaultQuality()) {
  // The layout is looked up at each call, so a library opened later is measured too.
  available_ = [this]() -> std::int64_t {
    const auto& layout = model_.layout();
    return layout ? layout->volumeCapacity().available : 0;
  };
  SourcesScreen& persistent = screen();
  connect(&persistent, &SourcesScreen::selectedChanged, this, [this](bool otherSource) {
    // A renewed record of the same source keeps the videos and the ticks. Going from source 4 to
    // 7, or from 4 to none, reloads the list and drops ticks that belonged to the old one.
    if (!otherSource) return;
    loadVideos();
    clearChecked();
  });
  connect(&persistent, &SourcesScreen::checkedChanged, this, &SourcesState::checkedChanged);
  connect(&persistent, &SourcesScreen::indexingChanged, this, &SourcesState::indexingChanged);
  // The filter leaves videos_ as it is but changes what filteredVideos returns, so views must read
  // the list again.
  connect(&persistent, &SourcesScreen::queryChanged, this, &SourcesState::videosChanged);
  connect(&model_, &AppModel::downloadsFinished, this, &SourcesState::loadVideos);
}

SourcesScreen& SourcesState::screen() const { return model_.sourcesScreen(); }

void SourcesState::setQuality(VideoQuality quality) {
  quality_ = quality;
  emit qualityChanged();
}

// Both sides are lowercased before the search: the filter " Bird " becomes "bird" and finds
// "Songbirds at Dawn". A filter of blanks alone passes every video, and a missing channel never
// matches.
std::vector<Video> SourcesState::filteredVideos() const {
  const std::string needle =
      Unicode::lowercased(Unicode::trimmingHorizontalWhitespace(screen().query()));
  if (needle.empty()) return videos_;
  std::vector<Video> result;
  for (const auto& video : videos_) {
    if (Unicode::lowercased(video.title).find(needle) != std::string::npos ||
        Unicode::lowercased(video.channel.value_or("")).find(needle) != std::string::npos) {
      result.push_back(video);
    }
  }
  return result;
}

std::optional<std::int64_t> SourcesState::estimate(const Video& video) const {
  return SizeEstimator::estimate(video.durationSeconds, quality_, std::nullopt);
}

// A ticked video of unknown size adds 0, so the sum can be too low: 300 MB, unknown and 200 MB
// give 500 MB. Ticked ids that are not in videos_ add nothing.
std::int64_t SourcesState::estimatedBytes() const {
  std::int64_t sum = 0;
  for (const auto& video : videos_) {
    if (screen().checked().contains(video.id)) sum += estimate(video).value_or(0);
  }
  return sum;
}

bool SourcesState::isIndexing(std::int64_t sourceId) const {
  return screen().indexing().contains(sourceId);
}

void SourcesState::reloadSources() {
  sources_.clear();
  if (const auto& library = model_.videoLibrary()) {
    try {
      sources_ = library->sources();
    } catch (const std::exception&) {
      sources_.clear();  // an unreadable list shows as empty
    }
  }
  emit sourcesChanged();
  if (const auto& selected = screen().selected()) {
    // The selection is a copy of a record, so it is replaced by the newly read one with the same
    // id. If the id is gone, or the list could not be read, renewed stays empty and the selection
    // is cleared, which also empties the videos through selectedChanged.
    std::optional<VideoSource> renewed;
    for (const auto& source : sources_) {
      if (source.id == selected->id) renewed = source;
    }
    screen().setSelected(renewed);
  }
}

void SourcesState::loadVideos() {
  // Without a library or a selection the list stays empty, and the signal is still sent so that
  // views drop the old rows.
  videos_.clear();
  const auto& library = model_.videoLibrary();
  if (library && screen().selected()) {
    try {
      videos_ = library->videos(std::nullopt, screen().selected()->id);
    } catch (const std::exception&) {
      videos_.clear();
    }
  }
  emit videosChanged();
}

bool SourcesState::addSource(const std::string& typed) {
  const auto& library = model_.videoLibrary();
  if (!library) return false;
  VideoSource source;
  try {
    source = library->addSource(typed);
  } catch (const std::exception& error) {
    model_.report(UserFacingError::from(error));
    return false;
  }
  // The list is read again before the selection moves, so the new source is already in sources()
  // when selectedChanged arrives. True means the source was added, even if reindex then declines
  // to list it.
  reloadSources();
  screen().setSelected(source);
  reindex(source);
  return true;
}

void SourcesState::reindex(const VideoSource& source) {
  const auto youtube = model_.youtube();
  if (!youtube || model_.refuseWrites()) return;
  // The setter replaces the whole set and sends the signal, so marks are changed in a copy and
  // handed back.
  auto indexing = screen().indexing();
  indexing.insert(source.id);
  screen().setIndexing(indexing);
  // Tied to the app model, not to this screen: the listing goes on when the user leaves.
  QPointer<SourcesState> self(this);
  AppModel* model = &model_;
  runInBackground(
      model,
      [youtube, source](std::stop_token stop) {
        return youtube->index(source, std::nullopt, stop);
      },
      [self, model, id = source.id](Outcome<int>& outcome) {
        if (!outcome.ok()) model->report(UserFacingError::from(outcome.error()));
        // The marks are read afresh, since other listings may have begun or ended meanwhile: with
        // 3 and 5 marked, the end of 3 leaves 5. This happens after a failure too, or the source
        // would show as being listed forever.
        auto marks = model->sourcesScreen().indexing();
        marks.erase(id);
        model->sourcesScreen().setIndexing(marks);
        if (self) {
          self->reloadSources();
          self->loadVideos();
        }
      });
}

void SourcesState::removeSource(const VideoSource& source) {
  if (model_.refuseWrites()) return;
  if (const auto& library = model_.videoLibrary()) {
    try {
      library->removeSource(source.id, true);
    } catch (const std::exception&) {
      // The list below shows what is left.
    }
  }
  // Clearing the selection empties the videos and ticks through selectedChanged. It happens even
  // if the removal failed; the source then reappears in the list, unselected.
  if (screen().selected() && screen().selected()->id == source.id)
    screen().setSelected(std::nullopt);
  reloadSources();
}

void SourcesState::selectAllNew() {
  std::set<std::string> ids;
  for (const auto& video : filteredVideos()) {
    if (video.status == Video::Status::indexed || video.status == Video::Status::failed) {
      ids.insert(video.id);
    }
  }
  // Replaces the earlier ticks, including those on videos the filter hides.
  screen().setChecked(std::move(ids));
}

void SourcesState::setChecked(const std::string& videoId, bool checked) {
  auto ids = screen().checked();
  if (checked) {
    ids.insert(videoId);
  } else {
    ids.erase(videoId);
  }
  screen().setChecked(std::move(ids));
}

void SourcesState::clearChecked() { screen().setChecked({}); }

void SourcesState::downloadSelected() {
  if (!model_.layout() || model_.refuseWrites()) return;
  const std::int64_t estimate = estimatedBytes();
  // Space comes first, so nobody is asked to confirm a batch that cannot fit. A negative reading
  // is shown as 0 in the message.
  if (const std::int64_t available = available_(); !LibraryLayout::fits(estimate, available)) {
    model_.report(UserFacingError("Not enough space",
                                  "The selected videos need about " + ByteFormat::string(estimate) +
                                      ". " + DownloadRoom::marginRule() + "; the drive has " +
                                      ByteFormat::string(std::max<std::int64_t>(available, 0)) +
                                      " free.",
                                  "Pick fewer videos, choose a lower quality, or free up space."));
    return;
  }
  // Only a batch above the threshold asks; one exactly equal to it is queued at once.
  if (estimate > model_.settings().batchConfirmBytes()) {
    emit confirmBatchRequested();
    return;
  }
  queueChecked();
}

void SourcesState::queueChecked() {
  // Checked again because this method can be called directly, without downloadSelected before it.
  if (model_.refuseWrites()) return;
  std::vector<Video> chosen;
  std::vector<std::optional<std::int64_t>> sizes;
  for (const auto& video : videos_) {
    if (!screen().checked().contains(video.id)) continue;
    chosen.push_back(video);
    // Sizes match chosen by position, so both grow together; an unknown size stays empty here
    // instead of becoming 0.
    sizes.push_back(estimate(video));
  }
  model_.downloads().enqueueVideos(chosen, quality_, sizes);
  // The ticks are cleared only after the queue has its copy of the choice, and the reload picks up
  // any status the queueing changed.
  clearChecked();
  loadVideos();
  model_.setSection(Section::downloads);
}

std::string SourcesState::batchTitle() const {
  return "Download " + std::to_string(screen().checked().size()) + " videos (about " +
         ByteFormat::string(estimatedBytes()) + ")?";
}

std::string SourcesState::batchMessage() const {
  // This figure comes from the model's storage summary, not from available_ as in the space check,
  // and is 0 while there is no summary.
  const std::int64_t free = model_.storage() ? model_.storage()->volumeFreeBytes : 0;
  return "Larger than your confirmation threshold (" +
         SettingsRules::batchConfirmText(model_.settings().batchConfirmBytes()) +
         ", set in Settings). " + ByteFormat::string(free) + " free.";
}

}  // namespace lh
