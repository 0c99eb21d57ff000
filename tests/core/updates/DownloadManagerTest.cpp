// The download queue under a manual main-thread executor, with doubles of the library's update
// service and of the video downloader whose calls block until the test lets them end.

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "core/storage/Error.h"
#include "core/storage/NetworkError.h"
#include "core/updates/DownloadManager.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/ManualExecutor.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Case = DownloadItem::State::Case;

using test::ManualExecutor;

// How a blocked call of a double ends.
struct Outcome {
  std::exception_ptr error{};  // none: success
};

// Calls that block until the test ends them (or their stop token is triggered: Cancelled).
class Gates {
 public:
  void wait(const std::string& id, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    started_.push_back(id);
    ++running_[id];
    maxAtOnce_[id] = std::max(maxAtOnce_[id], running_[id]);
    condition_.notify_all();
    const bool ended = condition_.wait(lock, stop, [&] { return outcomes_.contains(id); });
    --running_[id];
    if (!ended) throw Cancelled();
    const auto outcome = outcomes_[id];
    outcomes_.erase(id);
    if (outcome.error) std::rethrow_exception(outcome.error);
  }
  void end(const std::string& id, Outcome outcome = {}) {
    std::lock_guard lock(mutex_);
    outcomes_[id] = outcome;
    condition_.notify_all();
  }
  std::vector<std::string> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  int maxAtOnce(const std::string& id) {
    std::lock_guard lock(mutex_);
    return maxAtOnce_[id];
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any condition_;
  std::vector<std::string> started_;
  std::map<std::string, int> running_;
  std::map<std::string, int> maxAtOnce_;
  std::map<std::string, Outcome> outcomes_;
};

// A double of the open library's update service.
class LibraryDouble : public LibraryDownloads {
 public:
  explicit LibraryDouble(const fs::path& root) : layout_(root) { layout_.createIfNeeded(); }
  void download(const ManifestDiff::Change& change, const std::string&, const PhaseCallback& phase,
                std::stop_token stop) override {
    phase(UpdatePhase::downloading({1, change.artefact.sizeBytes, 1}));
    gates.wait(change.artefact.id, stop);
  }
  fs::path downloadToStaging(const Artefact& artefact, const std::string&,
                             const ResumableDownloader::Progress&, std::stop_token stop) override {
    gates.wait(artefact.id, stop);
    const auto file = layout_.stagingFolder() / (artefact.id + ".part");
    test::writeFile(file, "new map");
    return file;
  }
  LibraryLayout::VolumeCapacity volumeCapacity() const override { return {0, available}; }
  const LibraryLayout& layout() const override { return layout_; }

  Gates gates;
  std::int64_t available = std::int64_t{1} << 40;

 private:
  LibraryLayout layout_;
};

class VideoDouble : public VideoDownloads {
 public:
  std::optional<std::int64_t> download(const QueuedVideo& video, VideoQuality,
                                       const std::function<void(const VideoDownloadEvent&)>&,
                                       std::stop_token stop) override {
    try {
      gates.wait(video.id, stop);
    } catch (const Cancelled&) {
      // As the real downloader does when it is cancelled, some time after the stop was asked:
      // the test decides when, so the queue's own write comes first whatever the load.
      std::unique_lock lock(mutex_);
      lateWrites_.wait(lock, [&] { return lateWritesAllowed_; });
      statuses[video.id] = "queued";
      ++cancelledRuns_[video.id];
      throw;
    }
    return 1000;
  }
  void holdLateWrites(bool hold) {
    std::lock_guard lock(mutex_);
    lateWritesAllowed_ = !hold;
    lateWrites_.notify_all();
  }
  // How many runs of `id` have ended cancelled, after their late "queued".
  int cancelledRuns(const std::string& id) {
    std::lock_guard lock(mutex_);
    return cancelledRuns_[id];
  }
  void setStatus(const std::string& id, const std::string& status) override {
    std::lock_guard lock(mutex_);
    statuses[id] = status;
  }
  std::string status(const std::string& id) {
    std::lock_guard lock(mutex_);
    return statuses[id];
  }
  Gates gates;
  std::mutex mutex_;
  std::map<std::string, std::string> statuses;

