/*
 * Runs the video library against a real index database and a real videos folder, both inside a
 * temporary directory made anew for each test. Videos enter as listings through recordIndex, as
 * finished downloads through finalizeDownload or recordDownload, or from sidecar files through
 * reconcile. The tests then check that the rows, the full-text tables, the files on disk and the
 * yt-dlp archive agree with each other. Some rows are written with plain SQL to reach states that
 * the service's own calls would not easily produce.
 */
#include "core/videos/VideoLibraryService.h"

#include <gtest/gtest.h>

#include "core/storage/UserFacingError.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using Value = SQLiteDatabase::Value;

// The two cues start 29 s apart, so they end up as two transcript segments, and the tests count on
// that number. The word "cool" occurs only in the second.
const char* vtt =
    "WEBVTT\n\n00:00:01.000 --> 00:00:04.000\nboil the water for one full minute\n\n"
    "00:00:30.000 --> 00:00:33.000\nthen let it cool before drinking\n";

// Creates the folders before handing the layout on, because the fixture opens its database file
// inside them right afterwards.
LibraryLayout createdLayout(const fs::path& root) {
  LibraryLayout layout(root);
  layout.createIfNeeded();
  return layout;
}

// Shared setting for the tests below. The test body can reach the service, the database behind it
// and the folder on disk, so a result can be checked from each side.
class VideoLibraryServiceTest : public ::testing::Test {
 protected:
  VideoLibraryServiceTest()
      : layout(createdLayout(dir.path())),
        database(std::make_shared<IndexDatabase>(layout.databaseURL())),
        library(layout, database) {}

  fs::path videos() const { return layout.videosFolder(); }
  void put(const std::string& name, const std::string& contents = "x") const {
    test::writeFile(videos() / name, contents);
  }
  // For queries that yield one integer, such as a count; the result is dereferenced without a
  // check.
  std::int64_t count(const std::string& sql) { return *database->db()->scalar(sql).asInteger(); }
  YtDlpInfo listing(const std::string& json) { return YtDlpInfo::decode(json); }
  // Wraps recordIndex in a transaction opened here, so that the source and its videos are written
  // together.
  void record(const YtDlpInfo& info, std::int64_t sourceId) {
    database->db()->transaction([&] { library.recordIndex(info, info.videos(), sourceId); });
  }

  // Members are built in this order and destroyed in reverse. The layout needs the directory, the
  // database needs the layout, and the directory must go last, after the database is released.
  test::TempDir dir;
  LibraryLayout layout;
  std::shared_ptr<IndexDatabase> database;
  VideoLibraryService library;
};

TEST_F(VideoLibraryServiceTest, AddsEachLinkOnceAndRefusesWhatIsNoWebAddress) {
  const auto first = library.addSource(" www.youtube.com/@fieldskills ");
  const auto again = library.addSource("https://www.youtube.com/@fieldskills/videos");
  EXPECT_EQ(first.id, again.id);
  EXPECT_EQ(first.addedAt, again.addedAt);
  EXPECT_EQ(first.url, "https://www.youtube.com/@fieldskills/videos");
  EXPECT_EQ(first.kind, YtDlpCommand::SourceKind::channel);
  for (const char* typed : {"", "not a link", "file:///etc/passwd", "https://"}) {
    try {
      library.addSource(typed);
      // Reached only when addSource did not throw, which makes a silently accepted text fail the
      // test.
      ADD_FAILURE() << typed;
    } catch (const UserFacingError& error) {
      EXPECT_EQ(error.title(), "Not a valid address");
      EXPECT_EQ(error.message(),
                std::string("\u201C") + typed + "\u201D is not a URL yt-dlp can index.");
      EXPECT_EQ(error.recovery(), "Paste a video, playlist or channel link.");
    }
  }
  EXPECT_EQ(library.sources().size(), 1u);
}

