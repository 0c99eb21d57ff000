#include "app/documents/ImportHoardState.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

#include <fmt/format.h>

#include "app/shell/AppModel.h"

namespace lh {

ImportHoardState::ImportHoardState(AppModel& model, QObject* parent)
    : QObject(parent), model_(model) {
  const auto take = [this] {
    if (auto folder = model_.takePendingImportFolder()) setFolder(std::move(folder));
  };
  take();
  connect(&model_, &AppModel::pendingImportFolderChanged, this, take);
  // A library that closes (its drive unplugged) while the sheet shows leaves nothing to import
  // into; one that opens does.
  connect(&model_, &AppModel::libraryChanged, this, &ImportHoardState::changed);
}

bool ImportHoardState::canImport() const {
  return folder_.has_value() && model_.importer() && !running_;
}

void ImportHoardState::setFolder(std::optional<std::filesystem::path> folder) {
  // During a run this changes only what the sheet shows: the run keeps its folder.
  folder_ = std::move(folder);
  emit changed();
}

void ImportHoardState::setCopyVideos(bool copy) {
  copyVideos_ = copy;
  emit changed();
}

std::string ImportHoardState::statusLine() const {
  return fmt::format("{} / {} \u00b7 {} imported \u00b7 {} duplicates \u00b7 {} failed",
                     progress_.scanned, progress_.total, progress_.imported, progress_.duplicates,
                     progress_.failed);
}

std::vector<std::string> ImportHoardState::subjectChips() const {
  std::vector<std::pair<Subject, std::int64_t>> counts(progress_.bySubject.begin(),
                                                       progress_.bySubject.end());
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> chips;
  for (const auto& [subject, count] : counts) {
    chips.push_back(fmt::format("{}: {}", title(subject), count));
  }
  return chips;
}

void ImportHoardState::start() {
  const auto importer = model_.importer();
  if (!folder_ || !importer || running_ || model_.refuseWrites()) return;
  running_ = true;
  progress_ = {};
  emit changed();
  QPointer<ImportHoardState> self(this);
  // Stopping ends the run before its next file but still delivers its final tally, so the run
  // listens to a stop of its own rather than the task's (whose cancel drops the tally).
  stop_ = std::make_shared<std::stop_source>();
  task_ = runInBackground(
      this,
      [importer, folder = *folder_, copy = copyVideos_, self, stop = stop_](std::stop_token) {
        return importer->importFolder(
            folder, copy,
            [self](const LibraryImporter::Progress& progress) {
              // One queued job per report, in order: the display follows the run.
              QMetaObject::invokeMethod(
                  QCoreApplication::instance(),
                  [self, progress] {
                    if (self && self->running_) {
                      self->progress_ = progress;
                      emit self->changed();
                    }
                  },
                  Qt::QueuedConnection);
            },
            stop->get_token());
      },
      [this](Outcome<LibraryImporter::Progress>& outcome) {
        finish(outcome.ok() ? outcome.value() : progress_);
      });
}

bool ImportHoardState::closeOrStop() {
  if (!running_) return true;
  stop_->request_stop();
  return false;
}

void ImportHoardState::finish(LibraryImporter::Progress progress) {
  progress_ = std::move(progress);
  running_ = false;
  emit changed();
  model_.reloadLibrary();
}

}  // namespace lh
