#pragma once
// What the Videos screen keeps while the user is elsewhere: the search text, the video source
// the list is limited to and the position the player starts the selected video at. The
// selected video and the app's one video player join these fields with the videos subsystem,
// whose types they hold.
//
// Threads: GUI thread only.

#include <QObject>

#include "app/videos/PlayerController.h"
#include "core/videos/Video.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lh {

class VideosScreen : public QObject {
  Q_OBJECT

 public:
  explicit VideosScreen(QObject* parent = nullptr) : QObject(parent) {}

  const std::string& query() const { return query_; }
  void setQuery(std::string query) {
    query_ = std::move(query);
    emit queryChanged();
  }
  // The id of the video source the list is limited to.
  const std::optional<std::int64_t>& sourceFilter() const { return sourceFilter_; }
  void setSourceFilter(std::optional<std::int64_t> sourceId) {
    sourceFilter_ = sourceId;
    emit sourceFilterChanged();
  }
  // The video shown in the player pane.
  const std::optional<Video>& selected() const { return selected_; }
  void setSelected(std::optional<Video> video) {
    selected_ = std::move(video);
    emit selectedChanged();
  }
  // The app's one video player, made with this object and never replaced.
  PlayerController& player() { return player_; }
  // Seconds into the selected video at which the player starts.
  const std::optional<double>& startAt() const { return startAt_; }
  void setStartAt(std::optional<double> seconds) {
    startAt_ = seconds;
    emit startAtChanged();
  }

 signals:
  void queryChanged();
  void sourceFilterChanged();
  void startAtChanged();
  void selectedChanged();

 private:
  std::string query_;
  std::optional<std::int64_t> sourceFilter_;
  std::optional<double> startAt_;
  std::optional<Video> selected_;
  PlayerController player_;
};

}  // namespace lh
