/*
 * Presents the DownloadManager's queue as a list model and passes requests on to it. The manager
 * reports changes through onChange, which leads to publish(). That compares the queue's ids with
 * shownIds_ to choose between a reset and an update in place. Row counts come from shownIds_, but
 * data() reads the manager's live items.
 */
#include "app/updates/DownloadsModel.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <map>

#include "core/storage/ByteFormat.h"
#include "core/updates/YouTubeDownloads.h"

namespace lh {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

// Posts the queue's jobs to the GUI thread; jobs for a model that is gone are dropped by Qt.
class DownloadsModel::Executor : public MainExecutor {
 public:
  explicit Executor(QObject* owner) : owner_(owner) {}
  void post(std::function<void()> job) override {
    // A queued call runs later from the event loop, even when posted from the GUI thread itself,
    // so a job never runs inside post().
    QMetaObject::invokeMethod(owner_, std::move(job), Qt::QueuedConnection);
  }

 private:
  QObject* owner_;
};

// The executor is created first, as the manager is given a reference to it. The two providers are
// looked up at each call, so setLibrary() and setVideos() may come later; until then the manager
// gets null.
DownloadsModel::DownloadsModel(QObject* parent, DownloadManager::Clock clock)
    : QAbstractListModel(parent), executor_(std::make_unique<Executor>(this)) {
  manager_ = std::make_unique<DownloadManager>(
      *executor_, [this] { return library_ ? library_() : nullptr; },
      [this] { return videos_ ? videos_() : nullptr; }, std::move(clock));
  manager_->onChange = [this] { publish(); };
}

DownloadsModel::~DownloadsModel() = default;

// Progress alone leaves the ids as they are, so with two downloads rows 0 and 1 are updated in
// place and views keep their rows. An added, removed or moved item changes the ids and needs a
// reset.
void DownloadsModel::publish() {
  std::vector<std::string> ids;
  for (const auto& item : manager_->items()) ids.push_back(item.id);
  if (ids != shownIds_) {
    beginResetModel();
    shownIds_ = std::move(ids);
    endResetModel();
  } else if (!shownIds_.empty()) {
    emit dataChanged(index(0), index(static_cast<int>(shownIds_.size()) - 1));
  }
  emit queueChanged();
}

int DownloadsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shownIds_.size());
}

QVariant DownloadsModel::data(const QModelIndex& index, int role) const {
  const auto& items = manager_->items();
  // Checked against the live items because the queue can be shorter than shownIds_ until publish()
  // has run.
  if (!index.isValid() || index.row() >= static_cast<int>(items.size())) return {};
  const auto& item = items[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return text(item.title);
    case IdRole:
      return text(item.id);
    case StateRole:
      return static_cast<int>(item.state.kind);
    case StateLabelRole:
      return text(item.state.label());
    case FractionRole:
      return item.fraction();
    case AmountRole:
      return text(amountText(item));
    case StatusRole:
      return text(item.statusText);
    case RecoveryRole:
      return item.state.error && item.state.error->recovery() ? text(*item.state.error->recovery())
                                                              : QString();
    case LibraryRole:
      return item.isLibraryDownload();
    default:
      return {};
  }
}

// Each role that data() answers has a name here; a new role needs an entry in both.
QHash<int, QByteArray> DownloadsModel::roleNames() const {
  return {{Qt::DisplayRole, "title"}, {IdRole, "id"},
          {StateRole, "state"},       {StateLabelRole, "stateLabel"},
          {FractionRole, "fraction"}, {AmountRole, "amount"},
          {StatusRole, "status"},     {RecoveryRole, "recovery"},
          {LibraryRole, "library"}};
}

void DownloadsModel::setOnItemFinished(std::function<void(const FinishedDownload&)> callback) {
  // Replaces an earlier callback. The listener gets copies of the item's values and does not
  // depend on the queue keeping the item.
  manager_->onItemFinished = [callback = std::move(callback)](const DownloadItem& item) {
    if (!callback) return;
    callback(FinishedDownload{.id = item.id,
                              .title = item.title,
                              .isLibraryDownload = item.isLibraryDownload(),
                              .failure = item.state.error});
  };
}

