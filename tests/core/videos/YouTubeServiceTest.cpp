/*
 * Runs the download service against a small web site of the test's own, with the real yt-dlp
 * except where a script takes its place, and checks what ends up in the library. A case builds
 * clips and pages, usually gives the video a row in the database, then calls index or download.
 * The outcome is read from several sides: the returned Video or the thrown error, the row's
 * status, the files in the videos folder and the events reported on the way. The error texts are
 * also checked on plain strings, with no library or process involved.
 */
#include "core/videos/YouTubeService.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/storage/DriveRefusal.h"
#include "core/storage/Error.h"
#include "core/storage/LibraryTree.h"
#include "core/storage/UserFacingError.h"
#include "tests/fixtures/HelperBinFolder.h"
#include "tests/fixtures/videos/VideoSite.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using Event = YouTubeService::DownloadEvent;

// The cues lie far apart and the words "clean jug" occur only in the second, so a search hit that
// starts at 25.0 seconds proves that the cue times reach the index along with the words.
const char* vtt =
    "WEBVTT\n\n00:00:00.500 --> 00:00:01.500\nfirst purify the water\n\n"
    "00:00:25.000 --> 00:00:27.000\nthen store it in a clean jug\n";

// Lets the fixture create the folders inside its initialiser list, so that they are there by the
// time the next member opens the database in them.
LibraryLayout createdLayout(const fs::path& root) {
  LibraryLayout layout(root);
  layout.createIfNeeded();
  return layout;
}

// Records what a download reported, from any thread.
struct Events {
  // A mutex can be neither copied nor moved, and so neither can Events. That is why the tests pass
  // std::ref(events): the service then writes to this very object, which has to outlive the
  // download.
  std::mutex mutex;
  std::vector<Event> all;
  void operator()(const Event& event) {
    std::lock_guard lock(mutex);
    all.push_back(event);
  }
  // Compares the whole text, so a status that merely contains the words does not count. Progress
  // events are passed over, as get_if gives null for them.
  bool sawStatus(const std::string& text) {
    std::lock_guard lock(mutex);
    return std::any_of(all.begin(), all.end(), [&](const Event& event) {
      const auto* status = std::get_if<YtDlpProgressParser::Status>(&event);
      return status && status->text == text;
    });
  }
  // Takes the highest count rather than the last, because yt-dlp counts afresh for each file it
  // fetches. The result is 0 both when no progress came and when it never got past zero bytes.
  std::int64_t mostBytes() {
    std::lock_guard lock(mutex);
    std::int64_t most = 0;
    for (const auto& event : all) {
      if (const auto* progress = std::get_if<YtDlpProgressParser::Progress>(&event)) {
        most = std::max(most, progress->downloadedBytes);
      }
    }
    return most;
  }
};

// Whether any process runs with `text` in its command line.
bool processMentions(const std::string& text) {
  // On Linux each running process has a folder here named by its number. Other entries, such as
  // "self" or "meminfo", are skipped by the digits test, and all_of is true for an empty name,
  // hence the separate check.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream file(entry.path() / "cmdline", std::ios::binary);
    // Through the stream, not its buffer: the read of a process that ends meanwhile fails
    // (ESRCH), which only leaves the stream failed.
    std::string argument;
    // The kernel separates the arguments with NUL bytes, so this reads one argument at a time, and
    // text that spans two arguments is not found. A kernel thread has an empty command line and
    // never enters the loop.
    while (std::getline(file, argument, '\0')) {
      if (argument.find(text) != std::string::npos) return true;
    }
  }
  return false;
}

// A library in a temporary folder, a service working on it and a site to fetch from. As gtest
// constructs the fixture anew for each test, ids, rows and the download archive of one test do not
// reach the next.
class YouTubeServiceTest : public ::testing::Test {
 protected:
  YouTubeServiceTest()
      : layout(createdLayout(dir.path())),
        database(std::make_shared<IndexDatabase>(layout.databaseURL())),
        library(std::make_shared<VideoLibraryService>(layout, database)),
        service(layout, library) {}

