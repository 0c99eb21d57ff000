#pragma once
// What the Videos screen does: it lists the downloaded videos (newest first), or what a search
// finds in titles and in what is said, limited to one source when asked; it opens the video a
// citation points to at the cited moment; and it deletes a downloaded file while keeping the
// video listed under its source.
//
// Searching waits for 250 ms of quiet typing. The list is replaced only when it changed. A
// video picked in the list resumes at its saved place; one opened by a citation starts at the
// cited moment, which is retired once the player has used it, so coming back to the section
// continues where the viewer was.
//
// One object per shown screen; what outlives it (search text, filter, selection, the player) is
// in VideosScreen. Threads: GUI thread only.

#include <QObject>
#include <QTimer>

#include <optional>
#include <string>
#include <vector>

#include "core/videos/Video.h"

namespace lh {

class AppModel;
class VideosScreen;

class VideosState : public QObject {
  Q_OBJECT

 public:
  explicit VideosState(AppModel& model, QObject* parent = nullptr);

  VideosScreen& screen() const;
  const std::vector<Video>& videos() const { return videos_; }
  const std::vector<VideoSource>& sources() const { return sources_; }

  // Reads the sources and the list again.
  void reload();
  // Selects the video a citation asked for, with its moment.
  void openPendingVideo();
  // The user picked a video in the list (or cleared the selection).
  void select(std::optional<Video> video);
  // The player pane has applied the start position: coming back resumes instead.
  void startApplied();
  // Deletes the downloaded file (after the screen asked): stops the player when it shows the
  // video; a failure becomes a banner and changes nothing else.
  void deleteDownload(const Video& video);

  // "Delete the downloaded file for “…”?" and "120 MB is freed. …", for the confirmation.
  static std::string deleteMessage(const Video& video);
  static std::string deleteInformation(const Video& video);

 signals:
  void videosChanged();
  void sourcesChanged();

 private:
  AppModel& model_;
  QTimer searchDelay_;
  std::vector<Video> videos_;
  std::vector<VideoSource> sources_;
  int completedSeen_ = 0;
};

}  // namespace lh
