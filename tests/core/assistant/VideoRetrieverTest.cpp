/*
 * Checks how video passages are labelled and found, using a real library and index database in a
 * temporary folder. The search test first writes the files, then records the download, then adds a
 * video that was never downloaded, so the result shows which of them may be cited.
 */
#include "core/assistant/VideoRetriever.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/videos/VideoLibraryService.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

TEST(VideoRetriever, LabelsStartsAsAPlayerShowsThem) {
  struct Case {
    double seconds;
    const char* label;
  };
  // Seconds are rounded before they are split into units; otherwise 59.5 would read 0:60 and not
  // 1:00. Minutes are padded only when hours are shown, as in 3723 = 3600 + 2 * 60 + 3. Values
  // that are not finite have no position and give a dash.
  const Case cases[] = {{7, "0:07"},
                        {125.4, "2:05"},
                        {59.5, "1:00"},
                        {3599.4, "59:59"},
                        {3723, "1:02:03"},
                        {36000, "10:00:00"},
                        {std::numeric_limits<double>::quiet_NaN(), "\u2013"},
                        {std::numeric_limits<double>::infinity(), "\u2013"}};
  for (const auto& c : cases) EXPECT_EQ(VideoRetriever::timeLabel(c.seconds), c.label) << c.seconds;
}

TEST(VideoRetriever, CitesTranscriptMomentsThenDownloadedVideos) {
  test::TempDir dir;
  LibraryLayout layout(dir.path());
  // The folders must exist before the database is opened and the files are written into them.
  layout.createIfNeeded();
  auto database = std::make_shared<IndexDatabase>(layout.databaseURL());
  auto library = std::make_shared<VideoLibraryService>(layout, database);
  test::writeFile(layout.videosFolder() / "w.mp4", "x");
  test::writeFile(layout.videosFolder() / "w.en.vtt",
                  "WEBVTT\n\n00:02:05.400 --> 00:02:08.000\nstrain the water through cloth\n");
  library->recordDownload(VideoSidecar{.id = "w",
                                       .title = "Clean water",
                                       .channel = "FS",
                                       .description = std::string(700, 'd'),
                                       .fileName = "w.mp4",
                                       .subtitleFile = "w.en.vtt"});
  // This video matches "water" by title and is in the search index, but it has no file. Two
  // results under a limit of six show that it is left out for that reason and not for lack of
  // room.
  database->db()->execute(
      "INSERT INTO videos(id, title, status) VALUES ('listed', 'Water filters', 'indexed')");
  database->db()->execute(
      "INSERT INTO videos_fts(rowid, video_id, title) VALUES (?, 'listed', 'Water filters')",
      {SQLiteDatabase::Value::integer(VideoLibraryService::searchRowid("listed"))});

  const VideoRetriever retriever("videos", library);
  const auto passages = retriever.search("How do I strain water?", 6, {});
  ASSERT_EQ(passages.size(), 2u);
  // The cue starts at 00:02:05.400, which is 125.4 seconds: the label shows it rounded, while the
  // source keeps the exact start.
  EXPECT_EQ(passages[0].text, "[2:05] strain the water through cloth");
  EXPECT_EQ(passages[0].source, SourceRef::video("w", "Clean water", 125.4));
  EXPECT_EQ(passages[0].retriever, "videos");
  // The second passage cites the same video as a whole, so it has no start time, and its
  // 700-character description is cut to 600.
  EXPECT_EQ(passages[1].source, SourceRef::video("w", "Clean water"));
  EXPECT_EQ(passages[1].text, "Video \u201CClean water\u201D by FS. " + std::string(600, 'd'));
  EXPECT_GT(passages[0].score, 0);
}

}  // namespace
}  // namespace lh
