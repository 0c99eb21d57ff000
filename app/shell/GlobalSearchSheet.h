#pragma once
// The search-everything sheet (Ctrl+K): one field, and one list of matching passages from every
// kind of library content (reference articles, documents by page, saved pages, video
// transcripts), found by the open library's retrieval coordinator through GlobalSearchState,
// which waits for the typing to rest. Return opens the first result, a click opens its row;
// either closes the sheet and asks the app model to open the source in its own screen. Escape
// or the close button close it; the query and results stay for the next time.
//
// Threads: GUI thread only.

#include <QDialog>

#include <string>
#include <vector>

#include "core/assistant/RetrievedPassage.h"
#include "core/storage/ZimBook.h"

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;

namespace lh {

class AppModel;
class GlobalSearchResults;

class GlobalSearchSheet : public QDialog {
  Q_OBJECT

 public:
  static constexpr int width = 640;

  GlobalSearchSheet(AppModel& model, QWidget* parent = nullptr);

  // The symbol of a source's kind.
  static const char* iconName(const SourceRef& source);
  // "Reference · <book title>", "Saved page", "Video · 2:05", "Document · page 12".
  static QString kindLabel(const SourceRef& source, const std::vector<ZimBook>& books);
  // The first line of the hint shown while there is nothing to list.
  QString hint() const;
  // Closes the sheet and opens the first result; nothing without results.
  void openFirstResult();

 private:
  void queryEdited(const QString& text);
  void refresh();
  void openResult(int row);

  AppModel& model_;
  QLineEdit* field_ = nullptr;
  QProgressBar* spinner_ = nullptr;
  QListView* list_ = nullptr;
  GlobalSearchResults* results_ = nullptr;
  QWidget* hintBox_ = nullptr;
  QLabel* hint_ = nullptr;
};

// Shows the sheet over `window` whenever the app model's global search is presented, and
// clears the flag when it closes.
void presentGlobalSearch(AppModel& model, QWidget* window);

}  // namespace lh
