#pragma once
// The Saved Pages section's screen: a bar with the window title and the page count, the search
// field and the Save, Refresh and Print buttons; on the left the saved pages (or the search
// hits, or the empty state) with a "Saving page…" row while a capture runs; on the right the
// shown page's address and its saved file in the sandboxed web view, which loads nothing from
// the network and runs no script, or "Choose a page". Web links and files dropped anywhere on
// the screen are saved or imported.
//
// The screen binds to its PagesBody; what must outlive it is in the app model's PagesScreen.
//
// Threads: GUI thread only.

#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace lh {

class AppModel;
class EmptyState;
class HitRowsModel;
class PageRowsModel;
class PagesBody;
class WebView;

class PagesView : public QWidget {
  Q_OBJECT

 public:
  explicit PagesView(AppModel& model, QWidget* parent = nullptr);
  ~PagesView() override;

  PagesBody& body() const { return *body_; }
  WebView* webView() const { return webView_; }
  // The save form (a popup); shown while the body's showAdd is on.
  QFrame* saveForm() const { return saveForm_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* makeBar();
  QWidget* makeListPane();
  QWidget* makeReaderPane();
  void makeSaveForm();
  void updateList();
  void updateSelection();
  void updateReader();
  void updateBar();
  void showSaveForm(bool shown);
  void pageMenu(const QPoint& position);

  AppModel& model_;
  PagesBody* body_;
  PageRowsModel* pageRows_;
  HitRowsModel* hitRows_;
  bool syncing_ = false;

  QLabel* titleLabel_ = nullptr;
  QLabel* subtitleLabel_ = nullptr;
  QLineEdit* searchField_ = nullptr;
  QToolButton* saveButton_ = nullptr;
  QToolButton* refreshButton_ = nullptr;
  QToolButton* printButton_ = nullptr;
  QWidget* listPane_ = nullptr;
  int listPaneMaxWidth_ = QWIDGETSIZE_MAX;
  QWidget* capturingRow_ = nullptr;
  QStackedWidget* listStack_ = nullptr;
  EmptyState* noPages_ = nullptr;
  QListView* pageList_ = nullptr;
  QListView* hitList_ = nullptr;
  QLabel* noMatches_ = nullptr;
  QStackedWidget* readerStack_ = nullptr;
  EmptyState* choosePage_ = nullptr;
  QWidget* reader_ = nullptr;
  QLabel* addressLabel_ = nullptr;
  QPointer<WebView> webView_;
  QFrame* saveForm_ = nullptr;
  QLineEdit* linkField_ = nullptr;
  QPushButton* confirmSave_ = nullptr;
};

}  // namespace lh
