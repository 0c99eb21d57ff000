#pragma once
// The app's one video player: plays a downloaded video, remembers where the viewer stopped,
// knows the subtitle line of the moment (for the overlay over the picture) and the stored
// transcript (for the clickable list beside it). It lives with the Videos screen's state from
// start to quit, so a video keeps its place while the user visits other sections; leaving the
// section pauses it.
//
// Positions are saved through the video library: every report (two a second while a video is
// loaded) saves when more than 5 s of wall-clock time passed since the last save, and pause()
// and stop() save once more; each only when the position differs from the one last saved or
// read, so a paused video writes nothing however long the app runs. A saved or given start
// position is applied only when it lies more than 1 s into the video and more than 3 s before
// its known end.
//
// The media engine is made on first use through the factory, so the app starts no media
// machinery before the Videos section is shown. Threads: GUI thread only.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/videos/MediaPlayer.h"
#include "core/videos/SubtitleParser.h"
#include "core/videos/Video.h"

namespace lh {

class VideoLibraryService;

class PlayerController : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using PlayerFactory = std::function<std::unique_ptr<MediaPlayer>()>;

  explicit PlayerController(QObject* parent = nullptr);
  ~PlayerController() override;

  // How the media engine is made when first needed; `clock` is the wall clock of the save
  // throttle. Tests pass a double and a clock of their own.
  void setPlayerFactory(PlayerFactory factory);
  bool hasPlayerFactory() const { return static_cast<bool>(factory_); }
  void setClock(Clock clock) { clock_ = std::move(clock); }
  // The engine, made now if need be; null without a factory.
  MediaPlayer* player();
  // The engine if it has been made, else null; never makes it.
  MediaPlayer* engine() const { return player_.get(); }

  const std::vector<SubtitleCue>& cues() const { return cues_; }
  const std::vector<SubtitleCue>& transcript() const { return transcript_; }
  const std::string& currentCue() const { return currentCue_; }
  double currentTime() const { return currentTime_; }
  const std::optional<std::string>& videoId() const { return videoId_; }

  // Loads `video` (the same video without a start position resumes it if paused, at `rate`),
  // reads its subtitles and transcript, seeks to `startAt` or the saved position within the
  // thresholds, and plays at `rate`. Without a library or a file name the player stays empty.
  void load(const Video& video, std::shared_ptr<VideoLibraryService> library,
            std::optional<double> startAt, double rate);
  // Saves the position and empties the player.
  void stop();
  // Saves the position and pauses; the video stays loaded.
  void pause();
  // Resumes the loaded video (the play control) at the rate it last had; nothing when empty.
  void play();
  // Jumps to `seconds` (a transcript line, a citation) and plays if paused.
  void seekAndPlay(double seconds);
  // Sets the rate when playing; a paused player keeps it for later.
  void changeRate(double rate);
  bool isPlaying() const { return player_ && player_->rate() != 0; }

  // One periodic report: the time, the cue under it, and the throttled save. The timer calls
  // it every 0.5 s while a video is loaded.
  void tick();

  // Whether a start position is applied: more than 1 s in, and more than 3 s before a known end.
  static bool appliesStart(double seconds, std::optional<double> duration);

 signals:
  void cuesChanged();
  void transcriptChanged();
  void currentCueChanged();
  void currentTimeChanged(double seconds);
  void videoIdChanged();
  // The player was loaded, started, paused, stopped or moved by one of the calls above.
  void playbackChanged();

 private:
  void savePosition();
  void setCurrentCue(std::string text);

  PlayerFactory factory_;
  std::unique_ptr<MediaPlayer> player_;
  Clock clock_ = [] { return std::chrono::steady_clock::now(); };
  QTimer timer_;
  std::vector<SubtitleCue> cues_;
  std::vector<SubtitleCue> transcript_;
  std::string currentCue_;
  double currentTime_ = 0;
  std::optional<std::string> videoId_;
  std::shared_ptr<VideoLibraryService> library_;
  std::optional<std::chrono::steady_clock::time_point> lastSave_;
  // The position the index holds for the loaded video, as far as this controller knows.
  std::optional<double> savedPosition_;
};

}  // namespace lh
