#pragma once
// What the Saved Pages screen keeps while the user is elsewhere: the search text and its hits,
// the page shown in the reader, the link typed into the save form and whether a capture runs.
// Pure data: the screen's operations live in PagesBody.
//
// Threads: GUI thread only.

#include <QObject>

#include <optional>
#include <string>
#include <vector>

#include "core/pages/PageService.h"

namespace lh {

class PagesScreen : public QObject {
  Q_OBJECT

 public:
  explicit PagesScreen(QObject* parent = nullptr) : QObject(parent) {}

  const std::string& query() const { return query_; }
  void setQuery(std::string query) {
    query_ = std::move(query);
    emit queryChanged();
  }
  const std::vector<PageService::SearchHit>& hits() const { return hits_; }
  void setHits(std::vector<PageService::SearchHit> hits) {
    hits_ = std::move(hits);
    emit hitsChanged();
  }
  // The whole record of the page shown in the reader.
  const std::optional<SavedPage>& selected() const { return selected_; }
  void setSelected(std::optional<SavedPage> page) {
    selected_ = std::move(page);
    emit selectedChanged();
  }
  const std::string& newURL() const { return newURL_; }
  void setNewURL(std::string url) {
    newURL_ = std::move(url);
    emit newURLChanged();
  }
  bool capturing() const { return capturing_; }
  void setCapturing(bool capturing) {
    capturing_ = capturing;
    emit capturingChanged();
  }

 signals:
  void queryChanged();
  void hitsChanged();
  void selectedChanged();
  void newURLChanged();
  void capturingChanged();

 private:
  std::string query_;
  std::vector<PageService::SearchHit> hits_;
  std::optional<SavedPage> selected_;
  std::string newURL_;
  bool capturing_ = false;
};

}  // namespace lh
