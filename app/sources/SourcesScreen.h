#pragma once
// What the Video Sources screen keeps while the user is elsewhere: the filter text, the videos
// ticked for download and the sources being listed right now. The source shown joins these
// fields with the videos subsystem, whose type it holds.
//
// Threads: GUI thread only.

#include <QObject>

#include "core/videos/Video.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace lh {

class SourcesScreen : public QObject {
  Q_OBJECT

 public:
  explicit SourcesScreen(QObject* parent = nullptr) : QObject(parent) {}

  // The source shown on the right, as last read.
  const std::optional<VideoSource>& selected() const { return selected_; }
  void setSelected(std::optional<VideoSource> source) {
    const bool sameId = (source ? source->id : -1) == (selected_ ? selected_->id : -1);
    selected_ = std::move(source);
    emit selectedChanged(!sameId);
  }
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
  // `otherSource`: the id changed (to, from or between sources), not only the record.
  void selectedChanged(bool otherSource);
  void queryChanged();
  void checkedChanged();
  void indexingChanged();

 private:
  std::optional<VideoSource> selected_;
  std::string query_;
  std::set<std::string> checked_;
  std::set<std::int64_t> indexing_;
};

}  // namespace lh
