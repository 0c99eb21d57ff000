/*
 * Runs the download queue: calls that add, pause, resume or remove items change the list and then
 * pump it, which starts a thread for each queued item that finds a free slot. A run's thread works
 * on copies and never touches the list; its reports and its ending are posted to the executor,
 * where they are applied to the item if it is still there. The ending of a run joins its thread,
 * settles the item's state and pumps again. The queue's state has no lock, so the calls and the
 * posted jobs must share one thread.
 */
#include "core/updates/DownloadManager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/storage/ByteFormat.h"
#include "core/storage/DownloadRoom.h"
#include "core/storage/Error.h"
#include "core/storage/LibraryTree.h"
#include "core/storage/NetworkError.h"

namespace lh {

namespace {

namespace fs = std::filesystem;
using Case = DownloadItem::State::Case;

// The least time between two ordinary progress updates of one item.
constexpr auto progressInterval = std::chrono::milliseconds(200);

// Thrown inside a run rather than returned, so that a missing library ends the run as a failure
// the item can show.
UserFacingError noLibrary() {
  return UserFacingError("No library", "Choose a library folder first.");
}

// The test comes before the cast because converting NaN or infinity to an integer is undefined.
std::string rateText(double bytesPerSecond) {
  if (!std::isfinite(bytesPerSecond) || bytesPerSecond <= 0) return "Downloading";
  return ByteFormat::string(static_cast<std::int64_t>(bytesPerSecond)) + "/s";
}

// The total is taken as reported, even 0, in which case the item's fraction is 0 until a later
// report brings a size.
void apply(DownloadItem& item, const DownloadProgress& progress) {
  item.bytesReceived = progress.bytesReceived;
  item.totalBytes = progress.totalBytes;
  item.statusText = progress.waitingFor ? fmt::format("Waiting for {}…", *progress.waitingFor)
                                        : rateText(progress.bytesPerSecond);
}

// The address without its last path component, so that the file's own name resolves to it.
std::string folderOf(const std::string& url) {
  // "maps/world.bin" gives "maps/", the slash kept; text without a slash comes back whole.
  const auto slash = url.rfind('/');
  return slash == std::string::npos ? url : url.substr(0, slash + 1);
}

// Rethrowing is how the type behind an exception_ptr is found. The error must not be null; endRun
// asks only when there is one. A cancellation arrives either as Cancelled or as a network error
// with the cancelled code.
bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Cancelled&) {
    return true;
  } catch (const NetworkError& networkError) {
    return networkError.urlErrorCode() == URLErrorCode::cancelled;
  } catch (...) {
    return false;
  }
}

}  // namespace

// How one run ended, handed to the queue's thread.
struct DownloadManager::Ending {
  // The key of the run's thread in threads_, and what endRun compares with tasks_ to see whether
  // this is still the item's current run.
  std::uint64_t run = 0;
  DownloadItem started;                          // the item as it was when the run began
  std::exception_ptr error{};                    // none on success
  std::optional<std::int64_t> savedVideoSize{};  // of a video run that succeeded
};

// An empty clock is replaced by the steady clock. It times only the throttling of progress; an
// item's creation time comes from the system clock.
DownloadManager::DownloadManager(MainExecutor& executor, LibraryProvider updateService,
                                 VideoProvider videos, Clock clock)
    : executor_(executor),
      updateService_(std::move(updateService)),
      videos_(std::move(videos)),
      clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {}

// Every run is asked to stop before the first join, so they wind down side by side instead of one
// after another. The destructor blocks until the slowest has returned.
DownloadManager::~DownloadManager() {
  for (auto& [id, run] : tasks_) run.stop->request_stop();
  // threads_ also holds runs that stopRun has taken out of tasks_; those were asked to stop then.
  for (auto& [number, thread] : threads_) {
    if (thread.joinable()) thread.join();
  }
  // Only now: the runs read alive_ when they post, and it is not theirs to read while it
  // changes. What they posted finds it gone and does nothing.
  alive_.reset();
}

// Called from the runs' threads. The job holds only a weak reference, checked when it runs, so one
// that outlives the manager does nothing.
void DownloadManager::post(std::function<void()> job) {
  executor_.post([alive = std::weak_ptr<bool>(alive_), job = std::move(job)] {
    if (!alive.expired()) job();
  });
}

