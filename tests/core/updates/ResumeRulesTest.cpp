// The pure rules between the downloader's network steps: reading a Content-Range, judging an
// answer, deciding whether a partial can be continued, and the state file beside it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "core/updates/Artefact.h"
#include "core/updates/ResumableDownloadState.h"
#include "core/updates/ResumableDownloader.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

using namespace std::chrono_literals;

// Only the start position is returned; the end and the total are not. The unit may be in any
// letter case with spaces or tabs around it, and a plus sign is accepted. A minus sign, a missing
// dash, a space inside the number or a value too large for 64 bits gives no result.
TEST(ParseContentRange, ReadsTheFirstBytePositionOnly) {
  const struct {
    const char* value;
    std::optional<std::int64_t> start;
  } cases[] = {
      {"bytes 100-199/200", 100},
      {"  BYTES 100-199/200\t", 100},
      {"bytes\t 0-0/1", 0},
      {"bytes +7-9/10", 7},
      {"bytes */200", std::nullopt},
      {"items 100-199/200", std::nullopt},
      {"bytes 100", std::nullopt},
      {"bytes -5-9/10", std::nullopt},
      {"bytes 99999999999999999999-1/2", std::nullopt},
      {"bytes 1 0-9/10", std::nullopt},
      {"\nbytes 1-9/10", std::nullopt},  // line breaks are not trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(parseContentRange(c.value), c.start) << c.value;
}

// The status is judged together with what is already on disk. A 206 is appended only if its range
// starts exactly at the offset: from 1000, "bytes 1000-1999/5000" continues, while "bytes
// 0-4999/5000" starts over, since appending it would repeat the beginning. With offset 0 a missing
// range does no harm and simply means a restart.
TEST(ResumeDecision, ClassifiesEachAnswer) {
  using D = ResumeDecision;
  const std::optional<std::string> none;
  const struct {
    long status;
    // Bytes already held, next to the full size expected. A 416 means complete only if the two are
    // equal, as with 100 of 100; with 50 of 100, or a size of 0, the download starts over.
    std::int64_t offset;
    std::int64_t size;
    // The Content-Range header, then the tag kept from the earlier answer and the tag of this one.
    // Two different tags mean that the file has changed, so its bytes must not be joined to the
    // old ones. The comparison minds letter case, and a missing tag does not prevent appending.
    std::optional<std::string> range, stored, response;
    ResumeDecision expected;
  } cases[] = {
      {200, 1000, 5000, none, none, none, D::restart()},
      {206, 1000, 5000, "bytes 1000-1999/5000", none, none, D::append(1000)},
      {206, 1000, 5000, "bytes 0-4999/5000", none, none, D::restart()},
      {206, 1000, 5000, "bytes 1000-1999/5000", "\"a\"", "\"b\"", D::restart()},
      {206, 1000, 5000, "bytes 1000-1999/5000", "\"a\"", "\"a\"", D::append(1000)},
      {206, 1000, 5000, "bytes 1000-1999/5000", "\"a\"", none, D::append(1000)},
      {206, 1000, 5000, "bytes 1000-1999/5000", "\"a\"", "\"A\"", D::restart()},
      {206, 0, 5000, none, none, none, D::restart()},
      {206, 10, 5000, none, none, none,
       D::fail("Server returned a partial response without a Content-Range header.")},
      {206, 10, 5000, "bytes */5000", none, none,
       D::fail("Server returned a partial response without a Content-Range header.")},
      {416, 100, 100, none, none, none, D::alreadyComplete()},
      {416, 100, 0, none, none, none, D::restart()},
      {416, 50, 100, none, none, none, D::restart()},
      {401, 0, 1, none, none, none, D::fail("The update server refused the download (HTTP 401).")},
      {403, 0, 1, none, none, none, D::fail("The update server refused the download (HTTP 403).")},
      {404, 0, 1, none, none, none,
       D::fail("The file is not on the update server (404). The manifest and the published "
               "files may be out of sync.")},
      {500, 0, 1, none, none, none, D::fail("Unexpected server response (HTTP 500).")},
      {302, 0, 1, none, none, none, D::fail("Unexpected server response (HTTP 302).")},
      {204, 0, 1, none, none, none, D::fail("Unexpected server response (HTTP 204).")},
  };
  for (const auto& c : cases) {
    const auto decision = D::classify(c.status, c.offset, c.size, c.range, c.stored, c.response);
    EXPECT_EQ(decision, c.expected)
        << c.status << " from " << c.offset << " " << c.range.value_or("-");
  }
}

// The default checksum is lower case while the stored state in the next test uses upper case, so a
// resume there also shows that letter case is ignored.
Artefact artefactOfSize(std::int64_t size, std::string sha = std::string(64, 'a')) {
  return Artefact{.id = "zim-test",
                  .kind = ArtefactKind::zim,
                  .path = "zim/test.zim",
                  .sizeBytes = size,
                  .sha256 = std::move(sha)};
}

// A partial is continued only if address, size and checksum all match the artefact and the file
// holds between 1 byte and the full size. Anything else yields a fresh state that starts at 0.
TEST(ResumableDownloadState, ResolveContinuesOnlyAMatchingNonEmptyPartial) {
  const std::string url = "http://127.0.0.1:1/zim/test.zim";
  // An hour before now, so that a state which was kept and one made afresh carry different times.
  const auto made = std::chrono::system_clock::now() - 1h;
  const auto now = std::chrono::system_clock::now();
  const ResumableDownloadState stored{.sourceURL = url,
                                      .expectedSize = 1000,
                                      .expectedSHA256 = std::string(64, 'A'),
                                      .bytesReceived = 500,
                                      .etag = "\"e\"",
                                      .lastModified = "Mon",
                                      .updatedAt = made};
  // This copy and the two after it each differ from the stored state in one field, so that field
  // alone must cause the fresh start.
  auto otherURL = stored;
  otherURL.sourceURL = url + "?x";
  auto otherSize = stored;
  otherSize.expectedSize = 999;
  auto otherSha = stored;
  otherSha.expectedSHA256 = std::string(64, 'b');
  const struct {
    const char* name;
    std::optional<ResumableDownloadState> stored;
    // The length of the partial on disk; empty means that there is no file. It overrides the
    // stored count: the state says 500 bytes, the file has 300, and the download continues from
    // 300.
    std::optional<std::int64_t> partSize;
    std::optional<std::int64_t> resumedFrom;  // none: a fresh state
  } cases[] = {
      {"sha differing in case only, partial shorter than stored count", stored, 300, 300},
      {"partial exactly the size", stored, 1000, 1000},
      {"partial one byte too long", stored, 1001, std::nullopt},
      {"empty partial", stored, 0, std::nullopt},
      {"missing partial", stored, std::nullopt, std::nullopt},
      {"no state", std::nullopt, 300, std::nullopt},
      {"other address", otherURL, 300, std::nullopt},
      {"other size", otherSize, 300, std::nullopt},
      {"other checksum", otherSha, 300, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto state =
        ResumableDownloadState::resolve(c.stored, c.partSize, artefactOfSize(1000), url, now);
    if (c.resumedFrom) {
      // Tag, modification date and time must survive a resume; only the byte count is replaced. A
      // full partial of 1000 bytes also resumes, at 1000, where a 416 from the server is then
      // classed as complete.
      auto expected = stored;
      expected.bytesReceived = *c.resumedFrom;
      EXPECT_EQ(state, expected) << c.name;
    } else {
      // The checksum here is the artefact's lower-case one, and the tag and modification date are
      // left unset, so nothing of the old state is carried over.
      EXPECT_EQ(state, (ResumableDownloadState{.sourceURL = url,
                                               .expectedSize = 1000,
                                               .expectedSHA256 = std::string(64, 'a'),
                                               .updatedAt = now}))
          << c.name;
    }
  }
  // An artefact of unknown size never resumes.
  auto zero = stored;
  // Both sizes are now 0 and therefore match, yet the 10 bytes on disk must not be continued,
  // because an unknown size gives no limit to check them against.
  zero.expectedSize = 0;
  EXPECT_EQ(ResumableDownloadState::resolve(zero, 10, artefactOfSize(0), url, now).bytesReceived,
            0);
}

// Covers a round trip through the state file, then contents that must not load, and finally a path
// that is no regular file.
TEST(ResumableDownloadState, SavesAtomicallyAndLoadsOnlyWellFormedFiles) {
  test::TempDir dir;
  const auto partial = dir / "zim-test-test.zim.part";
  EXPECT_EQ(ResumableDownloadState::fileURL(partial), dir / "zim-test-test.zim.part.state.json");
  // The size needs more than 32 bits, so a narrower type on the way to the file or back would
  // show. The tag is left unset to check how a missing value is written.
  const ResumableDownloadState state{.sourceURL = "https://example.org/a/b.zim",
                                     .expectedSize = 123456789012,
                                     .expectedSHA256 = "ABC",
                                     .bytesReceived = 42,
                                     .updatedAt = *parseISO8601("2026-01-31T09:15:00Z")};
  state.save(partial);
  EXPECT_EQ(ResumableDownloadState::load(partial), state);
  const auto text = test::readFile(ResumableDownloadState::fileURL(partial));
  // An unset tag is left out of the file altogether; it is not written as null.
  EXPECT_EQ(text.find("etag"), std::string::npos) << text;
  EXPECT_NE(text.find("\"2026-01-31T09:15:00Z\""), std::string::npos) << text;
  // Nothing but the state file is left in the folder: the temporary file was renamed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // The required fields except updatedAt, without braces, so that each row can add its own ending
  // or leave the object unclosed.
  const std::string good =
      R"("sourceURL":"u","expectedSize":1,"expectedSHA256":"s","bytesReceived":0)";
  const struct {
    const char* name;
    std::string json;
    bool loads;
  } cases[] = {
      {"complete", "{" + good + R"(,"updatedAt":"2026-01-31T09:15:00Z","etag":"e"})", true},
      {"no updatedAt", "{" + good + "}", false},
      {"date in another form", "{" + good + R"(,"updatedAt":"31/01/2026"})", false},
      {"size as text",
       R"({"sourceURL":"u","expectedSize":"1","expectedSHA256":"s",)"
       R"("bytesReceived":0,"updatedAt":"2026-01-31T09:15:00Z"})",
       false},
      {"etag not text", "{" + good + R"(,"updatedAt":"2026-01-31T09:15:00Z","etag":1})", false},
      {"truncated", "{" + good, false},
      {"not an object", "[1]", false},
  };
  // Each row overwrites the same file. Bad contents must give an empty result and not an
  // exception, which would end the test.
  for (const auto& c : cases) {
    test::writeFile(ResumableDownloadState::fileURL(partial), c.json);
    EXPECT_EQ(ResumableDownloadState::load(partial).has_value(), c.loads) << c.name;
  }
  std::filesystem::remove(ResumableDownloadState::fileURL(partial));
  EXPECT_FALSE(ResumableDownloadState::load(partial));

  // Staging may hold a pipe under the state file's name: it is not waited on.
  const auto stateFile = ResumableDownloadState::fileURL(partial);
  // This works only because the state file was removed above: mkfifo fails if the name exists.
  // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody does
  // here.
  ASSERT_EQ(::mkfifo(stateFile.c_str(), 0600), 0);
  // Loads on a second thread so that a blocked open can be noticed. std::launch::async is
  // required: a deferred task would not start until get, and wait_for would never report it ready.
  auto loading =
      std::async(std::launch::async, [&] { return ResumableDownloadState::load(partial); });
  const bool answered = loading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Opening the write end releases a reader stuck in open, and closing it gives that reader the
  // end of the file. Without this, get and the future's destructor would wait forever. O_NONBLOCK
  // makes the open fail at once if no reader is there, so this thread cannot hang in its turn.
  if (!answered) ::close(::open(stateFile.c_str(), O_WRONLY | O_NONBLOCK));  // lets it go
  EXPECT_TRUE(answered);
  EXPECT_FALSE(loading.get());
}

// The name joins the artefact's id, a dash, the last part of its path and ".part". A closing slash
// is ignored, so ".../world.pmtiles/" still gives world.pmtiles. Discarding removes the partial
// and its state file together and may be repeated.
TEST(ResumableDownloader, NamesThePartialAfterTheArtefactAndDiscardsItWithItsState) {
  test::TempDir dir;
  const Artefact artefact{.id = "maps-world", .path = "https://m.example/tiles/world.pmtiles/"};
  const auto partial = ResumableDownloader::partialURL(artefact, dir.path());
  EXPECT_EQ(partial, dir / "maps-world-world.pmtiles.part");
  test::writeFile(partial, "x");
  test::writeFile(ResumableDownloadState::fileURL(partial), "{}");
  ResumableDownloader::discardPartial(partial);
  ResumableDownloader::discardPartial(partial);  // nothing left: still no failure
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// 50 of 200 gives 0.25, and 500 of 200 would give 2.5 but is held at 1.0. A total of 0 or -1 gives
// 0.0 without dividing.
TEST(DownloadProgress, FractionIsCappedAndZeroWithoutATotal) {
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments. Exact comparison is fine here because 0.25, 1 and 0 have exact binary forms.
  EXPECT_EQ((DownloadProgress{50, 200, 0}).fraction(), 0.25);
  EXPECT_EQ((DownloadProgress{500, 200, 0}).fraction(), 1.0);
  EXPECT_EQ((DownloadProgress{50, 0, 0}).fraction(), 0.0);
  EXPECT_EQ((DownloadProgress{50, -1, 0}).fraction(), 0.0);
}

}  // namespace
}  // namespace lh
