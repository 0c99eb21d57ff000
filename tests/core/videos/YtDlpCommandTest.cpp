/*
 * Checks the pure functions that turn a link, a quality and a folder into yt-dlp's arguments, and
 * those that sort links and file names into kinds; no process is started and no file is touched. A
 * typed link is first normalised, then classified, and finally placed at the end of an argument
 * list. Several checks address arguments by position, so adding or moving an option in the lists
 * means adjusting the numbers here.
 */
#include "core/videos/YtDlpCommand.h"

#include <gtest/gtest.h>

#include "core/storage/DriveCapabilities.h"

namespace lh {
namespace {

using YtDlpCommand::SourceKind;

TEST(YtDlpCommand, NormalisesLinksAsTyped) {
  struct Case {
    const char* typed;
    const char* expected;
  };
  // Blanks are trimmed, a missing scheme becomes https, and a bare channel address on a YouTube
  // host gains /videos, before any fragment and without doubling a final slash. A channel link
  // that already names a tab, or has a question mark even with nothing after it, stays as typed,
  // as do other hosts and text that is no link.
  const Case cases[] = {
      {"", ""},
      {"  \n ", ""},
      {"  www.youtube.com/@handle \n", "https://www.youtube.com/@handle/videos"},
      {"https://youtube.com/channel/UC123/", "https://youtube.com/channel/UC123/videos"},
      {"https://m.youtube.com/c/Name", "https://m.youtube.com/c/Name/videos"},
      {"https://www.youtube.com/user/old#top", "https://www.youtube.com/user/old/videos#top"},
      {"https://www.youtube.com/@handle/shorts", "https://www.youtube.com/@handle/shorts"},
      {"https://www.youtube.com/@handle/community", "https://www.youtube.com/@handle/community"},
      {"https://www.youtube.com/@handle?", "https://www.youtube.com/@handle?"},
      {"https://www.youtube.com/@handle?x=1", "https://www.youtube.com/@handle?x=1"},
      {"https://example.org/@handle", "https://example.org/@handle"},
      {"https://www.youtube.com/watch?v=abc", "https://www.youtube.com/watch?v=abc"},
      {"junk://", "junk://"},
      {"not a link ://", "not a link ://"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(YtDlpCommand::normalizedURL(c.typed), c.expected) << c.typed;
  }
}

TEST(YtDlpCommand, ClassifiesLinks) {
  struct Case {
    const char* link;
    SourceKind kind;
  };
  // The path counts for more than the list parameter: /watch and youtu.be links are single videos
  // even with a list, while an /embed link with one is a playlist. Channel paths are recognised on
  // other hosts too, and whatever fits nothing is a video.
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=a&list=PL1", SourceKind::video},
      {"https://www.youtube.com/playlist?list=PL1", SourceKind::playlist},
      {"https://www.youtube.com/embed/x?list=PL1", SourceKind::playlist},
      {"https://youtu.be/abc?list=PL1", SourceKind::video},
      {"https://youtu.be/playlist", SourceKind::video},
      {"https://example.org/@someone/videos", SourceKind::channel},
      {"https://www.youtube.com/c/Name", SourceKind::channel},
      {"https://www.youtube.com/watch?v=a", SourceKind::video},
      {"not a link", SourceKind::video},
      {"file:///tmp/x", SourceKind::video},
  };
  for (const auto& c : cases) EXPECT_EQ(YtDlpCommand::kind(c.link), c.kind) << c.link;
  // Stored names are matched exactly, capitals included, and an unknown one gives no value instead
  // of a default.
  EXPECT_EQ(YtDlpCommand::parseSourceKind("Channel"), std::nullopt);
  EXPECT_EQ(YtDlpCommand::parseSourceKind("channel"), SourceKind::channel);
}

TEST(YtDlpCommand, EveryArgumentListIgnoresConfigurationAndEndsWithTheLinkAfterDashes) {
  // The link looks like an option that would run a command. After the bare "--" yt-dlp reads it as
  // an address, so that marker must stay directly before the link.
  const std::string link = "--exec=touch /tmp/x";
  const std::vector<std::vector<std::string>> lists = {
      YtDlpCommand::listingArguments(link), YtDlpCommand::infoArguments(link),
      YtDlpCommand::downloadArguments(link, VideoQuality::p480, "/lib/videos",
                                      "/lib/videos/.yt-dlp-archive.txt", std::nullopt)};
  for (const auto& arguments : lists) {
    ASSERT_GE(arguments.size(), 3u);
    EXPECT_EQ(arguments.front(), "--ignore-config");
    EXPECT_EQ(arguments[arguments.size() - 2], "--");
    EXPECT_EQ(arguments.back(), link);
  }
}

TEST(YtDlpCommand, ListingAddsLimitAndNoPlaylistForSingleVideos) {
  const auto channel = YtDlpCommand::listingArguments("https://www.youtube.com/@a/videos", 50);
  EXPECT_EQ(channel, (std::vector<std::string>{
                         "--ignore-config", "--flat-playlist", "--dump-single-json",
                         "--no-warnings", "--ignore-errors", "--skip-download", "--no-colors",
                         "--no-cache-dir", "--extractor-args", "youtubetab:approximate_date",
                         "--playlist-end", "50", "--", "https://www.youtube.com/@a/videos"}));
  const auto video = YtDlpCommand::listingArguments("https://youtu.be/x");
  // The last two places belong to "--" and the link, so the third from the end is the last option.
  EXPECT_EQ(video[video.size() - 3], "--no-playlist");
}

TEST(YtDlpCommand, DownloadArgumentsCarryQualityFoldersAndTheFfmpegFolderWhenFound) {
  const auto without = YtDlpCommand::downloadArguments(
      "https://youtu.be/x", VideoQuality::p720, "/lib/videos", "/lib/videos/.a", std::nullopt);
  // Asserted before the fixed positions are read, since indexing past the end of a vector is
  // undefined.
  ASSERT_EQ(without.size(), 41u);
  EXPECT_EQ(without[6], YtDlpCommand::formatSelector(VideoQuality::p720));
  EXPECT_EQ(without[12], "en.*,en");
  EXPECT_EQ(without[23], "/lib/videos/.a");
  EXPECT_EQ(without[34],
            "download:VARARERAZA %(progress.downloaded_bytes)s %(progress.total_bytes)s "
            "%(progress.total_bytes_estimate)s %(progress.speed)s %(progress.eta)s");
  EXPECT_EQ(without[36], "/lib/videos");
  EXPECT_EQ(without[38], "%(id)s.%(ext)s");
  const auto with = YtDlpCommand::downloadArguments("https://youtu.be/x", VideoQuality::p720,
                                                    "/lib/videos", "/lib/videos/.a", "/usr/bin");
  ASSERT_EQ(with.size(), 43u);
  // Of the 41 arguments the last two are "--" and the link, so the ffmpeg pair goes in at 39 and
  // 40 and the total becomes 43.
  EXPECT_EQ(with[39], "--ffmpeg-location");
  EXPECT_EQ(with[40], "/usr/bin");
  // A drive with a largest file (FAT32) has yt-dlp refuse a larger video by the site's size for
  // the chosen formats, and by the server's length for each file, before writing it.
  const auto limited =
      YtDlpCommand::downloadArguments("https://youtu.be/x", VideoQuality::p720, "/lib/videos",
                                      "/lib/videos/.a", "/usr/bin", fat32LargestFile);
  ASSERT_EQ(limited.size(), 47u);
  // The four limiting arguments start at 41, where "--" stood before, and end ahead of the closing
  // two. 4294967295 is 2^32 - 1, one byte short of 4 GiB. The question mark in the filter lets a
  // video through when its size is unknown.
  EXPECT_EQ(std::vector(limited.begin() + 41, limited.end() - 2),
            (std::vector<std::string>{"--match-filters",
                                      "filesize<=?4294967295 & filesize_approx<=?4294967295",
                                      "--max-filesize", "4294967295"}));
}

// What a refused download discards: the video's partials, fragments and their state, streams
// waiting for the merge and the merge's output; never a finished file, nor another video's.
TEST(YtDlpCommand, UnfinishedFilesAreTheVideosPartialsStreamsAndMergeOutput) {
  struct Case {
    const char* id;
    const char* name;
    bool unfinished;
  };
  // A name must begin with the id and a dot, so clip2.mp4.part does not belong to clip, while an
  // id that itself contains a dot still works. A stream needs text after the f and a media ending:
  // clip.f140.m4a counts, clip.f.mp4 and clip.f0.txt do not. An empty id owns nothing.
  const Case cases[] = {
      {"clip", "clip.mp4.part", true},
      {"clip", "clip.f137.mp4.part", true},
      {"clip", "clip.f0.mp4.ytdl", true},
      {"clip", "clip.f0.mp4.part-Frag3", true},
      {"clip", "clip.f0.mp4.part-Frag3.part", true},
      {"clip", "clip.f0.mp4", true},
      {"clip", "clip.f140.m4a", true},
      {"clip", "clip.fhls-720p.mp4", true},
      {"clip", "clip.temp.mp4", true},
      {"clip", "clip.mp4", false},
      {"clip", "clip.en.vtt", false},
      {"clip", "clip.jpg", false},
      {"clip", "clip.info.json", false},
      {"clip", "clip.json", false},
      {"clip", "clip.f0.txt", false},
      {"clip", "clip.f.mp4", false},
      {"clip", "clip2.mp4.part", false},
      {"clip", "clip-2.f0.mp4", false},
      {"clip", "other.mp4.part", false},
      {"clip", ".clip.mp4.part", false},
      {"", ".mp4.part", false},
      {"a.b", "a.b.mp4.part", true},
      {"a.b", "a.mp4.part", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(YtDlpCommand::isUnfinishedFileOf(c.id, c.name), c.unfinished)
        << c.id << " " << c.name;
  }
}

TEST(YtDlpCommand, FormatSelectorPrefersH264WithinTheHeight) {
  // yt-dlp tries the alternatives between slashes from left to right: H.264 with m4a, then mp4
  // with m4a, any pair within the height, and one combined file within it. The final b has no
  // height limit, so a video offered only in larger sizes is still fetched.
  EXPECT_EQ(YtDlpCommand::formatSelector(VideoQuality::p480),
            "bv*[height<=480][vcodec^=avc1]+ba[ext=m4a]/bv*[height<=480][ext=mp4]+ba[ext=m4a]/"
            "bv*[height<=480]+ba/b[height<=480]/b");
}

TEST(YtDlpCommand, OnlyWebLinksWithAHostAreSources) {
  EXPECT_TRUE(YtDlpCommand::isWebLink("https://www.youtube.com/@a"));
  EXPECT_TRUE(YtDlpCommand::isWebLink("http://127.0.0.1:8000/page.html"));
  for (const char* text : {"", "https://", "file:///etc/passwd", "ftp://host/x", "not a link"}) {
    EXPECT_FALSE(YtDlpCommand::isWebLink(text)) << text;
  }
}

}  // namespace
}  // namespace lh
