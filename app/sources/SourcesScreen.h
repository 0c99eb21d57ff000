#pragma once
// What the Video Sources screen keeps while the user is elsewhere: the filter text, the videos
// ticked for download and the sources being listed right now. The source shown joins these
// fields with the videos subsystem, whose type it holds.
//
// Threads: GUI thread only.

#include <QObject>

#include <cstdint>
#include <set>
#include <string>

namespace lh {

class SourcesScreen : public QObject {
  Q_OBJECT

 public:
  explicit SourcesScreen(QObject* parent = nullptr) : QObject(parent) {}

  const std::string& query() const { return query_; }
  void setQuery(std::string query) {
    query_ = std::move(query);
    emit queryChanged();
  }
  // Ids of the videos ticked for download.
  const std::set<std::string>& checked() const { return checked_; }
  void setChecked(std::set<std::string> videoIds) {
    checked_ = std::move(videoIds);
    emit checkedChanged();
  }
  // Ids of the sources being listed.
  const std::set<std::int64_t>& indexing() const { return indexing_; }
  void setIndexing(std::set<std::int64_t> sourceIds) {
    indexing_ = std::move(sourceIds);
    emit indexingChanged();
  }

 signals:
  void queryChanged();
  void checkedChanged();
  void indexingChanged();

 private:
  std::string query_;
  std::set<std::string> checked_;
  std::set<std::int64_t> indexing_;
};

}  // namespace lh