// The pointer leads into items_ and is good only until the list grows or shrinks. Code that calls
// a listener must look the item up again afterwards.
DownloadItem* DownloadManager::find(const std::string& id) {
  const auto found =
      std::find_if(items_.begin(), items_.end(), [&](const auto& item) { return item.id == id; });
  return found == items_.end() ? nullptr : &*found;
}

// The listener may call back into the queue, so pointers and iterators into items_ must not be
// relied on after this.
void DownloadManager::changed() {
  if (onChange) onChange();
}

// A new id is appended; a paused or failed entry is queued again in its old place; a queued,
// running or completed one is left as it is.
void DownloadManager::enqueue(const std::vector<ManifestDiff::Change>& changes,
                              const std::string& manifestVersion) {
  for (const auto& change : changes) {
    const auto id = DownloadItem::artefactId(change.artefact);
    if (auto* item = find(id)) {
      if (item->state.kind != Case::paused && item->state.kind != Case::failed) continue;
      item->state = DownloadItem::State::queued();
      // A newer check may have published another file under the same id: the old checksum
      // could never match it.
      const auto& kept = std::get<DownloadItem::ArtefactDownload>(item->kind);
      if (kept.change.artefact != change.artefact) {
        item->kind = DownloadItem::ArtefactDownload{change, manifestVersion};
        item->totalBytes = change.artefact.sizeBytes;
      }
      continue;
    }
    items_.push_back(DownloadItem{
        .id = id,
        .kind = DownloadItem::ArtefactDownload{change, manifestVersion},
        .title = change.artefact.title.value_or(change.artefact.fileName()),
        .state = DownloadItem::State::queued(),
        .totalBytes = change.artefact.sizeBytes,
        .createdAt = std::chrono::system_clock::now(),
    });
  }
  // Once for the whole batch, after the loop, so that the listener and the pump see all of it.
  changed();
  pump();
}

// An entry that already exists keeps its own address, size and title; only a paused or failed one
// changes, back to queued.
void DownloadManager::enqueueFile(const std::string& url, const fs::path& destination,
                                  std::int64_t sizeBytes, const std::string& title) {
  const auto id = DownloadItem::fileId(destination);
  if (auto* item = find(id)) {
    if (item->state.kind != Case::paused && item->state.kind != Case::failed) return;
    item->state = DownloadItem::State::queued();
    changed();
    pump();
    return;
  }
  items_.push_back(DownloadItem{
      .id = id,
      .kind = DownloadItem::FileDownload{url, destination, sizeBytes},
      .title = title,
      .state = DownloadItem::State::queued(),
      .totalBytes = sizeBytes,
      .createdAt = std::chrono::system_clock::now(),
  });
  changed();
  pump();
}

// Unlike enqueue, this leaves paused and failed entries alone: adding a video again does not
// resume it. A completed entry is replaced by a new one at the end of the list, with the quality
// now chosen. Without an estimate the total is 0, meaning unknown.
void DownloadManager::enqueueVideos(
    const std::vector<QueuedVideo>& videos, VideoQuality quality,
    const std::function<std::optional<std::int64_t>(const QueuedVideo&)>& estimatedBytes) {
  for (const auto& video : videos) {
    const auto id = DownloadItem::videoId(video);
    const bool unfinished = std::any_of(items_.begin(), items_.end(), [&](const auto& item) {
      return item.id == id && item.state.kind != Case::completed;
    });
    if (unfinished) continue;
    // Only a completed entry can be left here; removing it keeps ids unique, which find relies on.
    std::erase_if(items_, [&](const auto& item) { return item.id == id; });
    items_.push_back(DownloadItem{
        .id = id,
        .kind = DownloadItem::VideoDownload{video, quality},
        .title = video.title,
        .state = DownloadItem::State::queued(),
        .totalBytes = estimatedBytes ? estimatedBytes(video).value_or(0) : 0,
        .createdAt = std::chrono::system_clock::now(),
    });
    if (const auto service = videos_ ? videos_() : nullptr) service->setStatus(video.id, "queued");
  }
  changed();
  pump();
}

// Asks the run to stop and returns without waiting. The id moves from tasks_ to unwinding_, which
// keeps pump from starting it again until endRun has seen the old run finish. An id without a
// current run is left alone.
void DownloadManager::stopRun(const std::string& id) {
  const auto task = tasks_.find(id);
  if (task == tasks_.end()) return;
  task->second.stop->request_stop();
  ++unwinding_[id];
  tasks_.erase(task);
}

