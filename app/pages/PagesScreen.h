#pragma once
// What the Saved Pages screen keeps while the user is elsewhere: the search text, the link
// typed into the save-a-page field and whether a capture runs. The search hits and the open
// page join these fields with the saved-pages subsystem, whose types they hold.
//
// Threads: GUI thread only.

#include <QObject>

#include <string>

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
  void newURLChanged();
  void capturingChanged();

 private:
  std::string query_;
  std::string newURL_;
  bool capturing_ = false;
};

}  // namespace lh
