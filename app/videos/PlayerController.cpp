/*
 * Plays one video at a time on an engine made on first demand. load() first empties the player
 * through stop(), then records the library and id, reads cues and transcript, seeks and starts the
 * timer. Each tick() then takes the position from the engine, picks the cue under it and saves at
 * intervals. Saving needs the id, the library and the engine's position still in place, so stop()
 * and pause() save before they change anything.
 */
#include "app/videos/PlayerController.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include "core/videos/VideoLibraryService.h"

namespace lh {

namespace {

constexpr auto reportInterval = std::chrono::milliseconds(500);
constexpr auto saveInterval = std::chrono::seconds(5);

std::optional<std::string> readText(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

}  // namespace

PlayerController::PlayerController(QObject* parent) : QObject(parent) {
  timer_.setInterval(reportInterval);
  connect(&timer_, &QTimer::timeout, this, &PlayerController::tick);
}

PlayerController::~PlayerController() = default;

void PlayerController::setPlayerFactory(PlayerFactory factory) { factory_ = std::move(factory); }

MediaPlayer* PlayerController::player() {
  // A factory that returned null is asked again on the next call.
  if (!player_ && factory_) player_ = factory_();
  return player_.get();
}

bool PlayerController::appliesStart(double seconds, std::optional<double> duration) {
  // The negated form also turns away NaN. With a length of 100, a start of 96.9 is applied and 97
  // is not.
  if (!(seconds > 1)) return false;
  if (duration) return seconds < *duration - 3;
  return !std::isinf(seconds);
}

void PlayerController::load(const Video& video, std::shared_ptr<VideoLibraryService> library,
                            std::optional<double> startAt, double rate) {
  MediaPlayer* media = player();
  if (media == nullptr) return;
  // A given start position skips this shortcut, so the same video is then reloaded in full. A
  // video already playing keeps its rate.
  if (videoId_ == video.id && !startAt) {
    if (media->rate() == 0) {
      media->play();
      media->setRate(rate);
      emit playbackChanged();
    }
    return;
  }
  // Must run before library_ and videoId_ change: it saves the old video's position under its own
  // id.
  stop();
  if (!library) return;
  const auto file = library->fileURL(video.fileName);
  if (!file) return;
  library_ = library;
  videoId_ = video.id;
  emit videoIdChanged();
  media->setSource(*file);

  cues_.clear();
  if (const auto subtitles = library->fileURL(video.subtitleFile)) {
    if (const auto text = readText(*subtitles)) cues_ = SubtitleParser::parse(*text);
  }
  emit cuesChanged();
  try {
    transcript_ = library->transcript(video.id);
  } catch (const std::exception&) {
    transcript_.clear();  // the transcript column is hidden then
  }
  emit transcriptChanged();

  std::optional<double> wanted = startAt;
  // Drops the previous video's value, which could equal the new position and suppress a save. It
  // stays empty when startAt is given, so the first save is written.
  savedPosition_.reset();
  if (!wanted) {
    try {
      wanted = library->playbackPosition(video.id);
      savedPosition_ = wanted;
    } catch (const std::exception&) {
      wanted.reset();  // plays from the beginning
    }
  }
  if (wanted && appliesStart(*wanted, video.durationSeconds)) media->seek(*wanted);
  timer_.start();
  media->play();
  media->setRate(rate);
  emit playbackChanged();
}

void PlayerController::stop() {
  savePosition();
  timer_.stop();
  if (player_) {
    player_->pause();
    player_->clear();
  }
  cues_.clear();
  transcript_.clear();
  emit cuesChanged();
  emit transcriptChanged();
  setCurrentCue("");
  if (videoId_) {
    videoId_.reset();
    emit videoIdChanged();
  }
  emit playbackChanged();
}

void PlayerController::pause() {
  savePosition();
  if (player_) player_->pause();
  emit playbackChanged();
}

void PlayerController::play() {
  if (videoId_ && player_) player_->play();
  emit playbackChanged();
}

void PlayerController::seekAndPlay(double seconds) {
  MediaPlayer* media = player();
  if (media == nullptr) return;
  media->seek(seconds);
  if (media->rate() == 0) media->play();
  emit playbackChanged();
}

void PlayerController::changeRate(double rate) {
  if (player_ && player_->rate() != 0) player_->setRate(rate);
}

void PlayerController::tick() {
  if (!player_) return;
  currentTime_ = player_->position();
  emit currentTimeChanged(currentTime_);
  std::string cue;
  for (const auto& candidate : cues_) {
    // Both ends count and the first match wins: with cues 1–3 and 3–5, time 3 shows the first.
    if (candidate.start <= currentTime_ && currentTime_ <= candidate.end) {
      cue = candidate.text;
      break;
    }
  }
  setCurrentCue(std::move(cue));
  const auto now = clock_();
  // Empty until the first tick, which therefore tries to save at once. The time advances even if
  // nothing was written, so a failed save waits for the next interval, or for pause() or stop().
  if (!lastSave_ || now - *lastSave_ > saveInterval) {
    savePosition();
    lastSave_ = now;
  }
}

void PlayerController::savePosition() {
  if (!videoId_ || !library_ || !player_) return;
  const double position = player_->position();
  // A paused video, or one shown again, is where it was: the index (and a library on a stick)
  // is not written for nothing.
  if (savedPosition_ == position) return;
  try {
    library_->savePlaybackPosition(*videoId_, position);
    savedPosition_ = position;
  } catch (const std::exception&) {
    // The next save tries again.
  }
}

void PlayerController::setCurrentCue(std::string text) {
  if (text == currentCue_) return;
  currentCue_ = std::move(text);
  emit currentCueChanged();
}

}  // namespace lh