// Slots are counted by item state, not by thread, so the pump at the end can give this item's slot
// to another while the old run is still stopping.
void DownloadManager::pause(const std::string& id) {
  auto* item = find(id);
  if (!item) return;
  stopRun(id);
  item->state = DownloadItem::State::paused();
  item->statusText = "Paused";
  changed();
  pump();
}

// If the earlier run is still stopping, the pump passes over the item and endRun's own pump starts
// it later.
void DownloadManager::resume(const std::string& id) {
  auto* item = find(id);
  if (!item) return;
  if (item->state.kind == Case::paused || item->state.kind == Case::failed) {
    item->state = DownloadItem::State::queued();
    changed();
  }
  pump();
}

// A run that is stopped here ends after its item is gone; endRun copes with the missing item and
// repeats the index write for a video.
void DownloadManager::remove(const std::string& id) {
  stopRun(id);
  if (const auto* item = find(id)) {
    const auto* video = std::get_if<DownloadItem::VideoDownload>(&item->kind);
    // A completed video has its file, so removing its entry leaves its status in the index alone.
    if (video && item->state.kind != Case::completed) {
      if (const auto service = videos_ ? videos_() : nullptr) {
        service->setStatus(video->video.id, "indexed");
      }
    }
  }
  std::erase_if(items_, [&](const auto& item) { return item.id == id; });
  changed();
  pump();
}

// Walks a copy because each pause notifies the listener and pumps. A queued item that the pump
// starts in a slot just freed is still queued in the copy, so it is paused in its turn.
void DownloadManager::pauseAll() {
  const auto list = items_;
  for (const auto& item : list) {
    if (item.state.kind == Case::queued || item.state.kind == Case::running) pause(item.id);
  }
}

// Failed items stay failed; they are retried one at a time through resume.
void DownloadManager::resumeAll() {
  const auto list = items_;
  for (const auto& item : list) {
    if (item.state.kind == Case::paused) resume(item.id);
  }
}

// No pump is needed: completed items hold no slot.
void DownloadManager::clearFinished() {
  std::erase_if(items_, [](const auto& item) { return item.state.kind == Case::completed; });
  changed();
}

// Sets the states itself instead of calling pause, whose pump would start the next queued item in
// the middle of the loop.
void DownloadManager::cancelAll() {
  // The library is going away. Whatever waits is paused too, or it would start at once and fail
  // with "No library", or download into the next library opened; the user resumes it there.
  const auto service = videos_ ? videos_() : nullptr;
  bool any = false;
  for (auto& item : items_) {
    if (item.state.kind != Case::queued && item.state.kind != Case::running) continue;
    any = true;
    // Read before stopRun, which erases the entry it looks for.
    const bool wasRunning = tasks_.contains(item.id);
    stopRun(item.id);
    item.state = DownloadItem::State::paused();
    item.statusText = "Paused";
    const auto* video = std::get_if<DownloadItem::VideoDownload>(&item.kind);
    if (!video || !service) continue;
    // Back in the video list of the library it was chosen in; a run that stops later marks it
    // "queued" on its way out, which the end of that run undoes in the same index.
    service->setStatus(video->video.id, "indexed");
    // Holds on to this library's service, so that endRun writes to the same index even if videos_
    // gives another by then. An item that was not running has no ending to wait for.
    if (wasRunning) backToList_[item.id] = service;
  }
  if (any) changed();
}

int DownloadManager::activeCount() const {
  return static_cast<int>(std::count_if(items_.begin(), items_.end(), [](const auto& item) {
    return item.state.kind == Case::queued || item.state.kind == Case::running;
  }));
}

// Whole sizes, paused and failed items included; bytes already received are not taken off, and an
// unknown size adds nothing.
std::int64_t DownloadManager::queuedBytes() const {
  std::int64_t total = 0;
  for (const auto& item : items_) {
    if (item.state.kind != Case::completed) total += item.totalBytes;
  }
  return total;
}