// The stored words differ from the known ones in case or value, so each falls back: the kind to
// video, the status to indexed, the quality to none.
TEST_F(VideoLibraryServiceTest, ReadsOddRowsWithDefaults) {
  database->db()->execute(
      "INSERT INTO video_sources(url, kind, added_at) VALUES ('https://a.example/x', 'Channel', "
      "1)");
  database->db()->execute(
      "INSERT INTO videos(id, title, status, quality) VALUES ('v', 't', 'Downloaded', '1080p')");
  EXPECT_EQ(library.sources().front().kind, YtDlpCommand::SourceKind::video);
  const auto video = library.video("v");
  ASSERT_TRUE(video);
  EXPECT_EQ(video->status, Video::Status::indexed);
  EXPECT_EQ(video->quality, std::nullopt);

  struct Case {
    std::optional<std::string> date;
    std::optional<std::string> text;
  };
  // Exactly eight characters are split 4-2-2 without a look at whether they are digits, so
  // "2024-1-3" becomes "2024", "-1" and "-3" joined by dashes. Other lengths pass through
  // unchanged.
  for (const Case& c : {Case{"20240131", "2024-01-31"}, Case{"abcdefgh", "abcd-ef-gh"},
                        Case{"2024-1-3", "2024--1--3"}, Case{"2024013", "2024013"},
                        Case{"202401311", "202401311"}, Case{std::nullopt, std::nullopt}}) {
    EXPECT_EQ((Video{.uploadDate = c.date}).uploadDateText(), c.text);
  }
  // A stored page address wins; without one, the address is built from the id.
  EXPECT_EQ((Video{.id = "x", .webpageURL = "https://other.example/v"}).watchURL(),
            "https://other.example/v");
  EXPECT_EQ((Video{.id = "x"}).watchURL(), "https://www.youtube.com/watch?v=x");
}

TEST_F(VideoLibraryServiceTest, ListingAgainKeepsDownloadsAndRemovingASourceKeepsThem) {
  const auto source = library.addSource("https://www.youtube.com/@fieldskills");
  record(listing(R"({"title": "Field Skills", "channel": "FS", "entries": [
      {"id": "a", "title": "Water", "description": "old", "duration": 60},
      {"id": "b"}]})"),
         source.id);
  // An entry without a title is shown under its id.
  EXPECT_EQ(library.video("b")->title, "b");
  EXPECT_EQ(library.sources().front().itemCount, 2);
  EXPECT_EQ(library.sources().front().title, "Field Skills");

  put("a.mp4");
  library.recordDownload(VideoSidecar{.id = "a", .title = "Water", .fileName = "a.mp4"});
  // This listing lacks the description, the file name and the source title. What the rows already
  // hold must survive, while the new video title replaces the old one.
  record(listing(R"({"entries": [{"id": "a", "title": "Water, renamed"}, {"id": "b"}]})"),
         source.id);
  const auto a = library.video("a");
  EXPECT_EQ(a->status, Video::Status::downloaded);
  EXPECT_EQ(a->fileName, "a.mp4");
  EXPECT_EQ(a->title, "Water, renamed");
  EXPECT_EQ(a->description, "old");
  EXPECT_EQ(library.sources().front().title, "Field Skills");
  // The search entry follows the listing, which has no description now.
  EXPECT_TRUE(library.searchMetadata("old", 10, false, false).empty());
  EXPECT_EQ(library.searchMetadata("renamed", 10, false, false).size(), 1u);
  // Two videos listed twice still have one search entry each.
  EXPECT_EQ(count("SELECT count(*) FROM videos_fts"), 2);

  // The video that was only listed goes with its source. The downloaded one stays but loses its
  // link to the source.
  library.removeSource(source.id, true);
  EXPECT_EQ(library.video("b"), std::nullopt);
  EXPECT_EQ(library.video("a")->sourceId, std::nullopt);
  EXPECT_TRUE(library.sources().empty());
}

// The download time counts before the index time, so 'dl' sorts by 20, not 5, and lands between 30
// and 10. At equal times the row with an upload date comes first, and a row with neither time
// comes last.
TEST_F(VideoLibraryServiceTest, ListsByDownloadOrIndexTimeNewestFirst) {
  database->db()->execute(
      "INSERT INTO videos(id, title, indexed_at, downloaded_at, status, upload_date) VALUES "
      "('old', 't', 10, NULL, 'indexed', NULL), ('dl', 't', 5, 20, 'downloaded', NULL), "
      "('new', 't', 30, NULL, 'indexed', NULL), ('never', 't', NULL, NULL, 'indexed', NULL), "
      "('tie', 't', 10, NULL, 'indexed', '20240101')");
  std::vector<std::string> order;
  for (const auto& video : library.videos()) order.push_back(video.id);
  EXPECT_EQ(order, (std::vector<std::string>{"new", "dl", "tie", "old", "never"}));
  EXPECT_EQ(library.videos(Video::Status::downloaded).size(), 1u);
}

