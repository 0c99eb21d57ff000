#pragma once
// What the Documents screen keeps while the user is elsewhere: the search text and its hits,
// the open document and the page (or chapter) the viewer opens at, the subject filter, and the
// one-line status of a running file import, which the app model's imports and the link
// download both report through; and the request of the "Import Files…" command, which the
// screen answers with its own file import.
//
// Threads: GUI thread only.

#include <QMetaMethod>
#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/documents/DocumentService.h"
#include "core/documents/LibraryDocument.h"
#include "core/documents/Subject.h"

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
  const std::vector<DocumentService::SearchHit>& hits() const { return hits_; }
  void setHits(std::vector<DocumentService::SearchHit> hits) {
    hits_ = std::move(hits);
    emit hitsChanged();
  }
  const std::optional<LibraryDocument>& selected() const { return selected_; }
  void setSelected(std::optional<LibraryDocument> document) {
    selected_ = std::move(document);
    emit selectedChanged();
  }
  // The page (or chapter), counted from 1, that the viewer opens at.
  const std::optional<int>& targetUnit() const { return targetUnit_; }
  void setTargetUnit(std::optional<int> unit) {
    targetUnit_ = unit;
    ++jumpRequest_;
    emit targetUnitChanged();
  }
  // Raised by every setTargetUnit, also to the same page: a citation clicked again after the
  // reader scrolled away jumps again.
  std::uint64_t jumpRequest() const { return jumpRequest_; }
  const std::optional<Subject>& subjectFilter() const { return subjectFilter_; }
  void setSubjectFilter(std::optional<Subject> subject) {
    subjectFilter_ = subject;
    emit subjectFilterChanged();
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
  // The "Import Files…" command, once the screen shows: the screen runs its file import. False
  // when no screen takes the request (the Documents screen could not be made), so that the
  // command does the import itself rather than drop it.
  bool requestFileImport() {
    if (!isSignalConnected(QMetaMethod::fromSignal(&DocumentsScreen::fileImportRequested))) {
      return false;
    }
    emit fileImportRequested();
    return true;
  }

 signals:
  void queryChanged();
  void hitsChanged();
  void selectedChanged();
  void targetUnitChanged();
  void subjectFilterChanged();
  void fileImportRequested();
  // importing, importStatus or importProgress changed.
  void importChanged();

 private:
  std::string query_;
  std::vector<DocumentService::SearchHit> hits_;
  std::optional<LibraryDocument> selected_;
  std::optional<int> targetUnit_;
  std::uint64_t jumpRequest_ = 0;
  std::optional<Subject> subjectFilter_;
  bool importing_ = false;
  std::optional<std::string> importStatus_;
  std::optional<double> importProgress_;
};

}  // namespace lh
