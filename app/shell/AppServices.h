#pragma once
// What the app model reaches outside itself through small interfaces: desktop services (user
// notifications, the launcher badge, whether the app is in front) and the services of
// subsystems that arrive later (the download queue, memory pressure, volume and index checks).
// main() passes the real ones; every member left empty gets a stand-in that does nothing and
// reports nothing, which is also what tests use unless they check that service.
//
// Threads: the app model calls these on the GUI thread, except where a member says otherwise.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/storage/UserFacingError.h"
#include "core/updates/LibraryDownloads.h"
#include "core/videos/Video.h"

namespace lh {

class IndexDatabase;
class LibraryLayout;
class SystemUpdater;
class UpdateService;
class YouTubeService;

// The overall status of an offline drill.
enum class ReadinessStatus { pass, warn, fail };

// The system's memory pressure.
enum class MemoryLevel { normal, warning, critical };

// One finished download, as the queue reports it.
struct FinishedDownload {
  std::string id{};
  std::string title{};
  bool isLibraryDownload = true;             // an artefact or file, not a video
  std::optional<UserFacingError> failure{};  // set when it failed
};

// The download queue.
class DownloadQueue {
 public:
  virtual ~DownloadQueue() = default;
  // Items queued or running.
  virtual int activeItems() const = 0;
  virtual void cancelAll() = 0;
  // Called, on any thread, with every item that finished, completed or failed.
  virtual void setOnItemFinished(std::function<void(const FinishedDownload&)> callback) = 0;

  // --- Library updates ------------------------------------------------------------------------
  // Queues the chosen changes of a checked catalogue and starts what it can. GUI thread.
  virtual void enqueue(const std::vector<ManifestDiff::Change>& changes,
                       const std::string& manifestVersion) {
    (void)changes, (void)manifestVersion;
  }
  // The artefacts whose partial downloads belong to unfinished items (staging keeps them).
  virtual std::vector<Artefact> artefactsInUse() const { return {}; }
  // Where artefact and file runs find the open library's update service (null: none open),
  // and whom they tell of an installed artefact. GUI thread.
  virtual void setLibrary(std::function<std::shared_ptr<LibraryDownloads>()> provider) {
    (void)provider;
  }
  virtual void setOnArtefactInstalled(std::function<void(const Artefact&)> callback) {
    (void)callback;
  }

  // --- Plain files for the library (the full world map) ---------------------------------
  // Queues `url` for download into `destination`, announced as `sizeBytes` and shown as
  // `title`; the item's id is "file:" followed by the destination's file name.
  virtual void enqueueFile(const std::string& /*url*/, const std::filesystem::path& /*destination*/,
                           std::int64_t /*sizeBytes*/, const std::string& /*title*/) {}
  // Whether the item `id` is in the queue and has neither completed nor failed.
  virtual bool isUnfinished(const std::string& /*id*/) const { return false; }
  // --- Videos ---------------------------------------------------------------------------------
  // Queues one video item per video (none for a video that already has an unfinished item),
  // each with its expected size (`expectedBytes[i]` for `videos[i]`; absent when unknown),
  // marks them "queued" in the index and starts the queue. GUI thread.
  virtual void enqueueVideos(const std::vector<Video>& videos, VideoQuality quality,
                             const std::vector<std::optional<std::int64_t>>& expectedBytes) {
    (void)videos, (void)quality, (void)expectedBytes;
  }
  // Where video runs find the open library's yt-dlp driver (null: none open). GUI thread.
  virtual void setVideoService(std::function<std::shared_ptr<YouTubeService>()> provider) {
    (void)provider;
  }
};

// Desktop notifications (org.freedesktop.Notifications).
class UserNotifier {
 public:
  virtual ~UserNotifier() = default;
  // Asks for permission where the desktop has such a thing; the answer is not used.
  virtual void requestAuthorisation() {}
  // Posts at once; whether it appears is the desktop's affair. Callable from any thread.
  virtual void post(const std::string& title, const std::string& body,
                    const std::string& identifier) = 0;
};

// The count shown on the app's launcher icon (none for 0).
class LauncherBadge {
 public:
  virtual ~LauncherBadge() = default;
  virtual void setCount(int count) = 0;
};

// The system's memory pressure.
class MemoryPressureSource {
 public:
  virtual ~MemoryPressureSource() = default;
  // Starts watching; `onChange` is called on any thread with each new level.
  virtual void start(std::function<void(MemoryLevel)> onChange) = 0;
};

// Checks on the library's volume and index that the care subsystem provides.
class LibraryChecks {
 public:
  virtual ~LibraryChecks() = default;
  // Whether the folder's volume is local; none when the system cannot tell.
  virtual std::optional<bool> isLocalVolume(const std::string& folder) const = 0;
  // The index's quick check: empty when fine, else the problem texts. Blocking; runs on a
  // worker thread.
  virtual std::vector<std::string> integrityCheck(const IndexDatabase& database) const = 0;
};

struct AppServices {
  std::shared_ptr<DownloadQueue> downloads{};
  std::shared_ptr<UserNotifier> notifier{};
  std::shared_ptr<LauncherBadge> badge{};
  std::shared_ptr<MemoryPressureSource> memoryPressure{};
  std::shared_ptr<LibraryChecks> checks{};
  // The system's software updater the app's own update checks go to; without it they go to
  // the software centre or the package manager.
  std::shared_ptr<SystemUpdater> systemUpdater{};
  // Whether the app is the active application (successes notify only when it is not); without
  // it the app counts as active.
  std::function<bool()> isAppActive{};
  // Makes the update service of an opened library; without it the app's own (the configured
  // update address, the built-in content key).
  std::function<std::shared_ptr<UpdateService>(const LibraryLayout&,
                                               std::shared_ptr<IndexDatabase>)>
      makeUpdateService{};
};

}  // namespace lh