  fs::path videos() const { return layout.videosFolder(); }

  // The order of these members matters: C++ initialises them as declared here, and each of layout,
  // database, library and service is built from ones above it. Destruction runs the other way, so
  // the folder object goes last.
  test::TempDir dir;
  LibraryLayout layout;
  std::shared_ptr<IndexDatabase> database;
  std::shared_ptr<VideoLibraryService> library;
  YouTubeService service;
  test::VideoSite site;
};

TEST_F(YouTubeServiceTest, IndexesAPageOfThreeVideosAndKeepsDownloadsOnTheNextListing) {
  site.makeClip("clip.mp4", 1);
  site.write("clip.vtt", vtt);
  // The same clip is listed three times on purpose. Ids come from the page name and the position,
  // three-1 to three-3, so the entries still count as three videos.
  site.writePage("three.html", "Three clips",
                 {{"clip.mp4", "clip.vtt"}, {"clip.mp4", "clip.vtt"}, {"clip.mp4", ""}});
  const auto source = library->addSource(site.url("three.html"));
  EXPECT_EQ(service.index(source), 3);
  const auto listed = library->videos(std::nullopt, source.id);
  ASSERT_EQ(listed.size(), 3u);
  for (const auto& video : listed) EXPECT_EQ(video.status, Video::Status::indexed);
  EXPECT_EQ(library->sources().front().title, "Three clips");
  EXPECT_EQ(library->sources().front().itemCount, 3);

  // Stands in for a real download: a one-byte file and its record are enough to turn the row to
  // downloaded. Indexing the page again must then leave the status and file name alone, and still
  // return 3, since it counts what the page lists and not what is new.
  test::writeFile(videos() / "three-2.mp4", "x");
  library->recordDownload(
      VideoSidecar{.id = "three-2", .title = "Kept", .fileName = "three-2.mp4"});
  EXPECT_EQ(service.index(source), 3);
  EXPECT_EQ(library->video("three-2")->status, Video::Status::downloaded);
  EXPECT_EQ(library->video("three-2")->fileName, "three-2.mp4");
}

TEST_F(YouTubeServiceTest, APageWithoutVideosOrAMissingPageRecordsTheErrorOnTheSource) {
  // This page loads but holds nothing except a link, whereas missing.html is never written. The
  // two cases thus cover an address yt-dlp cannot use and one the server answers with 404.
  site.write("links.html", "<html><body><a href=\"three.html\">videos</a></body></html>");
  struct Case {
    std::string page;
    std::string message;
  };
  for (const Case& c :
       {Case{"links.html", "yt-dlp does not support this address."},
        Case{"missing.html", "[generic] None: Unable to download webpage: HTTP Error 404"}}) {
    const auto source = library->addSource(site.url(c.page));
    try {
      service.index(source);
      ADD_FAILURE() << c.page;
    } catch (const UserFacingError& error) {
      EXPECT_EQ(error.title(), "Could not index source");
      // Just the beginning is compared, because the rest of the text comes from yt-dlp and may
      // differ between its releases.
      EXPECT_TRUE(error.message().starts_with(c.message)) << error.message();
      EXPECT_EQ(error.recovery(),
                "Check the link opens in a browser and that you are online, then try again.");
    }
    const auto sources = library->sources();
    // The source is looked up by id because the one from the first round is still in the list
    // during the second.
    const auto stored = std::find_if(sources.begin(), sources.end(),
                                     [&](const auto& s) { return s.id == source.id; });
    ASSERT_NE(stored, sources.end());
    EXPECT_TRUE(stored->lastError && stored->lastError->starts_with(c.message));
  }
}

