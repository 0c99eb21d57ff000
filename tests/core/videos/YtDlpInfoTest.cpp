/*
 * Checks how yt-dlp's JSON is decoded, how the values the app needs are derived from it, and how a
 * download's size is estimated from the decoded formats. Fixture files supply realistic listings,
 * and short literals isolate one rule at a time. Most fields are optional, so much of this
 * concerns what is used in place of a missing one, and when the answer is no value at all.
 */
#include "core/videos/YtDlpInfo.h"

#include <gtest/gtest.h>

#include "core/storage/UserFacingError.h"
#include "core/videos/SizeEstimator.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

YtDlpInfo fixture(const std::string& name) {
  return YtDlpInfo::decode(test::readFile(test::fixturesDir() / "videos" / name));
}

// A video without an id appears as "?", so it makes the comparison fail visibly instead of
// dropping out of the list.
std::vector<std::string> ids(const std::vector<YtDlpInfo>& videos) {
  std::vector<std::string> result;
  for (const auto& video : videos) result.push_back(video.id.value_or("?"));
  return result;
}

TEST(YtDlpInfo, FlattensListingsToTheirVideos) {
  const auto generic = fixture("generic-listing-three.json");
  EXPECT_EQ(generic.title, "Three clips");
  EXPECT_EQ(ids(generic.videos()), (std::vector<std::string>{"three-1", "three-2", "three-3"}));

  // Here the entries are tabs that have entries of their own, and the videos of the tabs come out
  // as one flat list.
  const auto channel = fixture("channel-tabs.json");
  EXPECT_EQ(channel.channelName(), "Field Skills");
  EXPECT_EQ(ids(channel.videos()),
            (std::vector<std::string>{"aaaaaaaaaa1", "aaaaaaaaaa2", "aaaaaaaaaa3"}));

  // An object counts as a video itself only if it has an id and no entries. With an empty entries
  // list it is an empty playlist, even though it has an id.
  EXPECT_TRUE(YtDlpInfo::decode("{}").videos().empty());
  EXPECT_EQ(YtDlpInfo::decode("{}"), YtDlpInfo{});
  EXPECT_TRUE(YtDlpInfo::decode(R"({"id": "x", "entries": []})").videos().empty());
  EXPECT_EQ(ids(YtDlpInfo::decode(R"({"id": "single"})").videos()),
            std::vector<std::string>{"single"});
}

TEST(YtDlpInfo, RefusesMistypedDocumentsWithTheMetadataTexts) {
  // Wrong types are refused rather than converted, also inside nested lists: a number given as
  // text, a fractional height, and an array where an object belongs.
  for (const char* json : {R"({"duration": "12"})", R"({"entries": [{"height": 1.5}]})", "not json",
                           R"([1, 2])", R"({"formats": [{"tbr": "x"}]})"}) {
    try {
      YtDlpInfo::decode(json);
      ADD_FAILURE() << json;
    } catch (const UserFacingError& error) {
      EXPECT_EQ(error.title(), "Could not read video metadata");
      EXPECT_TRUE(error.message().starts_with("yt-dlp returned JSON the app could not parse ("))
          << error.message();
      EXPECT_EQ(error.recovery(),
                "Update yt-dlp by running scripts/fetch_binaries, then index the source again.");
    }
  }
}

TEST(YtDlpInfo, DerivesThumbnailChannelAndPage) {
  // A direct thumbnail field wins over the list. Otherwise the widest entry is taken, the first
  // one on a tie, and an entry without a width ranks below those with one. If the widest has no
  // address the result is empty; the next widest is not tried.
  const auto thumbnail = [](const char* json) { return YtDlpInfo::decode(json).thumbnailURL(); };
  EXPECT_EQ(
      thumbnail(
          R"({"thumbnails": [{"url": "a", "width": 320}, {"url": "b"}, {"url": "c", "width": 320}]})"),
      "a");
  EXPECT_EQ(
      thumbnail(R"({"thumbnails": [{"url": "a", "width": 120}, {"url": "b", "width": 480}]})"),
      "b");
  EXPECT_EQ(thumbnail(R"({"thumbnail": "t", "thumbnails": [{"url": "b", "width": 480}]})"), "t");
  EXPECT_EQ(thumbnail(R"({"thumbnails": [{"width": 480}, {"url": "b", "width": 100}]})"),
            std::nullopt);
  EXPECT_EQ(fixture("channel-tabs.json").entries->at(0).entries->at(0).thumbnailURL(),
            "https://i.ytimg.com/vi/aaaaaaaaaa1/hqdefault_wide.jpg");

  EXPECT_EQ(YtDlpInfo::decode(R"({"uploader": "u"})").channelName(), "u");
  // The address in the data is preferred, and a YouTube watch link is built from the id only when
  // there is none.
  EXPECT_EQ(YtDlpInfo::decode(R"({"id": "x", "url": "u"})").pageURL(), "u");
  EXPECT_EQ(YtDlpInfo::decode(R"({"id": "x"})").pageURL(), "https://www.youtube.com/watch?v=x");
  EXPECT_EQ(YtDlpInfo::decode(R"({})").pageURL(), std::nullopt);
}

