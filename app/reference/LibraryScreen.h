#pragma once
// What the Reference screen keeps while the user is elsewhere: the search text and its hits,
// the chosen book, the open article, the find text, the text size and the reader's history
// state. The app model owns the one instance for the life of the app, so the screen finds it
// unchanged when the user comes back, and the app model can steer it (open a cited article).
// Pure state: the reader's logic lives in ReferenceReaderState.
//
// Threads: GUI thread only.

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/reference/ReferenceHit.h"
#include "core/storage/ZimBook.h"

namespace lh {

class LibraryScreen : public QObject {
  Q_OBJECT

 public:
  // The commands the screen's controls send to the reader's web view.
  struct ReaderCommand {
    enum class Kind { find, zoom, back, forward, print };
    Kind kind = Kind::find;
    std::string text;    // of find
    double factor = 1.0; // of zoom
  };

  explicit LibraryScreen(QObject* parent = nullptr) : QObject(parent) {}

  const std::string& query() const { return query_; }
  void setQuery(std::string query);
  const std::vector<ReferenceHit>& hits() const { return hits_; }
  void setHits(std::vector<ReferenceHit> hits);
  bool searching() const { return searching_; }
  void setSearching(bool searching);
  const std::optional<ZimBook>& selectedBook() const { return selectedBook_; }
  void setSelectedBook(std::optional<ZimBook> book);
  // The article shown in the reader (an address on the reference server).
  const std::optional<std::string>& articleURL() const { return articleURL_; }
  void setArticleURL(std::optional<std::string> url);
  const std::string& articleTitle() const { return articleTitle_; }
  void setArticleTitle(std::string title);
  const std::string& findText() const { return findText_; }
  void setFindText(std::string text);
  double zoom() const { return zoom_; }
  void setZoom(double zoom);
  bool canGoBack() const { return canGoBack_; }
  bool canGoForward() const { return canGoForward_; }
  void setNavigationState(bool canGoBack, bool canGoForward);

  // Installed by the reader's web view; none while there is no view.
  std::function<void(const ReaderCommand&)> webCommand;

 signals:
  void queryChanged();
  void hitsChanged();
  void searchingChanged();
  void selectedBookChanged();
  void articleChanged();  // articleURL or articleTitle
  void findTextChanged();
  void zoomChanged();
  void navigationStateChanged();

 private:
  std::string query_;
  std::vector<ReferenceHit> hits_;
  bool searching_ = false;
  std::optional<ZimBook> selectedBook_;
  std::optional<std::string> articleURL_;
  std::string articleTitle_;
  std::string findText_;
  double zoom_ = 1.0;
  bool canGoBack_ = false;
  bool canGoForward_ = false;
};

}  // namespace lh