TEST_F(YouTubeServiceTest, DownloadsAVideoWithSubtitlesAndThumbnailAndMakesItSearchable) {
  site.makeClip("clip.mp4", 4);
  site.makePoster("clip.mp4", "poster.jpg");
  site.write("clip.vtt", vtt);
  site.writePage("one.html", "Water", {{"clip.mp4", "clip.vtt"}}, "poster.jpg");
  const auto source = library->addSource(site.url("one.html"));
  ASSERT_EQ(service.index(source), 1);
  const Video listed = library->videos().front();
  ASSERT_EQ(listed.id, "one-1");
  library->setStatus(Video::Status::queued, listed.id);

  Events events;
  const Video video = service.download(listed, VideoQuality::p480, std::ref(events));
  EXPECT_EQ(video.status, Video::Status::downloaded);
  EXPECT_EQ(video.quality, VideoQuality::p480);
  for (const char* name : {"one-1.mp4", "one-1.en.vtt", "one-1.jpg", "one-1.json"}) {
    EXPECT_TRUE(fs::exists(videos() / name)) << name;
  }
  // The metadata file yt-dlp writes is gone after a successful download, and the library's own
  // one-1.json stays. A refused download may leave the metadata file behind.
  EXPECT_FALSE(fs::exists(videos() / "one-1.info.json"));
  const std::string sidecar = test::readFile(videos() / "one-1.json");
  // Fields without a value are to be left out of the sidecar, not written as null.
  EXPECT_EQ(sidecar.find("null"), std::string::npos);
  // The subtitle file has about 120 bytes, so a count above 10000 cannot have come from it and
  // shows that the video's own progress was reported.
  EXPECT_GT(events.mostBytes(), 10000);
  EXPECT_TRUE(events.sawStatus("Saving subtitles\u2026"));
  EXPECT_TRUE(events.sawStatus("Indexing\u2026"));
  const auto hits = library->searchTranscripts("clean jug", 5, false);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits.front().startSeconds, 25.0);

  // Repeats the download with a fresh recorder, so that the status found below cannot be left over
  // from the first run.
  Events again;
  EXPECT_EQ(service.download(video, VideoQuality::p480, std::ref(again)).status,
            Video::Status::downloaded);
  EXPECT_TRUE(again.sawStatus("Already downloaded"));

  library->deleteDownload(*library->video("one-1"), true);
  // yt-dlp skips ids listed in its archive. If the line for this video stayed after the deletion,
  // a later download of it would fetch nothing.
  EXPECT_EQ(test::readFile(layout.ytDlpArchiveURL()), "");
  EXPECT_FALSE(fs::exists(videos() / "one-1.mp4"));
}

TEST_F(YouTubeServiceTest, ConvertsSubRipAndWebPAndTakesAVideoWithoutSubtitles) {
  site.makeClip("clip.mp4", 2);
  site.makePoster("clip.mp4", "poster.webp");
  site.write("clip.srt", "1\n00:00:00,500 --> 00:00:01,500\nsubrip words here\n");
  site.writePage("two.html", "Two", {{"clip.mp4", "clip.srt"}}, "poster.webp");
  // No row exists for this video: it was neither indexed nor recorded before. The download has to
  // create the row itself, and the subtitle search below finds it.
  const Video video{.id = "two-1", .title = "Two", .webpageURL = site.url("two.html")};
  Events events;
  const auto recorded = service.download(video, VideoQuality::p360, std::ref(events));
  EXPECT_EQ(recorded.subtitleFile, "two-1.en.vtt");
  EXPECT_EQ(recorded.thumbnailFile, "two-1.jpg");
  EXPECT_EQ(library->searchTranscripts("subrip", 5, false).size(), 1u);
}

