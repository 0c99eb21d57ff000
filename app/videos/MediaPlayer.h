#pragma once
// What the video player needs of a media engine: one file at a time, play, pause, a position in
// seconds, a rate, and the loudness the player's controls set. The app's engine is Qt
// Multimedia (QtMediaPlayer, in the media module, made when a video is first shown); tests use a
// double.
//
// Threads: GUI thread only.

#include <filesystem>

namespace lh {

class MediaPlayer {
 public:
  virtual ~MediaPlayer() = default;
  // Replaces the item with the file (its existence is not checked); a file that cannot be read
  // simply does not play.
  virtual void setSource(const std::filesystem::path& file) = 0;
  // Removes the item.
  virtual void clear() = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  // The rate while playing; 0 while paused or stopped.
  virtual double rate() const = 0;
  virtual void setRate(double rate) = 0;
  virtual double position() const = 0;  // seconds
  virtual void seek(double seconds) = 0;
  // The loaded file's length in seconds; 0 while not known.
  virtual double duration() const = 0;
  // Loudness from 0 to 1 and the mute switch; both kept across files and sound devices.
  virtual double volume() const = 0;
  virtual void setVolume(double volume) = 0;
  virtual bool isMuted() const = 0;
  virtual void setMuted(bool muted) = 0;
};

}  // namespace lh
