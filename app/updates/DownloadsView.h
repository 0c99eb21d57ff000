#pragma once
// The Downloads screen: the download queue as a list, one row per item in queue order, with
// its progress and state and the buttons that pause, resume, retry, cancel or clear it; a
// toolbar acts on the whole queue and starts a library update check. It holds no state of its
// own: it draws the app model's DownloadsModel and forwards every click to it.
//
// Threads: GUI thread only.

#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace lh {

class AppModel;
class DownloadsModel;
class EmptyState;

// Draws one queue row and turns clicks on its buttons into queue operations.
class DownloadRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // A row's button: its symbol, its help (also its accessible name) and what it does.
  struct Button {
    std::string symbol;
    QString help;
    enum class Action { pause, resume, remove } action;
  };
  // The buttons of a row in a state (DownloadItem::State::Case as int).
  static std::vector<Button> buttons(int state);

  explicit DownloadRowDelegate(DownloadsModel& model, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // Runs a row's button as a click would.
  void press(const QModelIndex& index, int button);

 private:
  std::vector<QRect> buttonRects(const QRect& row, int count) const;
  DownloadsModel& model_;
};

class DownloadsView : public QWidget {
  Q_OBJECT

 public:
  DownloadsView(AppModel& model, QWidget* parent = nullptr);

  QListView* list() const { return list_; }
  DownloadRowDelegate* delegate() const { return delegate_; }
  EmptyState* emptyState() const { return empty_; }

 private:
  void refresh();

  AppModel& model_;
  DownloadsModel* downloads_;
  QLabel* subtitle_;
  QToolButton* pauseAll_;
  QToolButton* resumeAll_;
  QToolButton* clearFinished_;
  QToolButton* checkForUpdates_;
  QStackedWidget* body_;
  EmptyState* empty_;
  QListView* list_;
  DownloadRowDelegate* delegate_;
};

}  // namespace lh