TEST_F(YouTubeServiceTest, FailedDownloadsAreMarkedAndExplained) {
  struct Case {
    Video video;
    std::string message;
  };
  // Nothing called gone.mp4 was put on the site, so the server answers 404. The ending .invalid is
  // reserved and never resolves, which gives a failed name lookup with or without a network.
  const Case cases[] = {
      {Video{.id = "gone", .title = "Gone", .webpageURL = site.url("gone.mp4")},
       "Gone: [generic] None: Unable to download webpage: HTTP Error 404"},
      {Video{.id = "far", .title = "Far", .webpageURL = "http://nowhere.invalid/far.mp4"},
       "Far: No internet connection."},
  };
  for (const auto& c : cases) {
    // Gives the video a row that starts out as downloaded, so the failed status checked at the end
    // of the round must have been set by the download.
    library->recordDownload(
        VideoSidecar{.id = c.video.id, .title = c.video.title, .fileName = "none"});
    Events events;
    try {
      service.download(c.video, VideoQuality::p480, std::ref(events));
      ADD_FAILURE() << c.video.id;
    } catch (const UserFacingError& error) {
      EXPECT_EQ(error.title(), "Download failed");
      EXPECT_TRUE(error.message().starts_with(c.message)) << error.message();
    }
    EXPECT_EQ(library->video(c.video.id)->status, Video::Status::failed);
  }
}

TEST_F(YouTubeServiceTest, RefusesAnIdThatIsNoFileNameBeforeYtDlpRuns) {
  // Ids that would climb out of the folder, name a subfolder or name the parent itself, and one
  // with a colon, which Linux accepts in a name but FAT drives do not.
  for (const std::string id : {"../../evil", "a/b", "..", "x:y"}) {
    library->recordDownload(VideoSidecar{.id = id, .title = "Evil", .fileName = "none"});
    Events events;
    EXPECT_THROW(service.download(Video{.id = id, .title = "Evil", .webpageURL = site.url("x")},
                                  VideoQuality::p480, std::ref(events)),
                 UserFacingError);
    EXPECT_EQ(library->video(id)->status, Video::Status::failed);
    // A failure inside yt-dlp could raise the same type of error, so it is the empty event list
    // that tells an early refusal from a late one. No lock is needed, as download has returned.
    EXPECT_TRUE(events.all.empty());
  }
  EXPECT_FALSE(fs::exists(dir.path() / "evil.mp4"));
}

// A queued video whose "videos" folder has become a link (a library drive from someone else)
// is refused before yt-dlp runs, in the words of the banner that names the folder, and its row
// shows the failure, as the download list does.
TEST_F(YouTubeServiceTest, ALinkedVideosFolderFailsTheQueuedVideoBeforeYtDlpRuns) {
  library->recordDownload(VideoSidecar{.id = "clip", .title = "Clip", .fileName = "none"});
  library->setStatus(Video::Status::queued, "clip");
  const auto victim = dir.path() / "victim";
  test::writeFile(victim / "keep.txt", "the user's own");
  fs::remove_all(videos());
  // A relative target is resolved from the folder that holds the link, so this leads to the victim
  // folder beside it.
  fs::create_symlink("victim", videos());
  // Taken before the attempt and compared afterwards, which would reveal a file added, changed or
  // removed through the link.
  const auto before = test::treeDigest(victim);
  Events events;
  try {
    service.download(Video{.id = "clip", .title = "Clip", .webpageURL = site.url("clip.mp4")},
                     VideoQuality::p480, std::ref(events));
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), linkedFolderError(LibraryLayout::Category::videos).what());
  }
  EXPECT_EQ(library->video("clip")->status, Video::Status::failed);
  EXPECT_TRUE(events.all.empty());
  EXPECT_EQ(test::treeDigest(victim), before);
}