 private:
  std::condition_variable lateWrites_;
  bool lateWritesAllowed_ = true;
  std::map<std::string, int> cancelledRuns_;
};

ManifestDiff::Change change(const std::string& id, std::int64_t size = 100,
                            std::string sha = std::string(64, 'a')) {
  return {.artefact = Artefact{.id = id,
                               .kind = ArtefactKind::zim,
                               .path = id + ".zim",
                               .sizeBytes = size,
                               .sha256 = std::move(sha)}};
}

class QueueTest : public ::testing::Test {
 protected:
  QueueTest()
      : library(std::make_shared<LibraryDouble>(dir.path() / "library")),
        videos(std::make_shared<VideoDouble>()),
        queue(
            executor, [this] { return libraryOpen ? library : nullptr; },
            [this] { return libraryOpen ? videos : nullptr; }, [this] { return now; }) {
    queue.onItemFinished = [this](const DownloadItem& item) { finished.push_back(item); };
    queue.onArtefactInstalled = [this](const Artefact& a) { installed.push_back(a.id); };
  }

  Case state(const std::string& id) {
    for (const auto& item : queue.items()) {
      if (item.id == id) return item.state.kind;
    }
    ADD_FAILURE() << "no item " << id;
    return Case::failed;
  }
  const DownloadItem& item(const std::string& id) {
    for (const auto& item : queue.items()) {
      if (item.id == id) return item;
    }
    throw std::runtime_error("no item " + id);
  }
  bool started(const std::string& id) {
    const auto list = library->gates.started();
    return std::find(list.begin(), list.end(), id) != list.end();
  }

  test::TempDir dir;
  ManualExecutor executor;
  std::shared_ptr<LibraryDouble> library;
  std::shared_ptr<VideoDouble> videos;
  bool libraryOpen = true;
  std::chrono::steady_clock::time_point now{};
  DownloadManager queue;
  std::vector<DownloadItem> finished;
  std::vector<std::string> installed;
};

TEST_F(QueueTest, RunsTwoLibraryDownloadsAndOneVideoAtATime) {
  queue.enqueue({change("a"), change("b"), change("c")}, "v1");
  queue.enqueueVideos({{"v", "Video"}, {"w", "Other"}}, VideoQuality::p360, {});
  EXPECT_EQ(state("artefact:a"), Case::running);
  EXPECT_EQ(state("artefact:b"), Case::running);
  EXPECT_EQ(state("artefact:c"), Case::queued);
  EXPECT_EQ(state("video:v"), Case::running);
  EXPECT_EQ(state("video:w"), Case::queued);
  EXPECT_EQ(videos->status("v"), "queued");
  EXPECT_EQ(queue.activeCount(), 5);

  library->gates.end("a");
  ASSERT_TRUE(executor.runUntil([&] { return state("artefact:a") == Case::completed; }));
  EXPECT_EQ(item("artefact:a").statusText, "Installed");
  EXPECT_EQ(item("artefact:a").bytesReceived, 100);
  EXPECT_EQ(state("artefact:c"), Case::running);
  EXPECT_EQ(installed, (std::vector<std::string>{"a"}));
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].id, "artefact:a");

  // Fewer slots than running items: nothing starts, nothing fails.
  queue.maxConcurrentArtefacts = 1;
  queue.enqueue({change("d")}, "v1");
  EXPECT_EQ(state("artefact:d"), Case::queued);
  queue.cancelAll();
  EXPECT_EQ(queue.activeCount(), 0);  // d and w wait, paused with the stopped ones
  EXPECT_EQ(state("artefact:d"), Case::paused);
  EXPECT_EQ(state("video:w"), Case::paused);
}

