#pragma once
// The Documents section: the list of imported documents (filtered by subject) or, while a
// search is typed, the pages that match it; the chosen document in a viewer beside the list,
// at the page a hit or a citation asked for; and every way of adding documents: files, a
// folder, drops, and a link to a PDF (the link bar, which doubles as the status line of every
// document import). The logic is DocumentsBody; this class only shows it.
//
// Threads: GUI thread only.

#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace lh {

class AppModel;
class BrowserFetcher;
class Debouncer;
class DocumentListModel;
class DocumentsBody;
class EmptyState;
class DocumentHitsModel;
class PDFViewer;
class TextDocumentViewer;

class DocumentsView : public QWidget {
  Q_OBJECT

 public:
  explicit DocumentsView(AppModel& model, QWidget* parent = nullptr);
  ~DocumentsView() override;

  DocumentsBody& body() const { return *body_; }

 public slots:
  void focusSearch();
  void chooseAndImportFiles();

 protected:
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void refreshList();
  void refreshStatus();
  void refreshDetail();
  void refreshSubjects();
  void showRowMenu(const QPoint& position);
  void confirmTrash();

  AppModel& model_;
  BrowserFetcher* fetcher_;
  DocumentsBody* body_;
  Debouncer* debouncer_;
  QLineEdit* search_;
  QComboBox* subjects_;
  QToolButton* import_;
  QLabel* subtitle_;
  QWidget* linkBar_;
  QLineEdit* linkField_;
  QPushButton* download_;
  QProgressBar* spinner_;
  QPushButton* cancel_;
  QLabel* status_;
  QWidget* progressRow_;
  QProgressBar* progress_;
  QStackedWidget* body_stack_;
  EmptyState* noDocuments_;
  QListView* hits_;
  QLabel* noMatches_;
  QListView* documents_;
  DocumentListModel* documentModel_;
  DocumentHitsModel* hitModel_;
  QStackedWidget* detail_;
  EmptyState* chooseDocument_;
  PDFViewer* pdf_;
  TextDocumentViewer* text_;
  bool appeared_ = false;
};

}  // namespace lh
