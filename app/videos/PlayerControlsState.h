#pragma once
// The controls drawn over the player's picture: play/pause, the position with elapsed and total
// time, loudness and mute, and full screen. Qt's video output draws only the picture, so these
// are the app's own. The state follows the one PlayerController (two reports a second while a
// video is loaded) and drives its media engine; the pane only shows it and forwards the user's
// clicks and keys.
//
// The controls show while the video is paused, while the pointer moves over the picture or a
// key is used there, and while the pointer rests on them or keyboard focus is on one of them;
// a playing video hides them again 3 s after the last such use, so they do not cover the
// picture.
//
// Threads: GUI thread only.

#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

namespace lh {

class MediaPlayer;
class PlayerController;

class PlayerControlsState : public QObject {
  Q_OBJECT

 public:
  explicit PlayerControlsState(PlayerController& player, QObject* parent = nullptr);

  // What the controls show, as last read from the player.
  bool hasVideo() const { return hasVideo_; }
  bool isPlaying() const { return playing_; }
  double position() const { return position_; }
  // The length from the media engine once it knows it, else the stored length; 0 when unknown.
  double duration() const;
  double volume() const { return volume_; }
  bool isMuted() const { return muted_; }
  bool isFullScreen() const { return fullScreen_; }
  bool isOverlayVisible() const { return overlayVisible_; }
  QString elapsedText() const;
  QString totalText() const;

  // A position as the controls write it: "m:ss", or "h:mm:ss" when the video lasts an hour or
  // more, so that elapsed and total time line up; the seconds are whole seconds reached, so
  // the clock never runs ahead of the picture. An unknown length reads "–".
  static QString clockText(double seconds, double length);

  // The length the library stored for the video shown, used until the engine knows better.
  void setStoredDuration(std::optional<double> seconds);

  // The user's actions.
  void togglePlay();
  // Moves to `seconds`, kept within the video; a paused video stays paused.
  void seekTo(double seconds);
  void seekBy(double seconds);
  // Loudness from 0 to 1 (clamped); raising it above 0 turns mute off, as a slider dragged
  // while muted is meant to be heard.
  void setVolume(double volume);
  void changeVolumeBy(double amount);
  void toggleMute();
  void toggleFullScreen();
  void leaveFullScreen();

  // Use of the picture: the pointer moved over it or a key was pressed there. Shows the
  // controls and restarts the 3-s wait after which a playing video hides them.
  void userActive();
  // The pointer left the picture.
  void pointerLeft();
  // The wait ran out (the timer calls it; tests call it directly).
  void userIdle();
  // Whether keyboard focus is on one of the controls, and whether the pointer is over them.
  void setControlsFocused(bool focused);
  void setPointerOnControls(bool on);

  // Reads the player again (each report, after a load, after an action).
  void refresh();

  static constexpr double seekStep = 5;      // seconds, the arrow keys
  static constexpr double volumeStep = 0.1;  // the up and down keys

 signals:
  void changed();
  void fullScreenChanged(bool fullScreen);
  void overlayVisibleChanged(bool visible);

 private:
  MediaPlayer* media() const;
  void updateOverlay();

  PlayerController& player_;
  QTimer idle_;
  bool hasVideo_ = false;
  bool playing_ = false;
  double position_ = 0;
  double engineDuration_ = 0;
  std::optional<double> storedDuration_;
  double volume_ = 1;
  bool muted_ = false;
  bool fullScreen_ = false;
  bool active_ = false;
  bool controlsFocused_ = false;
  bool pointerOnControls_ = false;
  bool overlayVisible_ = true;
};

}  // namespace lh