// Paused and failed items count too, since they can still be resumed. Videos have no artefact and
// are left out.
std::vector<Artefact> DownloadManager::artefactsInUse() const {
  std::vector<Artefact> artefacts;
  for (const auto& item : items_) {
    if (item.state.kind == Case::completed) continue;
    if (const auto* artefact = std::get_if<DownloadItem::ArtefactDownload>(&item.kind)) {
      artefacts.push_back(artefact->change.artefact);
    } else if (const auto* file = std::get_if<DownloadItem::FileDownload>(&item.kind)) {
      // Built by the same function the run uses, so both describe the file with the same id and
      // path.
      artefacts.push_back(fileArtefact(*file, item.title));
    }
  }
  return artefacts;
}

// Lets a plain file pass through downloadToStaging, which takes an artefact. Its id begins with
// "file-", whereas the queue's own id for the item begins with "file:".
Artefact DownloadManager::fileArtefact(const DownloadItem::FileDownload& file,
                                       const std::string& title) {
  return Artefact{
      .id = "file-" + file.destination.filename().string(),
      .kind = ArtefactKind::map,
      .path = file.url,
      .sizeBytes = file.sizeBytes,
      .sha256 = "",
      .minAppVersion = "1.0.0",
      .title = title,
  };
}

// Library downloads and videos have separate slots, filled in list order. With one library slot
// free and the queue holding two files and then a video, the first file starts, the second is
// passed over, and the video can still start; hence the loop continues rather than stops when a
// kind is full.
void DownloadManager::pump() {
  int runningLibrary = 0;
  int runningVideos = 0;
  for (const auto& item : items_) {
    if (!item.state.isRunning()) continue;
    ++(item.isLibraryDownload() ? runningLibrary : runningVideos);
  }
  int freeLibrary = maxConcurrentArtefacts - runningLibrary;
  int freeVideos = maxConcurrentVideos - runningVideos;
  // A copy, because start changes the items and calls the listener while the loop runs.
  const auto list = items_;
  for (const auto& item : list) {
    if (item.state.kind != Case::queued) continue;
    // Its earlier run is still winding down and may still write the partial file.
    if (unwinding_.contains(item.id)) continue;
    int& free = item.isLibraryDownload() ? freeLibrary : freeVideos;
    if (free <= 0) continue;
    --free;
    start(item.id);
  }
}

void DownloadManager::start(const std::string& id) {
  auto* item = find(id);
  if (!item) return;
  // The run works from this copy, so its thread never reads items_, which may change under it.
  const DownloadItem started = *item;
  item->state = DownloadItem::State::running();
  item->statusText = "Starting…";
  // A wait left over from an earlier run would make the first report of this one look like the end
  // of a wait.
  waiting_.erase(id);
  changed();

  // Numbers are not reused, so the late ending of an old run cannot be taken for that of a newer
  // run with the same id.
  const auto number = ++runCount_;
  auto stop = std::make_shared<std::stop_source>();
  tasks_[id] = Run{number, stop};
  // The services are taken here, on the queue's thread, so a library closed meanwhile is never
  // used by a run that starts later.
  std::shared_ptr<LibraryDownloads> library;
  std::shared_ptr<VideoDownloads> videos;
  if (started.isLibraryDownload()) {
    library = updateService_ ? updateService_() : nullptr;
  } else {
    videos = videos_ ? videos_() : nullptr;
  }
  // Captures the services by shared pointer, which keeps them alive until the run is over, even if
  // the library is closed meanwhile.
  threads_[number] = std::thread([this, number, started, library, videos,
                                  token = stop->get_token()] {
    Ending ending{.run = number, .started = started};
    try {
      if (const auto* artefact = std::get_if<DownloadItem::ArtefactDownload>(&started.kind)) {
        if (!library) throw noLibrary();
        library->download(
            artefact->change, artefact->manifestVersion,
            [&](const UpdatePhase& phase) { reportPhase(phase, started.id); }, token);
      } else if (const auto* video = std::get_if<DownloadItem::VideoDownload>(&started.kind)) {
        if (!videos) throw noLibrary();
        ending.savedVideoSize = videos->download(
            video->video, video->quality,
            [&](const VideoDownloadEvent& event) { reportVideoEvent(event, started.id); }, token);
      } else {
        const auto& file = std::get<DownloadItem::FileDownload>(started.kind);
        if (!library) throw noLibrary();
        const auto artefact = fileArtefact(file, started.title);
        // The drive's largest file before the room: freeing space cannot make room for a file
        // over it.
        DownloadRoom::check(file.destination, started.title, file.sizeBytes,
                            library->volumeCapacity().available,
                            "Free up space or move the library to a larger drive.");
        // A folder that is a link is refused before the file comes, not after.
        LibraryTree(library->layout()).refuseLinksOnTheWay(file.destination.parent_path());
        const auto downloaded = library->downloadToStaging(
            artefact, folderOf(file.url),
            [&](const DownloadProgress& progress) { reportProgress(progress, started.id); }, token);
        // Checked again because the library may have gone during the download; creating folders
        // first could build a stray tree where it used to be.
        if (!LibraryLayout::isLibrary(library->layout().root())) throw noLibrary();
        // One rename replaces the old file: a failed move leaves the old map in place. Neither
        // place may be reached through a link to somewhere outside the library.
        const LibraryTree tree(library->layout());
        tree.createFolders(file.destination.parent_path());
        tree.rename(downloaded, file.destination);
      }
    } catch (...) {
      // Everything is caught: an exception that left the thread's function would end the program.
      ending.error = std::current_exception();
    }
    // The thread's last act, which is why endRun can join it with hardly any wait.
    post([this, ending = std::move(ending)]() mutable { endRun(std::move(ending)); });
  });
}