TEST(YtDlpInfo, ReadsFormatsAndCaptions) {
  const auto info = fixture("video-formats.json");
  ASSERT_TRUE(info.formats);
  EXPECT_EQ(info.formats->size(), 10u);
  EXPECT_EQ(info.formats->at(1).protocol_, "https");
  ASSERT_TRUE(info.automatic_captions);
  EXPECT_EQ(info.automatic_captions->at("en").at(1).ext, "vtt");
  EXPECT_EQ(info.requested_subtitles->at("en").filepath, "/lib/videos/bbbbbbbbbb1.en.vtt");
}

TEST(SizeEstimator, EstimatesFromFormatsOrFallsBackToTheDuration) {
  const auto formats = fixture("video-formats.json").formats;
  using F = YtDlpInfo::Format;
  // Without a size or a bit rate this format gives nothing to calculate with, so the estimate
  // falls back to the duration although the audio's size is known.
  const F avcNoSize{.vcodec = "avc1", .acodec = "none", .height = 480};
  const F m4a{.ext = "m4a", .vcodec = "none", .acodec = "mp4a", .filesize = 100};
  const F combinedSmall{.vcodec = "avc1", .acodec = "mp4a", .height = 240, .filesize = 7};
  const F combinedTall{.vcodec = "avc1", .acodec = "mp4a", .height = 360, .filesize = 9};
  const F tooTall{.vcodec = "avc1", .acodec = "none", .height = 1080, .filesize = 5};
  const F videoOnly{.vcodec = "vp9", .acodec = "none", .height = 360, .filesize = 50};
  struct Case {
    const char* name;
    std::optional<double> duration;
    VideoQuality quality;
    std::optional<std::vector<F>> formats;
    std::optional<std::int64_t> bytes;
  };
  // The fallback multiplies the duration by a rate per quality: 69,600,000 bytes over 600 seconds
  // is 116,000 a second at 480p, and 785,000 over 10 is 78,500 at 360p. A bit rate is converted
  // the same way: 1100 kbit/s is 137,500 bytes a second, or 82,500,000 in 600. Durations that are
  // missing, not positive or too large for the result give no estimate.
  const Case cases[] = {
      // 480p: avc1 135 (35,000,000) wins over vp9 244 at the same height; m4a 140 is the audio.
      {"site formats at 480p", 600, VideoQuality::p480, formats, 35'000'000 + 9'700'000},
      // 360p: the combined avc1 18 has the higher bit rate and carries its own audio.
      {"site formats at 360p", 600, VideoQuality::p360, formats, 26'000'000},
      // 136 has no size: 1100 kbit/s for 600 s.
      {"site formats at 720p", 600, VideoQuality::p720, formats, 82'500'000 + 9'700'000},
      {"combined streams only", 600, VideoQuality::p480, std::vector{combinedSmall, combinedTall},
       9},
      {"video without sizes falls back", 600, VideoQuality::p480, std::vector{avcNoSize, m4a},
       69'600'000},
      {"video size without audio", 600, VideoQuality::p480, std::vector{videoOnly}, 50},
      {"every format too tall", 600, VideoQuality::p480, std::vector{tooTall}, 69'600'000},
      {"no formats: ten minutes at 480p", 600, VideoQuality::p480, std::nullopt, 69'600'000},
      {"empty formats at 360p", 10, VideoQuality::p360, std::vector<F>{}, 785'000},
      {"zero duration", 0, VideoQuality::p480, std::nullopt, std::nullopt},
      {"negative duration", -5, VideoQuality::p480, std::nullopt, std::nullopt},
      {"no duration", std::nullopt, VideoQuality::p720, std::nullopt, std::nullopt},
      {"endless duration", 1e300, VideoQuality::p720, std::nullopt, std::nullopt},
      {"infinite duration", std::numeric_limits<double>::infinity(), VideoQuality::p720,
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SizeEstimator::estimate(c.duration, c.quality, c.formats), c.bytes) << c.name;
  }
  // A rate this large yields more bytes than a 64-bit integer can hold, so no value is returned,
  // and a null format is accepted and gives none either.
  const F bitrate{.tbr = 1e300};
  EXPECT_EQ(SizeEstimator::formatBytes(&bitrate, 100.0), std::nullopt);
  EXPECT_EQ(SizeEstimator::formatBytes(nullptr, 100.0), std::nullopt);
}

}  // namespace
}  // namespace lh
