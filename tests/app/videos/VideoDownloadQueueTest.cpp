/*
 * Runs a VideoDownloadQueue against a real YouTubeService whose yt-dlp is a shell script found
 * through LARKSPURHOLD_BIN_DIR. Both tests set up the script first, then a fresh library and the
 * service, and insert a database row for each video they queue. Finishing and cancelling are
 * polled for, because the work goes on while the test waits. Results are read from the library's
 * statuses and from order.txt, which the script writes in the videos folder.
 */
#include "app/videos/VideoDownloadQueue.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/videos/YouTubeService.h"
#include "tests/app/videos/VideoScreensTestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

// A scripted double of yt-dlp that writes "<id>.mp4" for the link "…/<id>" after a pause, so
// that the queue's order and its cancelling can be seen.
class ScriptedYtDlp {
 public:
  ScriptedYtDlp() {
    test::writeFile(bin_ / "yt-dlp",
                    "#!/bin/sh\n"
                    "for a; do last=$a; done\n"
                    "while [ \"$1\" != \"--paths\" ]; do shift; done\n"
                    "id=${last##*/}\n"
                    "echo \"$id\" >> \"$2/order.txt\"\n"
                    "sleep 0.3\n"
                    "echo video > \"$2/$id.mp4\"\n");
    fs::permissions(bin_ / "yt-dlp", fs::perms::owner_all);
    ::setenv("LARKSPURHOLD_BIN_DIR", bin_.path().c_str(), 1);
  }
  ~ScriptedYtDlp() { ::unsetenv("LARKSPURHOLD_BIN_DIR"); }

 private:
  test::TempDir bin_;
};

TEST(VideoDownloadQueue, DownloadsOneAfterAnotherAndReportsEach) {
  ScriptedYtDlp ytDlp;
  test::VideoScreens screens;
  auto service =
      std::make_shared<YouTubeService>(*screens.model->layout(), screens.model->videoLibrary());
  VideoDownloadQueue queue;
  // The lambda holds its own shared_ptr, so the service lives as long as the queue keeps its
  // source.
  queue.setServiceSource([service] { return service; });
  std::mutex mutex;
  std::vector<FinishedDownload> finished;
  queue.setOnItemFinished([&](const FinishedDownload& item) {
    // The report may come on another thread while the wait below reads the vector, so both sides
    // take the mutex.
    std::lock_guard lock(mutex);
    finished.push_back(item);
  });
  std::vector<Video> videos;
  for (const char* id : {"one", "two"}) {
    screens.model->database()->db()->execute(
        "INSERT INTO videos(id, title) VALUES (?, ?)",
        {SQLiteDatabase::Value::text(id), SQLiteDatabase::Value::text(id)});
    videos.push_back(
        Video{.id = id, .title = id, .webpageURL = std::string("http://127.0.0.1/") + id});
  }
  // One expected size for each video, matched by position; nullopt stands for an unknown size.
  queue.enqueueVideos(videos, VideoQuality::p360, {std::nullopt, std::nullopt});
  queue.enqueueVideos({videos.front()}, VideoQuality::p360, {std::nullopt});  // already queued
  EXPECT_EQ(queue.activeItems(), 2);
  ASSERT_TRUE(test::waitUntil(
      [&] {
        std::lock_guard lock(mutex);
        return finished.size() == 2;
      },
      std::chrono::seconds(60)));
  // Each run logs its id as it starts, so this shows the order of the starts and that the second
  // request for "one" caused no second run.
  EXPECT_EQ(test::readFile(screens.videos() / "order.txt"), "one\ntwo\n");
  for (const auto& item : finished) {
    EXPECT_FALSE(item.failure);
    EXPECT_FALSE(item.isLibraryDownload);
  }
  EXPECT_EQ(screens.library().video("two")->status, Video::Status::downloaded);
  EXPECT_EQ(screens.library().video("two")->quality, VideoQuality::p360);
  EXPECT_EQ(queue.activeItems(), 0);
}

TEST(VideoDownloadQueue, CancellingPutsWaitingAndRunningVideosBackInTheList) {
  ScriptedYtDlp ytDlp;
  test::VideoScreens screens;
  auto service =
      std::make_shared<YouTubeService>(*screens.model->layout(), screens.model->videoLibrary());
  VideoDownloadQueue queue;
  queue.setServiceSource([service] { return service; });
  std::vector<Video> videos;
  for (const char* id : {"a", "b", "c"}) {
    screens.model->database()->db()->execute(
        "INSERT INTO videos(id, title) VALUES (?, ?)",
        {SQLiteDatabase::Value::text(id), SQLiteDatabase::Value::text(id)});
    videos.push_back(
        Video{.id = id, .title = id, .webpageURL = std::string("http://127.0.0.1/") + id});
  }
  queue.enqueueVideos(videos, VideoQuality::p480, {std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(screens.library().video("c")->status, Video::Status::queued);
  // Cancelling must meet one running and two waiting videos, so wait until "a" has really started.
  ASSERT_TRUE(test::waitUntil(
      [&] { return screens.library().video("a")->status == Video::Status::downloading; }));
  queue.cancelAll();
  ASSERT_TRUE(test::waitUntil([&] { return queue.activeItems() == 0; }));
  for (const char* id : {"a", "b", "c"}) {
    // The count can reach zero before the last status is written, so each status is polled instead
    // of read once.
    EXPECT_TRUE(test::waitUntil([&] {
      return screens.library().video(id)->status == Video::Status::indexed;
    })) << id;
  }
}

}  // namespace
}  // namespace lh
