#pragma once
// The Video Sources screen: the channels, playlists and single-video links the user added on the
// left; the selected source's videos on the right as a table to tick, with the size of each at
// the chosen quality and a bottom bar with the total; an add form, a re-index action and the
// large-batch confirmation. The logic is SourcesState's.
//
// Threads: GUI thread only.

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace lh {

class AppModel;
class EmptyState;
class SourceListModel;
class SourceVideoTableModel;
class SourcesState;

class SourcesView : public QWidget {
  Q_OBJECT

 public:
  SourcesView(AppModel& model, QWidget* parent = nullptr);
  ~SourcesView() override;

  SourcesState& state() { return *state_; }
  // The add form (a small dialog over the screen), opened by "Add Source".
  QWidget* addForm() const;
  void openAddForm();

 public slots:
  void focusSearch();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refreshSources();
  void refreshDetail();
  void refreshBottomBar();
  void confirmBatch();
  void showSourceMenu(const QPoint& at);

  AppModel& model_;
  SourcesState* state_;
  SourceListModel* sources_;
  SourceVideoTableModel* videos_;
  QLineEdit* filter_;
  QComboBox* quality_;
  QPushButton* reindex_;
  QLabel* subtitle_;
  QStackedWidget* listStack_;
  EmptyState* listEmpty_;
  QListView* sourceList_;
  QStackedWidget* detailStack_;
  EmptyState* detailEmpty_;
  EmptyState* videosEmpty_;
  QWidget* detail_;
  QStackedWidget* videoArea_;
  QTableView* table_;
  QPushButton* clear_;
  QPushButton* download_;
  QLabel* total_;
  class AddSourceForm* form_;
};

}  // namespace lh
