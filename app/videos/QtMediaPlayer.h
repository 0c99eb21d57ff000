#pragma once
// The media engine of the video player: Qt Multimedia's QMediaPlayer (the ffmpeg backend, which
// main() chooses before the application object exists). Sound goes to an audio output only
// while the system has an output device: Qt 6.4 crashes on a file with sound when an audio
// output is attached with no device present. Positions: Qt counts milliseconds.
//
// Threads: GUI thread only.

#include <QObject>

#include <memory>
#include <optional>

#include "app/videos/MediaPlayer.h"

class QAudioOutput;
class QMediaPlayer;

namespace lh {

class QtMediaPlayer : public QObject, public MediaPlayer {
  Q_OBJECT

 public:
  explicit QtMediaPlayer(QObject* parent = nullptr);
  ~QtMediaPlayer() override;

  // The player, for the view that shows its picture.
  QMediaPlayer& mediaPlayer() { return *player_; }

  void setSource(const std::filesystem::path& file) override;
  void clear() override;
  void play() override;
  void pause() override;
  double rate() const override;
  void setRate(double rate) override;
  double position() const override;
  void seek(double seconds) override;
  double duration() const override;
  double volume() const override { return volume_; }
  void setVolume(double volume) override;
  bool isMuted() const override { return muted_; }
  void setMuted(bool muted) override;

 private:
  void followAudioDevices();

  QMediaPlayer* player_;
  QAudioOutput* audio_ = nullptr;
  // A seek asked for while the file is still loading, applied once it has loaded.
  std::optional<qint64> pendingPosition_;
  // Kept here, not only on the audio output, which comes and goes with the sound devices.
  double volume_ = 1;
  bool muted_ = false;
};

}  // namespace lh