TEST_F(QueueTest, EnqueueingAgainRequeuesOnlyPausedOrFailedItemsAndTakesANewerArtefact) {
  queue.maxConcurrentArtefacts = 0;  // keep everything still
  queue.enqueue({change("a"), change("b")}, "v1");
  queue.pause("artefact:a");
  EXPECT_EQ(state("artefact:a"), Case::paused);
  EXPECT_EQ(item("artefact:a").statusText, "Paused");

  // Same artefact again: queued, kind kept with the first manifest version.
  queue.enqueue({change("a")}, "v2");
  EXPECT_EQ(state("artefact:a"), Case::queued);
  EXPECT_EQ(std::get<ArtefactDownload>(item("artefact:a").kind).manifestVersion, "v1");

  // A newer check published another file under the same id: the item takes it.
  queue.pause("artefact:a");
  queue.enqueue({change("a", 300, std::string(64, 'b'))}, "v3");
  const auto& kind = std::get<ArtefactDownload>(item("artefact:a").kind);
  EXPECT_EQ(kind.manifestVersion, "v3");
  EXPECT_EQ(kind.change.artefact.sha256, std::string(64, 'b'));
  EXPECT_EQ(item("artefact:a").totalBytes, 300);

  // A queued item is left alone, and nothing is appended twice.
  queue.enqueue({change("b", 999)}, "v9");
  EXPECT_EQ(item("artefact:b").totalBytes, 100);
  EXPECT_EQ(queue.items().size(), 2u);

  // Files are keyed by the destination's name; a second address finds the first item.
  queue.enqueueFile("http://a/world.pmtiles", dir / "maps/world.pmtiles", 10, "World");
  queue.enqueueFile("http://b/other.pmtiles", dir / "elsewhere/world.pmtiles", 20, "World");
  EXPECT_EQ(queue.items().size(), 3u);
  EXPECT_EQ(item("file:world.pmtiles").totalBytes, 10);
  EXPECT_EQ(queue.queuedBytes(), 410);
}

TEST_F(QueueTest, AResumedItemWaitsForItsPausedRunToEndBeforeRunningAgain) {
  queue.enqueue({change("a")}, "v1");
  ASSERT_TRUE(test::waitUntil([&] { return started("a"); }));
  queue.pause("artefact:a");
  queue.resume("artefact:a");
  // The old run is still unwinding: the item waits in the queue.
  EXPECT_EQ(state("artefact:a"), Case::queued);
  ASSERT_TRUE(executor.runUntil([&] { return state("artefact:a") == Case::running; }));
  ASSERT_TRUE(test::waitUntil([&] { return library->gates.started().size() == 2; }));
  library->gates.end("a");
  ASSERT_TRUE(executor.runUntil([&] { return state("artefact:a") == Case::completed; }));
  EXPECT_EQ(library->gates.maxAtOnce("a"), 1);
}

TEST_F(QueueTest, RemovalDuringARunStillReportsTheInstallButNotTheItem) {
  queue.enqueue({change("a"), change("b")}, "v1");
  ASSERT_TRUE(test::waitUntil([&] { return started("a") && started("b"); }));
  // Both runs have finished their work when the removals ask them to stop; their ends are
  // still to be handled on the queue's thread.
  library->gates.end("a");
  library->gates.end("b",
                     Outcome{std::make_exception_ptr(UserFacingError("Download failed", "b"))});
  queue.remove("artefact:a");
  queue.remove("artefact:b");
  ASSERT_TRUE(executor.runUntil([&] { return queue.lastError().has_value(); }));
  EXPECT_TRUE(queue.items().empty());
  EXPECT_TRUE(finished.empty());
  EXPECT_EQ(queue.lastError()->message(), "b");
}