void DownloadsModel::enqueue(const std::vector<ManifestDiff::Change>& changes,
                             const std::string& manifestVersion) {
  manager_->enqueue(changes, manifestVersion);
}

void DownloadsModel::setLibrary(std::function<std::shared_ptr<LibraryDownloads>()> provider) {
  library_ = std::move(provider);
}

void DownloadsModel::setOnArtefactInstalled(std::function<void(const Artefact&)> callback) {
  manager_->onArtefactInstalled = std::move(callback);
}

void DownloadsModel::setVideos(std::function<std::shared_ptr<VideoDownloads>()> provider) {
  videos_ = std::move(provider);
}

void DownloadsModel::setVideoService(std::function<std::shared_ptr<YouTubeService>()> provider) {
  // Asks for the service anew at each call and wraps it in a new YouTubeDownloads. No provider or
  // no service gives null, the same as no videos provider at all.
  setVideos([provider = std::move(provider)]() -> std::shared_ptr<VideoDownloads> {
    auto service = provider ? provider() : nullptr;
    if (!service) return nullptr;
    return std::make_shared<YouTubeDownloads>(std::move(service));
  });
}

void DownloadsModel::enqueueFile(const std::string& url, const std::filesystem::path& destination,
                                 std::int64_t sizeBytes, const std::string& title) {
  manager_->enqueueFile(url, destination, sizeBytes, title);
}

// A paused item counts as unfinished; an id that is not in the queue does not.
bool DownloadsModel::isUnfinished(const std::string& id) const {
  const auto& items = manager_->items();
  return std::any_of(items.begin(), items.end(), [&](const auto& item) {
    return item.id == id && item.state.kind != DownloadItem::State::Case::completed &&
           item.state.kind != DownloadItem::State::Case::failed;
  });
}

void DownloadsModel::enqueueVideos(const std::vector<Video>& videos, VideoQuality quality,
                                   const std::vector<std::optional<std::int64_t>>& expectedBytes) {
  std::vector<QueuedVideo> queued;
  std::map<std::string, std::optional<std::int64_t>> sizes;
  for (std::size_t i = 0; i < videos.size(); ++i) {
    const auto& video = videos[i];
    queued.push_back(QueuedVideo{video.id, video.title, video.webpageURL});
    // Sizes are matched to videos by position. With three videos and two sizes, the third has no
    // entry and its size is unknown. For a repeated id the first size is kept.
    if (i < expectedBytes.size()) sizes.emplace(video.id, expectedBytes[i]);
  }
  // The callback refers to the local map, so it is valid only while this call runs.
  manager_->enqueueVideos(queued, quality, [&sizes](const QueuedVideo& video) {
    const auto found = sizes.find(video.id);
    return found == sizes.end() ? std::nullopt : found->second;
  });
}

// The first figure counts downloads, the second is an amount of bytes. An empty queue gives no
// text.
QString DownloadsModel::subtitle() const {
  if (manager_->items().empty()) return {};
  return QStringLiteral("%1 active · %2 queued")
      .arg(manager_->activeCount())
      .arg(text(ByteFormat::string(manager_->queuedBytes())));
}

bool DownloadsModel::canResumeAll() const {
  const auto& items = manager_->items();
  return std::any_of(items.begin(), items.end(), [](const auto& item) {
    return item.state.kind == DownloadItem::State::Case::paused;
  });
}

// Failed items do not count here, only completed ones.
bool DownloadsModel::canClearFinished() const {
  const auto& items = manager_->items();
  return std::any_of(items.begin(), items.end(), [](const auto& item) {
    return item.state.kind == DownloadItem::State::Case::completed;
  });
}

// A total below 1 means the size is not known and shows as "?".
std::string amountText(const DownloadItem& item) {
  return ByteFormat::string(item.bytesReceived) + " of " +
         (item.totalBytes < 1 ? std::string("?") : ByteFormat::string(item.totalBytes));
}

}  // namespace lh