TEST_F(YouTubeServiceTest, CancellingLeavesTheVideoQueuedAndNoProcessBehindAndTheNextRunResumes) {
  site.makeClip("big.mp4", 8, "640x480");
  site.writePage("slow.html", "Slow", {{"slow/big.mp4", ""}});
  const Video video{.id = "slow-1", .title = "Slow", .webpageURL = site.url("slow.html")};
  library->recordDownload(VideoSidecar{.id = video.id, .title = "Slow", .fileName = "none"});

  std::stop_source stop;
  Events events;
  std::atomic<bool> cancelled = false;
  // download blocks until it ends, so it runs on its own thread while this one asks it to stop.
  // Cancelled has to be caught inside, because an exception that leaves a thread's function ends
  // the whole program.
  std::thread download([&] {
    try {
      service.download(video, VideoQuality::p480, std::ref(events), stop.get_token());
    } catch (const Cancelled&) {
      cancelled = true;
    }
  });
  // Stopping before the first bytes would leave no partial file to check or resume, hence the wait
  // for progress, limited to a minute.
  ASSERT_TRUE(test::waitUntil([&] { return events.mostBytes() > 0; }, std::chrono::seconds(60)));
  stop.request_stop();
  download.join();
  EXPECT_TRUE(cancelled);
  // A cancelled video goes back to queued rather than failed, so it is still waiting for its turn.
  EXPECT_EQ(library->video(video.id)->status, Video::Status::queued);
  // The videos folder is among the arguments given to yt-dlp, so a process left running would show
  // that path in its command line.
  EXPECT_FALSE(processMentions(videos().string()));
  EXPECT_TRUE(fs::exists(videos() / "slow-1.mp4.part"));

  Events resumed;
  EXPECT_EQ(service.download(video, VideoQuality::p480, std::ref(resumed)).status,
            Video::Status::downloaded);
}

// The bytes of the files in `folder` whose names begin with `prefix`.
std::int64_t bytesOf(const fs::path& folder, const std::string& prefix) {
  std::int64_t total = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(prefix)) {
      total += static_cast<std::int64_t>(entry.file_size());
    }
  }
  return total;
}