TEST_F(VideoLibraryServiceTest, FinalisesADownloadFromTheFilesItLeft) {
  // Near misses for id1: a single-format piece, two longer ids and a partial download, none of
  // which may be taken for the video. The German subtitle is there to lose against the English
  // one.
  for (const char* name :
       {"id1.de.vtt", "id1.webp", "id1.f137.mp4", "id10.mp4", "id1x.mp4", "id1.MP4.part"}) {
    put(name, vtt);
  }
  // The upper-case extension must still be recognised, and the unusual size shows which file was
  // measured.
  put("id1.MP4", std::string(1234, 'v'));
  put("id1.en.vtt", vtt);
  put("id1.info.json", test::readFile(test::fixturesDir() / "videos" / "generic-one-1.info.json"));
  database->db()->execute(
      "INSERT INTO videos(id, title, description, status) VALUES ('id1', 'Listed', 'kept', "
      "'downloading')");

  const Video video =
      library.finalizeDownload("id1", VideoQuality::p480, std::nullopt, std::nullopt);
  EXPECT_EQ(video.status, Video::Status::downloaded);
  EXPECT_EQ(video.fileName, "id1.MP4");
  EXPECT_EQ(video.fileSize, 1234);
  EXPECT_EQ(video.subtitleFile, "id1.en.vtt");
  EXPECT_EQ(video.thumbnailFile, "id1.webp");
  EXPECT_EQ(video.quality, VideoQuality::p480);
  EXPECT_EQ(video.title, "Boiling water (1)");  // from the info file
  EXPECT_EQ(video.description, "kept");
  // The info file has served its purpose once its details are recorded, so it is removed.
  EXPECT_FALSE(fs::exists(videos() / "id1.info.json"));

  const std::string sidecar = test::readFile(videos() / "id1.json");
  // Absent fields are left out of the sidecar instead of being written as null, and the keys stand
  // in alphabetical order.
  EXPECT_EQ(sidecar.find("null"), std::string::npos);
  EXPECT_LT(sidecar.find("\"downloadedAt\""), sidecar.find("\"fileName\""));
  EXPECT_LT(sidecar.find("\"fileName\""), sidecar.find("\"id\""));
  const auto decoded = VideoSidecar::decode(sidecar);
  EXPECT_EQ(decoded.quality, "480p");
  EXPECT_EQ(decoded.sourceURL, std::nullopt);

  const auto hits = library.searchTranscripts("cool", 10, false);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits.front().startSeconds, 30);
  // A hit's id joins the video id and the start time, so two hits in one video stay distinct.
  EXPECT_EQ(hits.front().id(), "id1@30.0");
  EXPECT_EQ(library.transcript("id1").size(), 2u);
}

// A piece such as id2.f137.mp4 holds only one format and does not count as the video. An id with a
// path in it or an empty one ends in the same error, and neither a sidecar nor a row may be left
// behind.
TEST_F(VideoLibraryServiceTest, FinalisingWithoutAWholeVideoFileRecordsNothing) {
  put("id2.f137.mp4");
  put("id2.en.vtt", vtt);
  for (const std::string id : {"id2", "../id2", ""}) {
    try {
      library.finalizeDownload(id, VideoQuality::p360, std::nullopt, std::nullopt);
      ADD_FAILURE() << id;
    } catch (const UserFacingError& error) {
      EXPECT_EQ(error.title(), "Download incomplete");
      EXPECT_EQ(error.message(),
                "yt-dlp finished but no video file for " + id + " was found in the videos folder.");
    }
  }
  EXPECT_FALSE(fs::exists(videos() / "id2.json"));
  EXPECT_EQ(count("SELECT count(*) FROM videos"), 0);
}