TEST_F(QueueTest, ACancelledRunTurnsPausedWithoutNoticeAndCancelAllPausesWhatWaits) {
  queue.maxConcurrentArtefacts = 1;
  queue.enqueue({change("a"), change("b")}, "v1");
  ASSERT_TRUE(test::waitUntil([&] { return started("a"); }));
  // The network layer's own cancellation code counts as a pause.
  const NetworkError cancelledRequest(CURLE_ABORTED_BY_CALLBACK, false);
  ASSERT_EQ(cancelledRequest.urlErrorCode(), URLErrorCode::cancelled);
  library->gates.end("a", Outcome{std::make_exception_ptr(cancelledRequest)});
  ASSERT_TRUE(executor.runUntil([&] { return state("artefact:a") != Case::running; }));
  EXPECT_EQ(state("artefact:a"), Case::paused);
  ASSERT_TRUE(test::waitUntil([&] { return started("b"); }));

  // The drive goes away: what runs and what waits is paused at once, and once the stopped run
  // has ended nothing starts on its own (not into a library opened later either).
  libraryOpen = false;
  queue.enqueue({change("c")}, "v1");
  queue.cancelAll();
  EXPECT_EQ(state("artefact:b"), Case::paused);
  EXPECT_EQ(state("artefact:c"), Case::paused);
  EXPECT_EQ(queue.activeCount(), 0);
  libraryOpen = true;
  // A resumed item starts again only once the stopped run has ended: then it is the second run.
  queue.resume("artefact:b");
  ASSERT_TRUE(executor.runUntil([&] { return library->gates.started().size() == 3; }));
  EXPECT_EQ(library->gates.started(), (std::vector<std::string>{"a", "b", "b"}));
  EXPECT_EQ(state("artefact:c"), Case::paused);

  // Resumed with no library open, an item fails and says so.
  queue.pause("artefact:b");
  libraryOpen = false;
  queue.resume("artefact:c");
  ASSERT_TRUE(executor.runUntil([&] { return state("artefact:c") == Case::failed; }));
  EXPECT_EQ(item("artefact:c").state.label(), "No library");
  EXPECT_EQ(item("artefact:c").statusText, "Choose a library folder first.");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].id, "artefact:c");
}

