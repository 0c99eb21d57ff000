/*
 * Holds a snapshot of the player for the controls to show, and works out whether they are visible.
 * refresh() copies the engine's values; the controller's signals trigger it, so togglePlay() need
 * not call it. Volume and mute go straight to the engine, past the controller and its signals, so
 * those methods refresh by themselves. Pointer, focus and idle events set flags, from which
 * updateOverlay() derives visibility.
 */
#include "app/videos/PlayerControlsState.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/videos/MediaPlayer.h"
#include "app/videos/PlayerController.h"

namespace lh {

namespace {

constexpr auto idleWait = std::chrono::seconds(3);

}  // namespace

PlayerControlsState::PlayerControlsState(PlayerController& player, QObject* parent)
    : QObject(parent), player_(player) {
  idle_.setSingleShot(true);
  idle_.setInterval(idleWait);
  connect(&idle_, &QTimer::timeout, this, &PlayerControlsState::userIdle);
  connect(&player_, &PlayerController::currentTimeChanged, this, &PlayerControlsState::refresh);
  connect(&player_, &PlayerController::videoIdChanged, this, &PlayerControlsState::refresh);
  connect(&player_, &PlayerController::playbackChanged, this, &PlayerControlsState::refresh);
  refresh();
}

// Uses engine() rather than player(), so showing the controls never makes the engine.
MediaPlayer* PlayerControlsState::media() const { return player_.engine(); }

double PlayerControlsState::duration() const {
  if (engineDuration_ > 0) return engineDuration_;
  if (storedDuration_ && std::isfinite(*storedDuration_) && *storedDuration_ > 0) {
    return *storedDuration_;
  }
  return 0;
}

QString PlayerControlsState::clockText(double seconds, double length) {
  // Far beyond any video; keeps the whole-second count within its integer.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e12) return QStringLiteral("\u2013");
  const auto whole = static_cast<long long>(std::floor(seconds));
  // 65 s reads "1:05" in a 600 s video but "0:01:05" in one of 3600 s; 3725.9 s reads "1:02:05".
  const long long hours = whole / 3600;
  const long long minutes = whole / 60 % 60;
  const long long rest = whole % 60;
  if (hours > 0 || (std::isfinite(length) && length >= 3600)) {
    return QString::asprintf("%lld:%02lld:%02lld", hours, minutes, rest);
  }
  return QString::asprintf("%lld:%02lld", whole / 60, rest);
}

QString PlayerControlsState::elapsedText() const {
  return hasVideo_ ? clockText(position_, duration()) : QStringLiteral("\u2013");
}

QString PlayerControlsState::totalText() const {
  // Rounded, as the video's length reads everywhere else.
  const double length = duration();
  // A length of 89.6 s reads "1:30", where an elapsed 89.6 s reads "1:29".
  return length > 0 ? clockText(std::round(length), length) : QStringLiteral("\u2013");
}

void PlayerControlsState::setStoredDuration(std::optional<double> seconds) {
  storedDuration_ = seconds;
  emit changed();
}

void PlayerControlsState::togglePlay() {
  if (player_.isPlaying()) {
    player_.pause();
  } else {
    player_.play();
  }
}

void PlayerControlsState::seekTo(double seconds) {
  MediaPlayer* engine = media();
  if (engine == nullptr || !hasVideo_ || !std::isfinite(seconds)) return;
  double target = std::max(0.0, seconds);
  // The upper bound applies only to a known length: with 100 s, seekBy(5) from 98 lands on 100.
  if (duration() > 0) target = std::min(target, duration());
  engine->seek(target);
  // Set without waiting for the next report, so repeated seekBy() calls add up from the new
  // target.
  position_ = target;
  emit changed();
}

void PlayerControlsState::seekBy(double seconds) { seekTo(position_ + seconds); }

void PlayerControlsState::setVolume(double volume) {
  MediaPlayer* engine = media();
  if (engine == nullptr || !std::isfinite(volume)) return;
  volume = std::clamp(volume, 0.0, 1.0);
  engine->setVolume(volume);
  // Setting 0 leaves the mute switch alone.
  if (volume > 0 && engine->isMuted()) engine->setMuted(false);
  refresh();
}

void PlayerControlsState::changeVolumeBy(double amount) { setVolume(volume_ + amount); }

void PlayerControlsState::toggleMute() {
  MediaPlayer* engine = media();
  if (engine == nullptr) return;
  engine->setMuted(!engine->isMuted());
  refresh();
}

void PlayerControlsState::toggleFullScreen() {
  fullScreen_ = !fullScreen_;
  emit fullScreenChanged(fullScreen_);
}

void PlayerControlsState::leaveFullScreen() {
  if (fullScreen_) toggleFullScreen();
}

void PlayerControlsState::userActive() {
  active_ = true;
  // Starting a running timer restarts it, so the wait counts from the latest use.
  idle_.start();
  updateOverlay();
}

void PlayerControlsState::pointerLeft() {
  active_ = false;
  idle_.stop();
  updateOverlay();
}

void PlayerControlsState::userIdle() {
  active_ = false;
  updateOverlay();
}

void PlayerControlsState::setControlsFocused(bool focused) {
  controlsFocused_ = focused;
  updateOverlay();
}

void PlayerControlsState::setPointerOnControls(bool on) {
  pointerOnControls_ = on;
  updateOverlay();
}

void PlayerControlsState::refresh() {
  MediaPlayer* engine = media();
  // Comes first: the three lines below touch the engine only when this is true, which also proves
  // it non-null.
  hasVideo_ = engine != nullptr && player_.videoId().has_value();
  playing_ = hasVideo_ && engine->rate() != 0;
  position_ = hasVideo_ ? std::max(0.0, engine->position()) : 0;
  engineDuration_ = hasVideo_ ? engine->duration() : 0;
  // Read even with no video loaded; before an engine exists the last values stay.
  if (engine != nullptr) {
    volume_ = engine->volume();
    muted_ = engine->isMuted();
  }
  // Needs the new playing_, so a pause shows the controls at once.
  updateOverlay();
  emit changed();
}

void PlayerControlsState::updateOverlay() {
  const bool visible = !playing_ || active_ || controlsFocused_ || pointerOnControls_;
  if (visible == overlayVisible_) return;
  overlayVisible_ = visible;
  emit overlayVisibleChanged(visible);
}

}  // namespace lh
