/*
 * Keeps the list of downloaded videos and the sources in step with the library and turns the
 * user's choices into changes of the persistent VideosScreen. Typing, filter changes, library
 * changes and finished downloads lead to reload(), which reads the library again and signals the
 * view. Selecting, opening a cited video and deleting write the selection to the VideosScreen,
 * whose signals the view follows.
 */
#include "app/videos/VideosState.h"

#include "app/shell/AppModel.h"
#include "app/videos/VideosScreen.h"
#include "core/storage/ByteFormat.h"
#include "core/storage/UserFacingError.h"
#include "core/text/Unicode.h"
#include "core/videos/VideoLibraryService.h"

namespace lh {

namespace {
constexpr int searchDebounceMs = 250;
}

VideosState::VideosState(AppModel& model, QObject* parent)
    : QObject(parent), model_(model), completedSeen_(model.completedDownloads()) {
  searchDelay_.setSingleShot(true);
  searchDelay_.setInterval(searchDebounceMs);
  connect(&searchDelay_, &QTimer::timeout, this, &VideosState::reload);
  VideosScreen& persistent = screen();
  // start() on a running timer begins the wait again: keys at 0, 100 and 200 ms give one reload at
  // about 450 ms. The VideosScreen outlives this object, so `this` as context is what ends the
  // connection in time.
  connect(&persistent, &VideosScreen::queryChanged, this, [this] { searchDelay_.start(); });
  connect(&persistent, &VideosScreen::sourceFilterChanged, this, &VideosState::reload);
  connect(&model_, &AppModel::libraryGenerationChanged, this, &VideosState::reload);
  connect(&model_, &AppModel::downloadsFinished, this, [this] {
    if (model_.completedDownloads() == completedSeen_) return;
    completedSeen_ = model_.completedDownloads();
    reload();
  });
  connect(&model_, &AppModel::pendingVideoChanged, this, &VideosState::openPendingVideo);
}

VideosScreen& VideosState::screen() const { return model_.videosScreen(); }

void VideosState::reload() {
  const auto& library = model_.videoLibrary();
  // Without an open library the lists read last stay as they are.
  if (!library) return;
  try {
    sources_ = library->sources();
  } catch (const std::exception&) {
    sources_.clear();
  }
  emit sourcesChanged();
  const std::string query(Unicode::trimmingHorizontalWhitespace(screen().query()));
  std::vector<Video> found;
  try {
    found = query.empty() ? library->videos(Video::Status::downloaded)
                          : library->searchVideos(query, true);
  } catch (const std::exception&) {
    found.clear();  // a failed search shows an empty list, no banner
  }
  if (const auto filter = screen().sourceFilter()) {
    std::erase_if(found, [&](const Video& video) { return video.sourceId != *filter; });
  }
  // A changed list resets the view's model and with it the current row, so an equal one is dropped
  // here.
  if (found == videos_) return;
  videos_ = std::move(found);
  emit videosChanged();
}

void VideosState::openPendingVideo() {
  const auto pending = model_.pendingVideo();
  const auto& library = model_.videoLibrary();
  if (!pending || !library) return;
  std::optional<Video> video;
  try {
    video = library->video(pending->id);
  } catch (const std::exception&) {
    return;  // the request stays pending
  }
  // A video the library does not hold leaves the request pending too; the view tries it again when
  // it is next shown.
  if (!video) return;
  model_.setPendingVideo(std::nullopt);
  screen().setStartAt(pending->seconds);
  screen().setSelected(video);
}

void VideosState::select(std::optional<Video> video) {
  if (video && screen().player().videoId() != video->id) screen().setStartAt(std::nullopt);
  screen().setSelected(std::move(video));
}

void VideosState::startApplied() {
  if (screen().startAt()) screen().setStartAt(std::nullopt);
}

void VideosState::deleteDownload(const Video& video) {
  if (model_.refuseWrites()) return;
  // Playback ends before its file is taken away.
  if (screen().player().videoId() == video.id) screen().player().stop();
  if (const auto& library = model_.videoLibrary()) {
    try {
      library->deleteDownload(video, true);
    } catch (const std::exception& error) {
      model_.report(UserFacingError::from(error));
      return;
    }
  }
  // `video` may be the selection itself, as it is for the Delete key, so it must not be read once
  // the selection is cleared.
  if (screen().selected() && screen().selected()->id == video.id)
    screen().setSelected(std::nullopt);
  reload();
}

std::string VideosState::deleteMessage(const Video& video) {
  return "Delete the downloaded file for \u201C" + video.title + "\u201D?";
}

std::string VideosState::deleteInformation(const Video& video) {
  return ByteFormat::string(video.fileSize.value_or(0)) +
         " is freed. The video stays listed under its source so you can download it again.";
}

}  // namespace lh