// A video larger than the drive can keep (this process's file size limit stands in for
// FAT32's 4 GiB) is refused in the drive's words, however yt-dlp meets the limit: by the
// server's length or the site's size before writing, or by a write that fails, its own or
// ffmpeg's merge. Nothing unfinished of it stays, an earlier try's partial included, and its
// row shows the failure.
TEST_F(YouTubeServiceTest, AVideoLargerThanTheDriveKeepsIsRefusedAndLeavesNoPartial) {
  // Noise keeps the frames from compressing, so the files outgrow the library's own index.
  const std::string noisy =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine "
      "-t 3 -vf noise=alls=40:allf=t -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 "
      "-c:a aac -b:a 256k ";
  // Both manifests name the same segments, with stream 0 the video and stream 1 the audio. The
  // copy exists to give the merge case an id and file names of its own.
  test::runOrThrow("cd '" + site.root().string() + "' && " + noisy + "plain.mp4 && " + noisy +
                   "-f dash -seg_duration 1 -adaptation_sets 'id=0,streams=v id=1,streams=a' "
                   "clip.mpd && cp clip.mpd merge.mpd");
  const auto plain = static_cast<std::int64_t>(fs::file_size(site.root() / "plain.mp4"));
  const auto videoStream =
      bytesOf(site.root(), "init-stream0") + bytesOf(site.root(), "chunk-stream0");
  const auto audioStream =
      bytesOf(site.root(), "init-stream1") + bytesOf(site.root(), "chunk-stream1");
  // The merge case needs a limit that both streams fit under and their sum does not. With 900 of
  // video and 100 of audio the limit is 950: each stream can be written, but the merged file of
  // about 1000 cannot. Larger audio than video could break this.
  ASSERT_GT(videoStream, audioStream);
  // A site that gives the size up front (5 GB, say) is believed before anything is fetched,
  // though the file it points to here is small.
  site.makeClip("small.mp4", 1);
  site.write("sized.html",
             "<html><head><title>Sized</title><script type=\"application/ld+json\">"
             "{\"@context\": \"https://schema.org\", \"@type\": \"VideoObject\", "
             "\"name\": \"Sized\", \"contentUrl\": \"" +
                 site.url("small.mp4") +
                 "\", \"contentSize\": \"5000000000\"}</script></head><body></body></html>\n");

  struct Case {
    const char* how;
    std::string id;
    std::string page;
    std::int64_t largest;
    bool beforeFetching;
  };
  // The limits are fractions of sizes just measured, because the encoder's output differs between
  // builds. Half of the video stream stops that stream's own write, while the whole of it plus
  // half the audio lets the streams through and stops ffmpeg.
  const Case cases[] = {
      {"the server's length", "plain", "plain.mp4", plain / 2, true},
      {"the site's size", "sized", "sized.html", plain / 2, true},
      {"a stream's write", "clip", "clip.mpd", videoStream / 2, false},
      {"the merge's write", "merge", "merge.mpd", videoStream + audioStream / 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    library->recordDownload(VideoSidecar{.id = c.id, .title = c.id, .fileName = "none"});
    library->setStatus(Video::Status::queued, c.id);
    test::writeFile(videos() / (c.id + ".mp4.part"), "what an earlier try left");
    // Child processes inherit the limit, which is how yt-dlp and ffmpeg come to meet it. The
    // object lives for one round, as each case sets a limit of its own.
    const test::FileSizeLimit limit(c.largest);
    Events events;
    try {
      service.download(Video{.id = c.id, .title = c.id, .webpageURL = site.url(c.page)},
                       VideoQuality::p480, std::ref(events));
      ADD_FAILURE() << "no error";
    } catch (const DriveRefusal& refusal) {
      test::expectToldTooLarge(refusal, c.largest);
    } catch (const std::exception& other) {
      ADD_FAILURE() << other.what();
    }
    // Comparing the two truth values checks both directions: no bytes may be reported when the
    // size was known beforehand, and some must be when a write failed.
    EXPECT_EQ(events.mostBytes() == 0, c.beforeFetching) << events.mostBytes();
    EXPECT_EQ(library->video(c.id)->status, Video::Status::failed);
    // Only the metadata yt-dlp writes before the video stays, for a try on another drive.
    for (const auto& entry : fs::directory_iterator(videos())) {
      const auto name = entry.path().filename().string();
      // The dot belongs to the test: without it, files of another video whose id merely begins the
      // same way would be judged too.
      if (!name.starts_with(c.id + ".")) continue;
      EXPECT_EQ(name, c.id + ".info.json");
    }
  }
}

// The streams of a video file as "codec,height" lines (ffprobe).
std::string streams(const fs::path& file) {
  const std::string command =
      "ffprobe -v error -show_entries stream=codec_name,height -of csv=p=0 '" + file.string() + "'";
  // The pointer closes the pipe on return. If popen fails it is null, the deleter is not called,
  // the loop does not run and the result is empty. Lines longer than the buffer arrive in pieces
  // and are joined.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  return out;
}

TEST_F(YouTubeServiceTest, ADashLinkGivesH264AndAacWithinTheQualitysHeight) {
  // The manifest offers H.264 at 720 and at 360 lines with one AAC track, so the chosen quality
  // decides between them. The copy under a second name gives the second case its own id.
  test::runOrThrow(
      "cd '" + site.root().string() +
      "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1280x720:rate=10 -f lavfi -i sine "
      "-t 2 -filter_complex '[0:v]split=2[a][b];[b]scale=640:360[s]' -map '[a]' -map '[s]' -map "
      "1:a -c:v libx264 -pix_fmt yuv420p -c:a aac -f dash -adaptation_sets 'id=0,streams=v "
      "id=1,streams=a' clip.mpd && cp clip.mpd tall.mpd");
  struct Case {
    const char* id;
    VideoQuality quality;
    const char* streams;
  };
  // At p480 the 720 line stream is too tall, which leaves 360; at p720 the taller one fits and is
  // preferred. The audio line has no height and holds the codec alone.
  for (const Case& c : {Case{"clip", VideoQuality::p480, "h264,360\naac\n"},
                        Case{"tall", VideoQuality::p720, "h264,720\naac\n"}}) {
    Events events;
    const auto video = service.download(
        Video{.id = c.id, .title = c.id, .webpageURL = site.url(std::string(c.id) + ".mpd")},
        c.quality, std::ref(events));
    ASSERT_EQ(video.fileName, std::string(c.id) + ".mp4");
    EXPECT_EQ(streams(videos() / *video.fileName), c.streams) << c.id;
    EXPECT_EQ(video.quality, c.quality);
  }
}

// A scripted double of yt-dlp: the one case the real program will not produce on demand, an
// exit status that is not 0 after the video file was written.
TEST_F(YouTubeServiceTest, AFailingExitThatLeftTheVideoFileIsStillRecorded) {
  site.makeClip("clip.mp4", 1);
  test::TempDir bin;
  // The script drops arguments until --paths is first, which makes $2 the videos folder. It then
  // puts the clip there under the name expected for the id dbl and exits with 1.
  test::writeFile(bin / "yt-dlp",
                  "#!/bin/sh\n"
                  "while [ \"$1\" != \"--paths\" ]; do shift; done\n"
                  "cp '" +
                      (site.root() / "clip.mp4").string() +
                      "' \"$2/dbl.mp4\"\n"
                      "echo 'ERROR: postprocessing failed' >&2\nexit 1\n");
  // The script must be executable to be started. The variable, set just for the download, leads
  // the service to this folder instead of the real program.
  fs::permissions(bin / "yt-dlp", fs::perms::owner_all);
  ::setenv("LARKSPURHOLD_BIN_DIR", bin.path().c_str(), 1);
  Events events;
  const auto video =
      service.download(Video{.id = "dbl", .title = "Double"}, VideoQuality::p480, std::ref(events));
  ::unsetenv("LARKSPURHOLD_BIN_DIR");
  EXPECT_EQ(video.status, Video::Status::downloaded);
  EXPECT_EQ(video.fileName, "dbl.mp4");
}

TEST(YouTubeServiceClassify, TurnsErrorOutputIntoMessages) {
  const std::string siteLines = test::readFile(test::fixturesDir() / "videos" / "error-lines.txt");
  std::vector<std::string> lines;
  // Cuts the text at each newline. A last line without one would be dropped, and the count
  // asserted below would then stop the test before lines is indexed.
  for (std::size_t start = 0, end; (end = siteLines.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(siteLines.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 3u);
  struct Case {
    std::string output;
    std::string message;
  };
  // The last ERROR line decides, even with a warning before it, and is returned without its prefix
  // when no known phrase fits. A failed lookup therefore reads as "No internet connection." only
  // where no ERROR line exists. Without such lines the last line that is not blank is used, and
  // empty output gets a fixed sentence.
  const Case cases[] = {
      {lines[0],
       "YouTube is asking for sign-in (bot check). Try again later or from a different network."},
      {lines[1], "This video is private."},
      {lines[2], "This video is unavailable."},
      {"ERROR: Unsupported URL: http://x/\n", "yt-dlp does not support this address."},
      {"ERROR: first\nWARNING: x\nERROR: [generic] Private video, please sign in\n",
       "This video is private."},
      {"ERROR: [generic] None: <urlopen error [Errno -3] Temporary failure in name resolution>",
       "[generic] None: <urlopen error [Errno -3] Temporary failure in name resolution>"},
      {"<urlopen error [Errno -3] Temporary failure in name resolution>",
       "No internet connection."},
      {"gaierror(-2, 'Name or service not known')", "No internet connection."},
      {"WARNING: one\n\nWARNING: two\n\n", "WARNING: two"},
      {"", "yt-dlp exited with an error."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(YouTubeService::classifyError(c.output), c.message) << c.output;
  }
}

}  // namespace
}  // namespace lh
