// Chosen videos go through the app's one download queue, which drives the open library's real
// yt-dlp driver; yt-dlp itself is a scripted double, so order and cancelling can be seen.

#include <gtest/gtest.h>

#include "app/shell/AppModel.h"
#include "app/updates/DownloadsModel.h"
#include "core/videos/VideoLibraryService.h"
#include "tests/app/shell/AppTestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

// A scripted double of yt-dlp (named so) that writes "<id>.mp4" for the link "…/<id>" after a
// pause, so that the queue's order and its cancelling can be seen.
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

// An app model with its own download queue on a fresh library holding indexed videos.
class VideoDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    model = std::make_unique<AppModel>(*settings, test::freePorts(), AppServices{});
    model->openLibrary(dir.path() / "library");
    downloads = model->downloadsModel();
    ASSERT_TRUE(downloads);
    downloads->setOnItemFinished(
        [this](const FinishedDownload& item) { finished.push_back(item); });
  }
  void TearDown() override {
    if (model) model->shutdown();
  }

  std::vector<Video> addVideos(std::initializer_list<const char*> ids) {
    std::vector<Video> videos;
    for (const char* id : ids) {
      model->database()->db()->execute(
          "INSERT INTO videos(id, title) VALUES (?, ?)",
          {SQLiteDatabase::Value::text(id), SQLiteDatabase::Value::text(id)});
      videos.push_back(
          Video{.id = id, .title = id, .webpageURL = std::string("http://127.0.0.1/") + id});
    }
    return videos;
  }
  Video::Status status(const std::string& id) { return model->videoLibrary()->video(id)->status; }
  std::filesystem::path videosFolder() { return model->layout()->videosFolder(); }

  ScriptedYtDlp ytDlp;  // first: the driver finds it when the library opens
  test::TempDir dir;
  test::TestSettings settings;
  std::unique_ptr<AppModel> model;
  DownloadsModel* downloads = nullptr;
  std::vector<FinishedDownload> finished;  // reported on the GUI thread
};

TEST_F(VideoDownloads, RunOneAfterAnotherBesideTheLibraryDownloadsAndReportEach) {
  const auto videos = addVideos({"one", "two"});
  model->downloads().enqueueVideos(videos, VideoQuality::p360, {std::int64_t{5000}, std::nullopt});
  model->downloads().enqueueVideos({videos.front()}, VideoQuality::p360, {std::nullopt});
  EXPECT_EQ(model->downloads().activeItems(), 2);
  EXPECT_TRUE(model->downloads().isUnfinished("video:two"));
  ASSERT_EQ(downloads->rowCount(), 2);
  EXPECT_EQ(downloads->manager().items()[0].totalBytes, 5000);
  EXPECT_FALSE(downloads->data(downloads->index(0), DownloadsModel::LibraryRole).toBool());
  ASSERT_TRUE(test::waitForEvents([&] { return finished.size() == 2; }));

  EXPECT_EQ(test::readFile(videosFolder() / "order.txt"), "one\ntwo\n");
  for (const auto& item : finished) {
    EXPECT_FALSE(item.failure);
    EXPECT_FALSE(item.isLibraryDownload);
  }
  EXPECT_EQ(status("two"), Video::Status::downloaded);
  EXPECT_EQ(model->videoLibrary()->video("two")->quality, VideoQuality::p360);
  EXPECT_EQ(downloads->data(downloads->index(1), DownloadsModel::StateLabelRole).toString(),
            "Done");
  EXPECT_EQ(model->downloads().activeItems(), 0);
  EXPECT_FALSE(model->downloads().isUnfinished("video:two"));
}

TEST_F(VideoDownloads, CancellingAllPutsWaitingAndRunningVideosBackInTheListAndStartsNothing) {
  const auto videos = addVideos({"a", "b", "c"});
  model->downloads().enqueueVideos(videos, VideoQuality::p480, {});
  EXPECT_EQ(status("c"), Video::Status::queued);
  ASSERT_TRUE(test::waitForEvents([&] { return status("a") == Video::Status::downloading; }));
  model->downloads().cancelAll();
  EXPECT_EQ(model->downloads().activeItems(), 0);
  EXPECT_EQ(status("b"), Video::Status::indexed);
  EXPECT_EQ(status("c"), Video::Status::indexed);
  // The stopped run marks its video "queued" on its way out; the end of that run undoes it (the
  // queue's own tests show the order under a manual executor).
  ASSERT_TRUE(test::waitForEvents([&] { return status("a") == Video::Status::indexed; }));

  // Nothing else starts on its own; a resumed video downloads again.
  downloads->manager().resume("video:a");
  ASSERT_TRUE(test::waitForEvents([&] { return !finished.empty(); }));
  EXPECT_EQ(status("a"), Video::Status::downloaded);
  const auto order = test::readFile(videosFolder() / "order.txt");
  EXPECT_EQ(order.find_first_not_of("a\n"), std::string::npos) << order;
  EXPECT_EQ(status("b"), Video::Status::indexed);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].id, "video:a");
}

}  // namespace
}  // namespace lh