// Settles a finished run on the queue's thread: bookkeeping and join first, then the item's state,
// then the video index, then the pump. The item may have been removed, paused or queued again
// since the run began, so what the run was comes from the ending, not from the list.
void DownloadManager::endRun(Ending ending) {
  const auto& id = ending.started.id;
  const auto task = tasks_.find(id);
  // False when stopRun has already taken the run out of tasks_.
  const bool current = task != tasks_.end() && task->second.number == ending.run;
  if (current) {
    tasks_.erase(task);
  } else if (auto waiting = unwinding_.find(id); waiting != unwinding_.end()) {
    // If run 3 is paused, the id's count is 1; when run 3 ends it drops to 0 and the id is erased,
    // so the pump below may start run 4.
    if (--waiting->second <= 0) unwinding_.erase(waiting);
  }
  if (auto thread = threads_.find(ending.run); thread != threads_.end()) {
    thread->second.join();  // it has nothing left to do but return
    threads_.erase(thread);
  }

  auto* item = find(id);
  const auto* video = std::get_if<DownloadItem::VideoDownload>(&ending.started.kind);
  // Success counts even if a stop was asked for too late: an item paused or queued again meanwhile
  // becomes completed and is not fetched twice.
  if (!ending.error) {
    if (item) {
      item->state = DownloadItem::State::completed();
      item->bytesReceived = item->totalBytes;
      item->statusText =
          video ? "Saved " + ByteFormat::string(ending.savedVideoSize.value_or(0)) : "Installed";
    }
    changed();
    // Taken from the ending, so an installed artefact is announced even if its item was removed.
    if (const auto* artefact = std::get_if<DownloadItem::ArtefactDownload>(&ending.started.kind)) {
      if (onArtefactInstalled) onArtefactInstalled(artefact->change.artefact);
    }
    // Looked up again, since the listeners called above may have changed the list and left the
    // earlier pointer dangling.
    if (auto* finished = find(id); finished && onItemFinished) onItemFinished(*finished);
  } else if (isCancellation(ending.error)) {
    // Covers a run cancelled without a call to pause, whose item still says running. The second
    // half keeps an old run's ending from pausing an item that a newer run has taken over.
    if (item && item->state.isRunning() && (current || !tasks_.contains(id))) {
      item->state = DownloadItem::State::paused();
      changed();
    }
  } else {
    const auto error = UserFacingError::from(ending.error);
    if (item) {
      item->state = DownloadItem::State::failed(error);
      item->statusText = error.message();
    }
    // Recorded even when the item is gone and cannot show the failure itself.
    lastError_ = error;
    changed();
    if (auto* failed = find(id); failed && onItemFinished) onItemFinished(*failed);
  }
  // The video downloader marks a cancelled video "queued" as it stops; a removal or a cancelAll,
  // which came first, must win over that late write.
  std::shared_ptr<VideoDownloads> backToList;
  // Taken out however the run ended, so that it cannot affect a later run of the same video.
  if (const auto back = backToList_.find(id); back != backToList_.end()) {
    backToList = back->second;
    backToList_.erase(back);
  }
  if (video && ending.error) {
    // With nothing kept by cancelAll, only a removed video goes back to the list; one that was
    // merely paused is still in the queue and keeps its status.
    if (!backToList && !find(id) && videos_) backToList = videos_();
    if (backToList) backToList->setStatus(video->video.id, "indexed");
  }
  // Last, because it may start this same video again, and the index write above must come before
  // that run's own.
  pump();
}