TEST_F(VideoLibraryServiceTest,
       RecordingAgainReplacesTheTranscriptAndABrokenSubtitleLosesNothingElse) {
  put("v.mp4");
  put("v.en.vtt", vtt);
  const VideoSidecar sidecar{
      .id = "v", .title = "T", .fileName = "v.mp4", .subtitleFile = "v.en.vtt"};
  library.recordDownload(sidecar);
  library.recordDownload(sidecar);
  // Recording the same download twice must leave two segments, not four, in the table as well as
  // in its search index.
  EXPECT_EQ(count("SELECT count(*) FROM transcript_segments"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM transcript_fts"), 2);
  EXPECT_EQ(library.searchTranscripts("boil", 10, false).size(), 1u);

  // A subtitle file without any timing gives no cues. The old transcript is cleared all the same,
  // but the video remains downloaded.
  put("v.en.vtt", "\xff\xfe garbage without timing");
  library.recordDownload(sidecar);
  EXPECT_EQ(count("SELECT count(*) FROM transcript_fts"), 0);
  EXPECT_EQ(library.video("v")->status, Video::Status::downloaded);
}

TEST_F(VideoLibraryServiceTest, DeletingADownloadRemovesItsFilesTranscriptAndArchiveLine) {
  for (const char* name : {"v.mp4", "v.jpg", "v.json", "keep.mp4"}) put(name);
  put("v.en.vtt", vtt);
  library.recordDownload(VideoSidecar{.id = "v",
                                      .title = "T",
                                      .fileName = "v.mp4",
                                      .thumbnailFile = "v.jpg",
                                      .subtitleFile = "v.en.vtt"});
  // The lines "youtube abc" and "youtube xv" guard against matching only part of an id: just the
  // line whose id is exactly "v" may go. The blank line disappears in the rewrite.
  test::writeFile(layout.ytDlpArchiveURL(), "youtube abc\nyoutube v\nyoutube xv\n\nyoutube d\n");

  library.deleteDownload(*library.video("v"), true);
  for (const char* name : {"v.mp4", "v.jpg", "v.json", "v.en.vtt"}) {
    EXPECT_FALSE(fs::exists(videos() / name)) << name;
  }
  EXPECT_TRUE(fs::exists(videos() / "keep.mp4"));
  EXPECT_EQ(test::readFile(layout.ytDlpArchiveURL()), "youtube abc\nyoutube xv\nyoutube d\n");
  // The row outlives its files and returns to the indexed state, so the video can still be found
  // in the list.
  const auto row = library.video("v");
  EXPECT_EQ(row->status, Video::Status::indexed);
  EXPECT_EQ(row->fileName, std::nullopt);
  EXPECT_TRUE(library.transcript("v").empty());
  EXPECT_EQ(count("SELECT count(*) FROM transcript_fts"), 0);

  test::writeFile(layout.ytDlpArchiveURL(), "youtube w\n");
  // This video has no row and no files, yet its archive line is removed. While that line stood,
  // yt-dlp would skip the video as already downloaded.
  library.deleteDownload(Video{.id = "w"}, false);
  EXPECT_EQ(test::readFile(layout.ytDlpArchiveURL()), "");
}

// Sidecars and rows can carry any text, so ids and file names with path parts must never lead to a
// read, a row or a deletion outside the videos folder.
TEST_F(VideoLibraryServiceTest, CraftedNamesTouchNothingOutsideTheVideosFolder) {
  const fs::path outside = dir.path() / "index" / "precious.txt";
  test::writeFile(outside, "keep me");
  put("evil.json", R"({"id": "evil", "title": "E", "fileName": "../index/precious.txt",
                       "downloadedAt": "2026-01-01T00:00:00Z"})");
  put("evil2.json", R"({"id": "../evil2", "title": "E", "fileName": "x.mp4",
                        "downloadedAt": "2026-01-01T00:00:00Z"})");
  // With x.mp4 present, the second sidecar cannot be turned down for a missing file; its id has to
  // be the reason.
  put("x.mp4");
  EXPECT_EQ(library.reconcile(), 0);
  library.deleteDownload(Video{.id = "../index/precious",
                               .fileName = "../index/precious.txt",
                               .thumbnailFile = "/etc/passwd"},
                         true);
  EXPECT_EQ(test::readFile(outside), "keep me");
  // A name that leaves the folder has no URL at all, while a plain name gets one even though the
  // file does not exist.
  EXPECT_EQ(library.fileURL("../index/precious.txt"), std::nullopt);
  EXPECT_EQ(library.fileURL("a.mp4"), videos() / "a.mp4");
}

// Only a and b have a readable sidecar and a video file, hence 2. The others fail one condition
// each: the file is gone, the date cannot be read, the file name is missing, or the JSON is no
// sidecar. The second run finds nothing left to restore.
TEST_F(VideoLibraryServiceTest, ReconcileRestoresRowsAndTranscriptsOnAFreshIndex) {
  put("a.mp4");
  put("a.en.vtt", vtt);
  put("b.mp4");
  const VideoSidecar a{.id = "a",
                       .title = "Alpha",
                       .fileName = "a.mp4",
                       .subtitleFile = "a.en.vtt",
                       .downloadedAt = parseISO8601("2026-01-01T00:00:00Z").value()};
  test::writeFile(videos() / "a.json", a.encode());
  test::writeFile(videos() / "b.json",
                  VideoSidecar{.id = "b", .title = "Beta", .fileName = "b.mp4"}.encode());
  test::writeFile(videos() / "gone.json",
                  VideoSidecar{.id = "gone", .title = "G", .fileName = "gone.mp4"}.encode());
  put("bad-date.json",
      R"({"id": "c", "title": "C", "fileName": "b.mp4", "downloadedAt": "yesterday"})");
  put("no-file.json", R"({"id": "d", "title": "D", "downloadedAt": "2026-01-01T00:00:00Z"})");
  put("x.info.json", R"({"id": "x"})");
  put(".hidden.json", "{}");

  EXPECT_EQ(library.reconcile(), 2);
  EXPECT_EQ(library.reconcile(), 0);
  EXPECT_EQ(library.video("a")->downloadedAt, a.downloadedAt);
  // The word stands only in the subtitles, so this hit shows that the transcript was rebuilt along
  // with the row.
  EXPECT_EQ(library.searchVideos("drinking", true).front().id, "a");
}

