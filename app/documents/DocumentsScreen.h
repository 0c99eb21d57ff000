#pragma once
// What the Documents screen keeps while the user is elsewhere: the search text, the page (or
// chapter) the viewer opens at, and the one-line status of a running file import, which the
// app model's imports and the link download both report through.
//
// The search hits, the open document and the subject filter join these fields with the
// documents subsystem, whose types they hold.
//
// Threads: GUI thread only.

#include <QObject>

#include <optional>
#include <string>

namespace lh {

class DocumentsScreen : public QObject {
  Q_OBJECT

 public:
  explicit DocumentsScreen(QObject* parent = nullptr) : QObject(parent) {}

  const std::string& query() const { return query_; }
  void setQuery(std::string query) {
    query_ = std::move(query);
    emit queryChanged();
  }
  // The page (or chapter), counted from 1, that the viewer opens at.
  const std::optional<int>& targetUnit() const { return targetUnit_; }
  void setTargetUnit(std::optional<int> unit) {
    targetUnit_ = unit;
    emit targetUnitChanged();
  }
  bool importing() const { return importing_; }
  void setImporting(bool importing) {
    importing_ = importing;
    emit importChanged();
  }
  const std::optional<std::string>& importStatus() const { return importStatus_; }
  void setImportStatus(std::optional<std::string> status) {
    importStatus_ = std::move(status);
    emit importChanged();
  }
  // From 0 to 1.
  const std::optional<double>& importProgress() const { return importProgress_; }
  void setImportProgress(std::optional<double> progress) {
    importProgress_ = progress;
    emit importChanged();
  }

 signals:
  void queryChanged();
  void targetUnitChanged();
  // importing, importStatus or importProgress changed.
  void importChanged();

 private:
  std::string query_;
  std::optional<int> targetUnit_;
  bool importing_ = false;
  std::optional<std::string> importStatus_;
  std::optional<double> importProgress_;
};

}  // namespace lh
