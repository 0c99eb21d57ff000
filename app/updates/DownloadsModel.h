#pragma once
// The download queue as the app sees it: it owns the one DownloadManager, runs the queue on the
// GUI thread (its executor posts there), offers the queue to the app model through the
// DownloadQueue interface (library artefacts, files such as the full world map, and videos in
// one queue), and lists the items for the Downloads screen, one row per item in queue order,
// with the texts each row shows.
//
// Threads: GUI thread only, except what DownloadManager allows from its runs' threads.

#include <QAbstractListModel>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/AppServices.h"
#include "core/updates/DownloadManager.h"

namespace lh {

class DownloadsModel : public QAbstractListModel, public DownloadQueue {
  Q_OBJECT

 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    StateRole,       // DownloadItem::State::Case as int
    StateLabelRole,  // "Queued", "Downloading", "Paused", "Done", or the error's title
    FractionRole,    // 0 to 1
    AmountRole,      // "1.2 MB of 3 MB", or "… of ?" when the size is unknown
    StatusRole,      // the item's status line
    RecoveryRole,    // a failed item's recovery text, else empty
    LibraryRole,     // an artefact or file rather than a video
  };

  // `clock` paces progress (the steady clock when empty).
  explicit DownloadsModel(QObject* parent = nullptr, DownloadManager::Clock clock = {});
  ~DownloadsModel() override;

  DownloadManager& manager() { return *manager_; }
  const DownloadManager& manager() const { return *manager_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // DownloadQueue
  int activeItems() const override { return manager_->activeCount(); }
  void cancelAll() override { manager_->cancelAll(); }
  void setOnItemFinished(std::function<void(const FinishedDownload&)> callback) override;
  void enqueue(const std::vector<ManifestDiff::Change>& changes,
               const std::string& manifestVersion) override;
  std::vector<Artefact> artefactsInUse() const override { return manager_->artefactsInUse(); }
  void setLibrary(std::function<std::shared_ptr<LibraryDownloads>()> provider) override;
  void setOnArtefactInstalled(std::function<void(const Artefact&)> callback) override;
  void enqueueFile(const std::string& url, const std::filesystem::path& destination,
                   std::int64_t sizeBytes, const std::string& title) override;
  bool isUnfinished(const std::string& id) const override;
  void enqueueVideos(const std::vector<Video>& videos, VideoQuality quality,
                     const std::vector<std::optional<std::int64_t>>& expectedBytes) override;
  // Video runs download through the open library's yt-dlp driver (YouTubeDownloads).
  void setVideoService(std::function<std::shared_ptr<YouTubeService>()> provider) override;
  // The video downloader itself, for a stand-in where yt-dlp cannot show the case.
  void setVideos(std::function<std::shared_ptr<VideoDownloads>()> provider);

  // "2 active · 1.2 GB queued"; empty for an empty queue.
  QString subtitle() const;
  bool canPauseAll() const { return manager_->activeCount() > 0; }
  bool canResumeAll() const;
  bool canClearFinished() const;

 signals:
  // The list, a count or lastError changed.
  void queueChanged();

 private:
  class Executor;
  void publish();

  std::unique_ptr<Executor> executor_;
  std::function<std::shared_ptr<LibraryDownloads>()> library_;
  std::function<std::shared_ptr<VideoDownloads>()> videos_;
  std::unique_ptr<DownloadManager> manager_;
  std::vector<std::string> shownIds_;
};

// The amount line of a row: "<received> of <total>", "?" for an unknown total.
std::string amountText(const DownloadItem& item);

}  // namespace lh