TEST_F(VideoLibraryServiceTest, SearchesMergeTitlesThenTranscripts) {
  put("t.mp4");
  put("t.en.vtt", "WEBVTT\n\n00:00:05.000 --> 00:00:06.000\nhow to boil water safely\n");
  put("m.mp4");
  library.recordDownload(VideoSidecar{
      .id = "t", .title = "Camp kitchen", .fileName = "t.mp4", .subtitleFile = "t.en.vtt"});
  library.recordDownload(VideoSidecar{.id = "m", .title = "Boil water", .fileName = "m.mp4"});
  database->db()->execute(
      "INSERT INTO videos(id, title, status) VALUES ('l', 'Boil water too', 'indexed')");
  // Rows put in by hand must use the service's own rowid for the id, or the search entry and the
  // video would not belong together.
  database->db()->execute(
      "INSERT INTO videos_fts(rowid, video_id, title) VALUES (?, 'l', 'Boil water too')",
      {Value::integer(VideoLibraryService::searchRowid("l"))});

  std::vector<std::string> found;
  for (const auto& video : library.searchVideos("boil wat", true)) found.push_back(video.id);
  // "wat" matches as the beginning of "water". The title match comes before the transcript match,
  // and 'l' is missing because it is not downloaded.
  EXPECT_EQ(found, (std::vector<std::string>{"m", "t"}));
  EXPECT_EQ(library.searchMetadata("boil", 10, false, true).size(), 2u);
  EXPECT_EQ(library.searchMetadata("boil", 10, true, true).size(), 1u);
  // With false each word must occur in the segment; with true one of them is enough.
  EXPECT_EQ(library.searchTranscripts("safely nothing", 10, false).size(), 0u);
  EXPECT_EQ(library.searchTranscripts("safely nothing", 10, true).size(), 1u);
  // Nothing searchable is left of this text, and that must give an empty result, not a query
  // error.
  EXPECT_TRUE(library.searchVideos("  ?! ", true).empty());
}

// The 150 listed titles repeat the word and so rank above the single download. Should the search
// cut its results to a limit before filtering by status, the download would be lost.
TEST_F(VideoLibraryServiceTest, DownloadedMatchesAreNotHiddenBehindListedOnes) {
  // One transaction spares SQLite a commit for each of the 300 inserts.
  database->db()->transaction([&] {
    for (int i = 0; i < 150; ++i) {
      const std::string id = "listed" + std::to_string(i);
      database->db()->execute(
          "INSERT INTO videos(id, title, status) VALUES (?, 'water water water', 'indexed')",
          {Value::text(id)});
      database->db()->execute(
          "INSERT INTO videos_fts(rowid, video_id, title) VALUES (?, ?, 'water water water')",
          {Value::integer(VideoLibraryService::searchRowid(id)), Value::text(id)});
    }
  });
  put("d.mp4");
  library.recordDownload(VideoSidecar{.id = "d",
                                      .title = "Storing water",
                                      .description = "a long description that dilutes the match",
                                      .fileName = "d.mp4"});
  const auto found = library.searchVideos("water", true);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.front().id, "d");
}

// An unknown position is nullopt, not 0, and a second save replaces the first. No video row is
// needed for it.
TEST_F(VideoLibraryServiceTest, KeepsPlaybackPositions) {
  EXPECT_EQ(library.playbackPosition("v"), std::nullopt);
  library.savePlaybackPosition("v", 42.5);
  EXPECT_EQ(library.playbackPosition("v"), 42.5);
  library.savePlaybackPosition("v", 7);
  EXPECT_EQ(library.playbackPosition("v"), 7);
}

}  // namespace
}  // namespace lh