// A file must fit the drive's largest file first, since no space freed helps one over it (this
// process's limit stands in for FAT32's), then leave more than the 2 GB the library keeps free,
// which the refusal says; one that fits replaces the old file by rename.
TEST_F(QueueTest, AFileNeedsTheDrivesLargestFileThenTwoGigabytesSpareAndReplacesTheOldFile) {
  const auto destination = dir / "library/maps/world.pmtiles";
  test::writeFile(destination, "old map");
  const std::int64_t size = 1000;
  const struct {
    std::int64_t available;
    std::optional<std::int64_t> largestFile;
    Case expected;
    std::string label;
    std::string status;
  } cases[] = {
      {LibraryLayout::freeSpaceMargin + size, std::nullopt, Case::failed, "Not enough space",
       "World map needs 1 KB. The library keeps 2 GB of its drive free after every download; the "
       "drive has 2.15 GB free."},
      {LibraryLayout::freeSpaceMargin + size, size - 1, Case::failed,
       "File too large for this drive",
       "This drive cannot hold files over 999 bytes. Move the library to a drive that holds "
       "larger files."},
      {LibraryLayout::freeSpaceMargin + size + 1, std::nullopt, Case::completed, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    queue.clearFinished();
    finished.clear();
    library->available = c.available;
    std::optional<test::FileSizeLimit> limit;
    if (c.largestFile) limit.emplace(*c.largestFile);
    queue.enqueueFile("http://127.0.0.1:1/tiles/world.pmtiles", destination, size, "World map");
    if (c.expected == Case::completed) {
      ASSERT_TRUE(test::waitUntil([&] { return started("file-world.pmtiles"); }));
      library->gates.end("file-world.pmtiles");
    }
    ASSERT_TRUE(executor.runUntil([&] { return state("file:world.pmtiles") == c.expected; }));
    if (c.expected == Case::failed) {
      ASSERT_EQ(finished.size(), 1u);
      EXPECT_EQ(finished[0].state.label(), c.label);
      EXPECT_EQ(finished[0].statusText, c.status);
    }
  }
  EXPECT_EQ(test::readFile(destination), "new map");
}

TEST_F(QueueTest, ProgressIsAppliedAtMostEveryFifthOfASecondExceptInstallingAndDone) {
  queue.maxConcurrentArtefacts = 0;
  queue.enqueue({change("a", 1000)}, "v1");
  const auto report = [&](UpdatePhase phase, std::chrono::milliseconds at) {
    now = std::chrono::steady_clock::time_point(at);
    queue.reportPhase(phase, "artefact:a");
    executor.runPending();
    return item("artefact:a").statusText;
  };
  EXPECT_EQ(report(UpdatePhase::downloading({10, 1000, 2e6}), 1000ms), "2 MB/s");
  EXPECT_EQ(report(UpdatePhase::downloading({20, 1000, 0}), 1100ms), "2 MB/s");  // dropped
  EXPECT_EQ(item("artefact:a").bytesReceived, 10);
  EXPECT_EQ(report(UpdatePhase::downloading({30, 1000, 0}), 1200ms), "Downloading");
  EXPECT_EQ(report(UpdatePhase::verifying(0.426), 1300ms), "Downloading");  // dropped
  EXPECT_EQ(report(UpdatePhase::verifying(0.426), 1400ms), "Verifying… 42%");
  EXPECT_EQ(item("artefact:a").bytesReceived, 1000);
  EXPECT_EQ(report(UpdatePhase::installing(), 1401ms), "Installing…");
  EXPECT_EQ(report(UpdatePhase::done(), 1402ms), "Installed");

  // A removed item's reports change nothing, and still count for the pace.
  queue.remove("artefact:a");
  now = std::chrono::steady_clock::time_point(2000ms);
  queue.reportPhase(UpdatePhase::downloading({1, 1, 1}), "artefact:a");
  executor.runPending();
  EXPECT_TRUE(queue.items().empty());
}

// A wait for a place that cannot be reached shows at once, whatever the pace, and so does the
// first report after it, by either way in: the update service's phases and a file's progress.
TEST_F(QueueTest, AWaitForAnUnreachablePlaceAndItsEndShowAtOnce) {
  queue.maxConcurrentArtefacts = 0;
  queue.enqueue({change("a", 1000)}, "v1");
  const std::function<void(const DownloadProgress&)> ways[] = {
      [&](const DownloadProgress& p) {
        queue.reportPhase(UpdatePhase::downloading(p), "artefact:a");
      },
      [&](const DownloadProgress& p) { queue.reportProgress(p, "artefact:a"); },
  };
  const DownloadProgress waiting{
      .bytesReceived = 10, .totalBytes = 1000, .waitingFor = "mirror.example:8080"};
  auto start = 1000ms;
  for (const auto& way : ways) {
    const auto report = [&](const DownloadProgress& progress, std::chrono::milliseconds after) {
      now = std::chrono::steady_clock::time_point(start + after);
      way(progress);
      executor.runPending();
      return item("artefact:a").statusText;
    };
    EXPECT_EQ(report({10, 1000, 2e6}, 0ms), "2 MB/s");
    EXPECT_EQ(report(waiting, 50ms), "Waiting for mirror.example:8080…");
    EXPECT_EQ(report({10, 1000, 0}, 60ms), "Downloading");     // the wait is over
    EXPECT_EQ(report({20, 1000, 3e6}, 100ms), "Downloading");  // paced again
    EXPECT_EQ(item("artefact:a").bytesReceived, 10);
    start += 10s;
  }
}

TEST_F(QueueTest, ARemovedVideoStaysIndexedAfterItsCancelledRunMarksItQueued) {
  queue.enqueueVideos({{"v", "Video"}}, VideoQuality::p480,
                      [](const QueuedVideo&) { return std::optional<std::int64_t>(5000); });
  EXPECT_EQ(item("video:v").totalBytes, 5000);
  ASSERT_TRUE(test::waitUntil([&] { return !videos->gates.started().empty(); }));
  videos->holdLateWrites(true);
  queue.remove("video:v");
  EXPECT_EQ(videos->status("v"), "indexed");
  videos->holdLateWrites(false);
  // The run's late "queued" is written before its end is posted, so once it is counted only
  // the end of the run can make the video "indexed" again.
  ASSERT_TRUE(executor.runUntil(
      [&] { return videos->cancelledRuns("v") == 1 && videos->status("v") == "indexed"; }));
  // A failed or paused video is not queued twice; a completed one is replaced at the end.
  queue.enqueueVideos({{"w", "W"}}, VideoQuality::p480, {});
  ASSERT_TRUE(test::waitUntil([&] { return videos->gates.started().size() == 2; }));
  videos->gates.end("w");
  ASSERT_TRUE(executor.runUntil([&] { return state("video:w") == Case::completed; }));
  EXPECT_EQ(item("video:w").statusText, "Saved 1 KB");
  queue.enqueueVideos({{"w", "W"}}, VideoQuality::p480, {});
  EXPECT_EQ(queue.items().size(), 1u);
  EXPECT_EQ(state("video:w"), Case::running);
  queue.maxConcurrentVideos = 0;  // x waits
  queue.enqueueVideos({{"x", "X"}}, VideoQuality::p480, {});
  EXPECT_EQ(videos->status("x"), "queued");

  // Cancelling all puts the running and the waiting video back in the list at once, and the
  // running one's late "queued" is undone when its run ends.
  videos->holdLateWrites(true);
  queue.cancelAll();
  EXPECT_EQ(state("video:w"), Case::paused);
  EXPECT_EQ(state("video:x"), Case::paused);
  EXPECT_EQ(videos->status("w"), "indexed");
  EXPECT_EQ(videos->status("x"), "indexed");
  videos->holdLateWrites(false);
  ASSERT_TRUE(test::waitUntil([&] { return videos->status("w") == "queued"; }));
  libraryOpen = false;  // the end comes after the library closed: it still reaches its index
  EXPECT_TRUE(executor.runUntil([&] { return videos->status("w") == "indexed"; }));
}

TEST(DownloadItem, LabelsFractionsAndEquality) {
  const auto failed = [](std::optional<std::string> recovery) {
    return DownloadItem::State::failed(UserFacingError("Checksum mismatch", "m", recovery));
  };
  EXPECT_EQ(failed(std::nullopt).label(), "Checksum mismatch");
  EXPECT_NE(failed(std::nullopt), failed(""));
  EXPECT_EQ(failed("r"), failed("r"));
  EXPECT_EQ(DownloadItem::State::completed().label(), "Done");
  EXPECT_EQ(DownloadItem::State::running().label(), "Downloading");
  const struct {
    std::int64_t received, total;
    double fraction;
  } cases[] = {{5, 0, 0}, {5, -1, 0}, {5, 10, 0.5}, {50, 10, 1.0}};
  for (const auto& c : cases) {
    EXPECT_EQ((DownloadItem{.bytesReceived = c.received, .totalBytes = c.total}).fraction(),
              c.fraction);
  }
  EXPECT_TRUE((DownloadItem{.kind = FileDownload{}}).isLibraryDownload());
  EXPECT_FALSE((DownloadItem{.kind = VideoDownload{}}).isLibraryDownload());
  DownloadItem one{.id = "artefact:a", .createdAt = std::chrono::system_clock::now()};
  auto later = one;
  later.createdAt += 1s;
  EXPECT_NE(one, later);
}

}  // namespace
}  // namespace lh
