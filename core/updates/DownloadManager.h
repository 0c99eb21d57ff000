#pragma once
// The app's one download queue: library artefacts chosen from an update check, videos chosen on
// the video screens, and single files fetched into a fixed place in the library. It keeps the
// items in queue order, starts queued items while slots are free (at most two library
// downloads, artefacts and files together, and one video), keeps each item's progress, state
// and status text, pauses, resumes, retries and removes items, and tells its owner when an
// item has finished. Nothing of it is stored: partial data is kept by the downloaders.
//
// Threads: the queue is confined to one thread, the app's main thread. Every operation is
// called there and every callback is called there. Each run of an item is one worker thread
// that waits for a blocking service call; its progress and its end are posted back through
// the executor, and progress of one item is applied at most once every 0.2 s, except a report
// that begins or ends a wait for an unreachable place, which is always applied: the status
// line then reads "Waiting for HOST…" for as long as the wait lasts. Pausing,
// removing and cancelling only request a stop of the run; the run itself marks the item paused
// when the service ends with a cancellation. A paused or removed item's run may still be
// unwinding when the item is resumed: the new run starts only once the old one has ended, so
// two runs never write one partial file at once. Destroying the queue stops every run and
// waits for their threads.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/storage/UserFacingError.h"
#include "core/updates/DownloadItem.h"
#include "core/updates/LibraryDownloads.h"

namespace lh {

// Runs jobs on the thread that owns the queue, in the order posted. post() may be called from
// any thread.
class MainExecutor {
 public:
  virtual ~MainExecutor() = default;
  virtual void post(std::function<void()> job) = 0;
};

// What a video download reports: progress of the file, or a status line to show instead.
struct VideoDownloadEvent {
  struct Progress {
    std::int64_t downloadedBytes = 0;
    std::optional<std::int64_t> totalBytes{};
    std::optional<double> bytesPerSecond{};
    friend bool operator==(const Progress&, const Progress&) = default;
  };
  std::optional<Progress> progress{};
  std::optional<std::string> status{};
  friend bool operator==(const VideoDownloadEvent&, const VideoDownloadEvent&) = default;
};

// The video downloader as the queue uses it (YouTubeDownloads in the app; doubles in tests).
class VideoDownloads {
 public:
  virtual ~VideoDownloads() = default;
  // Downloads one video; blocks. Returns the saved file's size when known. Ends with
  // lh::Cancelled when the stop token is triggered.
  virtual std::optional<std::int64_t> download(
      const QueuedVideo& video, VideoQuality quality,
      const std::function<void(const VideoDownloadEvent&)>& progress,
      std::stop_token stopToken) = 0;
  // Writes a video's status in the index ("queued", "indexed"); failures are ignored.
  virtual void setStatus(const std::string& videoId, const std::string& status) = 0;
};

class DownloadManager {
 public:
  using LibraryProvider = std::function<std::shared_ptr<LibraryDownloads>()>;
  using VideoProvider = std::function<std::shared_ptr<VideoDownloads>()>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The providers are asked on the queue's thread whenever a run starts or a video status is
  // written; null means no library is open. `clock` paces progress (the steady clock when
  // empty).
  DownloadManager(MainExecutor& executor, LibraryProvider updateService, VideoProvider videos,
                  Clock clock = {});
  ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  const std::vector<DownloadItem>& items() const { return items_; }
  // The error of the most recent failed run; never cleared.
  const std::optional<UserFacingError>& lastError() const { return lastError_; }

  // Called after an artefact run installed its artefact, whether or not its item is still
  // listed.
  std::function<void(const Artefact&)> onArtefactInstalled;
  // Called with an item that completed or failed, while it is still listed.
  std::function<void(const DownloadItem&)> onItemFinished;
  // Called after every change of items() or lastError().
  std::function<void()> onChange;

  int maxConcurrentArtefacts = 2;
  int maxConcurrentVideos = 1;

  // Appends one item per change. An item already there is left alone when queued, running or
  // completed; when paused or failed it is queued again, taking the new change and manifest
  // version when its artefact differs (a newer check). Then starts what it can.
  void enqueue(const std::vector<ManifestDiff::Change>& changes,
               const std::string& manifestVersion);
  // The same for one file, keyed by the destination's file name.
  void enqueueFile(const std::string& url, const std::filesystem::path& destination,
                   std::int64_t sizeBytes, const std::string& title);
  // One item per video that has no unfinished item (a completed one is replaced at the end of
  // the list), each marked "queued" in the index.
  void enqueueVideos(
      const std::vector<QueuedVideo>& videos, VideoQuality quality,
      const std::function<std::optional<std::int64_t>(const QueuedVideo&)>& estimatedBytes);

  void pause(const std::string& id);
  // A paused or failed item goes back to queued; then the queue starts what it can.
  void resume(const std::string& id);
  void retry(const std::string& id) { resume(id); }
  // Stops the item's run and drops it from the list; a video that had not finished goes back
  // to "indexed". Downloaded data stays for a later resume.
  void remove(const std::string& id);
  void pauseAll();
  void resumeAll();
  void clearFinished();
  // For a library that goes away: stops every run and pauses every queued or running item, so
  // nothing starts until the user resumes it; a video that had not finished goes back to
  // "indexed" in the library it was chosen in.
  void cancelAll();

  // Items queued or running.
  int activeCount() const;
  // The sizes of every item that has not completed.
  std::int64_t queuedBytes() const;
  // The artefacts whose partial downloads in staging belong to listed, unfinished items
  // (including the artefact a file item downloads as), for cleaning staging.
  std::vector<Artefact> artefactsInUse() const;

  // Progress reports; any thread. Each is posted to the queue's thread and applied there.
  void reportPhase(const UpdatePhase& phase, const std::string& id);
  void reportProgress(const DownloadProgress& progress, const std::string& id);
  void reportVideoEvent(const VideoDownloadEvent& event, const std::string& id);

  // The artefact a file item downloads as: id "file-<destination's name>", kind map, the
  // address as path, no checksum.
  static Artefact fileArtefact(const DownloadItem::FileDownload& file, const std::string& title);

 private:
  struct Run {
    std::uint64_t number = 0;
    std::shared_ptr<std::stop_source> stop;
  };
  struct Ending;

  void pump();
  void start(const std::string& id);
  void endRun(Ending ending);
  DownloadItem* find(const std::string& id);
  void changed();
  bool throttled(const std::string& id);
  bool admits(const std::string& id, const DownloadProgress& progress);
  void stopRun(const std::string& id);
  void post(std::function<void()> job);

  MainExecutor& executor_;
  LibraryProvider updateService_;
  VideoProvider videos_;
  Clock clock_;
  std::vector<DownloadItem> items_;
  std::optional<UserFacingError> lastError_;
  std::map<std::string, Run> tasks_;
  // Ids whose stopped runs have not ended yet, with how many.
  std::map<std::string, int> unwinding_;
  // Videos whose stopped runs must leave them "indexed", with the downloader of their library.
  std::map<std::string, std::shared_ptr<VideoDownloads>> backToList_;
  std::map<std::uint64_t, std::thread> threads_;
  std::map<std::string, std::chrono::steady_clock::time_point> lastProgressFlush_;
  // Ids whose last applied progress was a wait for an unreachable place.
  std::set<std::string> waiting_;
  std::uint64_t runCount_ = 0;
  // Jobs posted by runs check it on the queue's thread: a queue that is gone is left alone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lh
