#pragma once
// The Videos screen: the downloaded videos (thumbnail, title, channel · length · size) beside
// the player pane; a search over titles and what was said, a source menu and "Add Videos". Each
// row's menu offers a preview, showing the file in its folder, copying the original link and
// deleting the downloaded file. The logic is VideosState's; the first screen built gives the
// app's player its Qt Multimedia engine.
//
// Threads: GUI thread only.

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;

namespace lh {

class AppModel;
class EmptyState;
class VideoPlayerPane;
class VideoListModel;
class VideosState;

class VideosView : public QWidget {
  Q_OBJECT

 public:
  VideosView(AppModel& model, QWidget* parent = nullptr);
  ~VideosView() override;

  VideosState& state() { return *state_; }

 public slots:
  void focusSearch();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refreshList();
  void refreshSources();
  void refreshDetail();
  void markSelectedRow();
  void showMenu(const QPoint& at);
  void confirmDelete(const struct Video& video);
  void preview(const struct Video& video);

  AppModel& model_;
  VideosState* state_;
  VideoListModel* list_;
  QLineEdit* search_;
  QComboBox* sourceMenu_;
  QLabel* count_;
  QStackedWidget* listStack_;
  EmptyState* listEmpty_;
  QListView* listView_;
  QStackedWidget* detailStack_;
  EmptyState* detailEmpty_;
  VideoPlayerPane* pane_;
};

}  // namespace lh
