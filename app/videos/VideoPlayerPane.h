#pragma once
// The player pane of the Videos screen: a header (title, channel · upload day · length, the
// speed menu and, when the video has subtitles, the "Subtitles" switch), then the picture with
// the subtitle line of the moment drawn over its bottom and the playback controls floating over
// it (PlayerControlsState), and beside it the clickable transcript with the current line
// marked. It loads its video into the app's one PlayerController when it appears and when the
// video changes; the controller outlives it.
//
// The picture and its controls form one stage that takes keyboard focus: Space plays and
// pauses, Left and Right move 5 s, Up and Down change the loudness, M mutes, F toggles full
// screen and Esc leaves it. In full screen the stage becomes a window of its own.
//
// Threads: GUI thread only.

#include <QList>
#include <QWidget>

#include <optional>

#include "core/videos/Video.h"

class QCheckBox;
class QComboBox;
class QGraphicsRectItem;
class QGraphicsScene;
class QGraphicsTextItem;
class QGraphicsObject;
class QGraphicsView;
class QLabel;
class QListWidget;
class QSlider;
class QSplitter;
class QToolButton;

namespace lh {

class AppModel;
class Meta;
class PlayerController;
class PlayerControlsState;
class VideosState;

class VideoPlayerPane : public QWidget {
  Q_OBJECT

 public:
  VideoPlayerPane(AppModel& model, VideosState& state, QWidget* parent = nullptr);
  // Stops hearing the application's focus changes before the children go: deleting them moves
  // the focus, and the handler reads the controls' state.
  ~VideoPlayerPane() override;

  // Shows `video`, loading it unless it is the one loaded, at the screen's start position.
  void show(const Video& video);
  // The start position changed under the same video (a citation): jump there.
  void jumpTo(double seconds);

  PlayerControlsState& controls() { return *controls_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void layoutPicture();

 private:
  void loadIntoPlayer();
  void refreshTranscript();
  void refreshOverlay();
  void markCurrentLine(double seconds);
  // Says in the picture why no video can play (the media module could not be loaded).
  void showEngineError();
  QWidget* makeControlBar(QWidget* stage);
  void refreshControls();
  void setFullScreen(bool fullScreen);

  AppModel& model_;
  VideosState& state_;
  PlayerController& player_;
  std::optional<Video> video_;
  QLabel* title_;
  Meta* meta_;
  QComboBox* speed_;
  QCheckBox* subtitles_;
  PlayerControlsState* controls_;
  QWidget* stage_;
  QWidget* bar_ = nullptr;
  QToolButton* playButton_;
  QLabel* elapsed_;
  QSlider* seek_;
  QLabel* total_;
  QToolButton* muteButton_;
  QSlider* volume_;
  QToolButton* fullScreenButton_;
  QList<int> splitSizes_;
  QGraphicsView* view_;
  QGraphicsScene* scene_;
  // Made by the media module with the player, when a video is first shown.
  QGraphicsObject* picture_ = nullptr;
  QGraphicsRectItem* overlayBack_;
  QGraphicsTextItem* overlay_;
  QListWidget* transcript_;
  QSplitter* split_;
};

}  // namespace lh
