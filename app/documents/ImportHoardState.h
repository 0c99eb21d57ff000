#pragma once
// The folder-import sheet's logic ("Import a folder of files"): the chosen folder, whether
// videos are copied or linked, and a run of the library's folder import with its tally, which
// can be stopped between two files. The sheet's widgets show what it holds.
//
// A folder announced by the app model (a dropped or chosen folder) is taken from
// AppModel::pendingImportFolder when the state is made and whenever it changes, so a folder
// announced while the sheet is still opening is not lost.
//
// Threads: GUI thread; the run itself goes on in background work and reports back here.

#include <QObject>

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/Background.h"
#include "core/documents/LibraryImporter.h"

namespace lh {

class AppModel;

class ImportHoardState : public QObject {
  Q_OBJECT

 public:
  explicit ImportHoardState(AppModel& model, QObject* parent = nullptr);

  const std::optional<std::filesystem::path>& folder() const { return folder_; }
  void setFolder(std::optional<std::filesystem::path> folder);
  bool copyVideos() const { return copyVideos_; }
  void setCopyVideos(bool copy);
  const LibraryImporter::Progress& progress() const { return progress_; }
  bool running() const { return running_; }

  // Whether the progress block shows: something was found, or a run is on.
  bool showsProgress() const { return progress_.total > 0 || running_; }
  // "scanned / total · n imported · n duplicates · n failed".
  std::string statusLine() const;
  // "Title: count" per subject, largest count first.
  std::vector<std::string> subjectChips() const;
  // A folder is chosen, a library is open to take it, and no run is on.
  bool canImport() const;

  // Starts a run over the folder; nothing without a folder or an open library, or while one
  // runs.
  void start();
  // Stops a run (before its next file) and returns false; returns true when the sheet should
  // close instead.
  bool closeOrStop();

 signals:
  void changed();

 private:
  void finish(LibraryImporter::Progress progress);

  AppModel& model_;
  std::optional<std::filesystem::path> folder_;
  bool copyVideos_ = true;
  LibraryImporter::Progress progress_;
  bool running_ = false;
  BackgroundTask task_;
  std::shared_ptr<std::stop_source> stop_;
};

}  // namespace lh
