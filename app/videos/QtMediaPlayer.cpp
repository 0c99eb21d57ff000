/*
 * Drives one QMediaPlayer in seconds rather than Qt's milliseconds. A seek that comes before the
 * media is ready waits in pendingPosition_ until a status change delivers it, and position()
 * answers with the waiting value meanwhile. Volume and mute are written to the members first, so
 * that followAudioDevices() can hand them to each new audio output. A seek belongs after
 * setSource(), which drops a waiting one.
 */
#include "app/videos/QtMediaPlayer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

#include <cmath>

namespace lh {

QtMediaPlayer::QtMediaPlayer(QObject* parent) : QObject(parent), player_(new QMediaPlayer(this)) {
  auto* devices = new QMediaDevices(this);
  connect(devices, &QMediaDevices::audioOutputsChanged, this, &QtMediaPlayer::followAudioDevices);
  // The signal tells only of later changes, so the devices present at the start are looked up
  // here.
  followAudioDevices();
  connect(player_, &QMediaPlayer::mediaStatusChanged, this,
          [this](QMediaPlayer::MediaStatus status) {
            if (!pendingPosition_) return;
            if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) {
              player_->setPosition(*pendingPosition_);
              pendingPosition_.reset();
            }
          });
}

QtMediaPlayer::~QtMediaPlayer() = default;

void QtMediaPlayer::followAudioDevices() {
  const bool hasDevice = !QMediaDevices::audioOutputs().isEmpty();
  if (hasDevice && audio_ == nullptr) {
    audio_ = new QAudioOutput(this);
    audio_->setVolume(static_cast<float>(volume_));
    audio_->setMuted(muted_);
    player_->setAudioOutput(audio_);
  } else if (!hasDevice && audio_ != nullptr) {
    // Detached first, so that the player does not hold an output that is about to be deleted.
    player_->setAudioOutput(nullptr);
    audio_->deleteLater();
    audio_ = nullptr;
  }
}

void QtMediaPlayer::setSource(const std::filesystem::path& file) {
  // A seek kept for the earlier file must not land in the new one.
  pendingPosition_.reset();
  player_->setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

void QtMediaPlayer::clear() {
  pendingPosition_.reset();
  player_->setSource(QUrl());
}
void QtMediaPlayer::play() { player_->play(); }
void QtMediaPlayer::pause() { player_->pause(); }

double QtMediaPlayer::rate() const {
  // The rate given to setRate() stays in the player, but callers read 0 while it is paused or
  // stopped.
  return player_->playbackState() == QMediaPlayer::PlayingState ? player_->playbackRate() : 0;
}

void QtMediaPlayer::setRate(double rate) { player_->setPlaybackRate(rate); }

double QtMediaPlayer::position() const {
  if (pendingPosition_) return static_cast<double>(*pendingPosition_) / 1000;
  return static_cast<double>(player_->position()) / 1000;
}

void QtMediaPlayer::seek(double seconds) {
  const auto milliseconds = static_cast<qint64>(std::llround(seconds * 1000));
  const auto status = player_->mediaStatus();
  if (status == QMediaPlayer::LoadingMedia || status == QMediaPlayer::NoMedia) {
    pendingPosition_ = milliseconds;
    return;
  }
  player_->setPosition(milliseconds);
}

double QtMediaPlayer::duration() const { return static_cast<double>(player_->duration()) / 1000; }

void QtMediaPlayer::setVolume(double volume) {
  volume_ = volume;
  if (audio_ != nullptr) audio_->setVolume(static_cast<float>(volume));
}

void QtMediaPlayer::setMuted(bool muted) {
  muted_ = muted;
  if (audio_ != nullptr) audio_->setMuted(muted);
}

}  // namespace lh