// True means drop the report. An admitted report sets the time the next is measured from, so this
// must be asked once per report. Of reports at 0, 150 and 210 ms the first and third pass: the
// dropped one does not move the start of the interval.
bool DownloadManager::throttled(const std::string& id) {
  const auto now = clock_();
  const auto last = lastProgressFlush_.find(id);
  if (last != lastProgressFlush_.end() && now - last->second < progressInterval) return true;
  lastProgressFlush_[id] = now;
  return false;
}

// A report that begins or ends a wait changes what the status line means, so it is never
// dropped; the interval of the reports after it counts from it.
bool DownloadManager::admits(const std::string& id, const DownloadProgress& progress) {
  const bool wasWaiting = waiting_.contains(id);
  if (progress.waitingFor) {
    waiting_.insert(id);
  } else {
    waiting_.erase(id);
  }
  // Only a report with no wait before or during it is throttled; each one that names a wait
  // passes, not just the first.
  if (!progress.waitingFor && !wasWaiting) return !throttled(id);
  lastProgressFlush_[id] = clock_();
  return true;
}

// Called on the run's thread. The phase and id are copied into the job because the references may
// be dead when it runs, and the throttling happens inside the job, so its maps are used on the
// queue's thread alone.
void DownloadManager::reportPhase(const UpdatePhase& phase, const std::string& id) {
  post([this, phase, id] {
    // Installing and done are let through whatever the interval; dropping one could leave the line
    // at an old percentage.
    const bool admitted = phase.kind == UpdatePhase::Case::downloading ? admits(id, phase.progress)
                          : phase.kind == UpdatePhase::Case::verifying ? !throttled(id)
                                                                       : true;
    if (!admitted) return;
    auto* item = find(id);
    if (!item) return;
    switch (phase.kind) {
      case UpdatePhase::Case::downloading:
        apply(*item, phase.progress);
        break;
      case UpdatePhase::Case::verifying: {
        // clamp lets NaN through, and casting NaN to int is undefined.
        const double fraction = std::isfinite(phase.fraction) ? phase.fraction : 0;
        // The percentage is cut, not rounded: 0.756 shows 75%, and 100% appears only at 1.
        item->statusText =
            fmt::format("Verifying… {}%", static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100));
        // Verifying starts with the whole file present, so the bar stays full while the percentage
        // moves in the status line.
        item->bytesReceived = item->totalBytes;
        break;
      }
      case UpdatePhase::Case::installing:
        item->statusText = "Installing…";
        break;
      case UpdatePhase::Case::done:
        item->statusText = "Installed";
        break;
    }
    changed();
  });
}

// The counterpart of reportPhase for plain files, which have no verifying or installing phase to
// show.
void DownloadManager::reportProgress(const DownloadProgress& progress, const std::string& id) {
  post([this, progress, id] {
    if (!admits(id, progress)) return;
    auto* item = find(id);
    if (!item) return;
    apply(*item, progress);
    changed();
  });
}

void DownloadManager::reportVideoEvent(const VideoDownloadEvent& event, const std::string& id) {
  post([this, event, id] {
    // Only events that carry progress are limited; one with a status alone gets through.
    if (event.progress && throttled(id)) return;
    auto* item = find(id);
    if (!item) return;
    if (event.progress) {
      item->bytesReceived = event.progress->downloadedBytes;
      // Without a usable total from the downloader, the estimate made when the video was queued
      // stays and the fraction still has something to divide by.
      if (event.progress->totalBytes && *event.progress->totalBytes > 0) {
        item->totalBytes = *event.progress->totalBytes;
      }
      item->statusText = event.progress->bytesPerSecond ? rateText(*event.progress->bytesPerSecond)
                                                        : "Downloading";
    }
    // Applied last, so an event's own status wins over the rate text set above.
    if (event.status) item->statusText = *event.status;
    changed();
  });
}

}  // namespace lh
