/*
 * Runs downloads one at a time on a worker thread that the first enqueue starts. Callers append to
 * pending_ and run() takes from its front; an id stays in active_ from queueing until its download
 * ends, so that set both counts the work and turns duplicates away. mutex_ guards this shared
 * state, while status writes, downloads and the finished callback happen with it released.
 */
#include "app/videos/VideoDownloadQueue.h"

#include "core/storage/Error.h"
#include "core/videos/VideoLibraryService.h"
#include "core/videos/YouTubeService.h"

namespace lh {

namespace {

// Also called on the worker thread outside run()'s try block, where an escaping exception would
// end the program.
void setStatusQuietly(const std::shared_ptr<YouTubeService>& service, Video::Status status,
                      const std::string& id) {
  try {
    service->library()->setStatus(status, id);
  } catch (const std::exception&) {
    // The row keeps its last status; the next listing shows it.
  }
}

}  // namespace

VideoDownloadQueue::~VideoDownloadQueue() {
  cancelAll();
  if (worker_.joinable()) {
    // Ends the wait in run(): cancelAll() alone would leave an idle worker waiting, and join()
    // would not return.
    worker_.request_stop();
    wake_.notify_all();
    worker_.join();
  }
}

void VideoDownloadQueue::setServiceSource(ServiceSource source) {
  std::lock_guard lock(mutex_);
  source_ = std::move(source);
}

int VideoDownloadQueue::activeItems() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(active_.size());
}

void VideoDownloadQueue::setOnItemFinished(std::function<void(const FinishedDownload&)> callback) {
  std::lock_guard lock(mutex_);
  onFinished_ = std::move(callback);
}

void VideoDownloadQueue::enqueueVideos(const std::vector<Video>& videos, VideoQuality quality,
                                       const std::vector<std::optional<std::int64_t>>&) {
  std::shared_ptr<YouTubeService> service;
  {
    std::lock_guard lock(mutex_);
    if (source_) service = source_();
  }
  if (!service) return;
  std::vector<Video> added;
  {
    std::lock_guard lock(mutex_);
    for (const auto& video : videos) {
      // The insert fails for an id already known, also when one call names the same video twice.
      if (!active_.insert(video.id).second) continue;
      pending_.push_back(Item{video, quality, service});
      added.push_back(video);
    }
    if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  for (const auto& video : added) setStatusQuietly(service, Video::Status::queued, video.id);
  wake_.notify_all();
}

void VideoDownloadQueue::cancelAll() {
  std::deque<Item> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(pending_);
    for (const auto& item : dropped) active_.erase(item.video.id);
    // The running id stays in active_ until the driver returns: with one video running and two
    // waiting, the count drops from 3 to 1 here and to 0 later.
    if (running_) running_->request_stop();
  }
  for (const auto& item : dropped)
    setStatusQuietly(item.service, Video::Status::indexed, item.video.id);
}

void VideoDownloadQueue::run(std::stop_token stop) {
  while (true) {
    Item item;
    std::stop_source cancel;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, stop, [this] { return !pending_.empty(); });
      if (stop.stop_requested()) return;
      item = std::move(pending_.front());
      pending_.pop_front();
      // Copies of a stop_source share one state, so cancelAll() reaches the token handed to
      // download().
      running_ = cancel;
    }
    std::optional<UserFacingError> failure;
    bool cancelled = false;
    try {
      item.service->download(
          item.video, item.quality, [](const YouTubeService::DownloadEvent&) {},
          cancel.get_token());
    } catch (const Cancelled&) {
      // Only this exception counts as cancelled; a stop that comes too late for the driver to
      // throw still ends as a finished download.
      cancelled = true;
    } catch (const std::exception& error) {
      failure = UserFacingError::from(error);
    }
    {
      std::lock_guard lock(mutex_);
      running_.reset();
      // Erased before finish(), so that a callback asking for activeItems() no longer counts this
      // video.
      active_.erase(item.video.id);
    }
    if (cancelled) {
      // The driver left it "queued" for a later run; out of the queue it is listed again.
      setStatusQuietly(item.service, Video::Status::indexed, item.video.id);
      continue;
    }
    finish(item, failure);
  }
}

void VideoDownloadQueue::finish(const Item& item, std::optional<UserFacingError> failure) {
  std::function<void(const FinishedDownload&)> callback;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock but called without it, so the callback may itself call the queue.
    callback = onFinished_;
  }
  if (!callback) return;
  callback(FinishedDownload{.id = "video:" + item.video.id,
                            .title = item.video.title,
                            .isLibraryDownload = false,
                            .failure = std::move(failure)});
}

}  // namespace lh
