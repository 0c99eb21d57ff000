// The downloader against answers nginx will not give on demand, from the loopback server double
// (tests/fixtures/loopback_http_server.py): a 206 that starts elsewhere, a 206 without
// Content-Range, bodies that end early without an error, and bytes that are not HTTP.

#include <gtest/gtest.h>

#include <sstream>

#include "core/storage/Checksum.h"
#include "core/storage/UserFacingError.h"
#include "core/updates/Artefact.h"
#include "core/updates/ResumableDownloader.h"
#include "tests/core/processes/LoopbackServer.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

std::string servedBytes(std::int64_t size) {
  std::string data(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  return data;
}

std::vector<std::string> ranges(const test::LoopbackServer& server) {
  std::vector<std::string> result;
  std::istringstream lines(server.output());
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("RANGE ")) result.push_back(line.substr(6));
  }
  return result;
}

class DownloaderDoubleTest : public ::testing::Test {
 protected:
  Artefact artefact(const std::string& path, std::int64_t size) {
    return Artefact{.id = "double",
                    .kind = ArtefactKind::model,
                    .path = path,
                    .sizeBytes = size,
                    .sha256 = Checksum::sha256(servedBytes(size)),
                    .title = "Model"};
  }
  // Leaves the first `length` bytes as a resumable partial.
  void leavePartial(const Artefact& artefact, std::int64_t length) {
    const auto partial = ResumableDownloader::partialURL(artefact, dir.path());
    test::writeFile(partial, servedBytes(artefact.sizeBytes).substr(0, length));
    ResumableDownloadState{.sourceURL = artefact.downloadURL(server.url("/")),
                           .expectedSize = artefact.sizeBytes,
                           .expectedSHA256 = artefact.sha256,
                           .bytesReceived = length,
                           .updatedAt = std::chrono::system_clock::now()}
        .save(partial);
  }
  std::string failure(const Artefact& artefact) {
    try {
      ResumableDownloader().download(artefact, server.url("/"), dir.path(), {});
    } catch (const UserFacingError& error) {
      return error.message();
    }
    return "no error";
  }

  test::TempDir dir;
  test::LoopbackServer server;
};

TEST_F(DownloaderDoubleTest, ARangeAnsweredFromElsewhereStartsAgainAndThenGivesUp) {
  const auto file = artefact("download/elsewhere/5000", 5000);
  leavePartial(file, 1000);
  // Each 206 from 0 is a range failure; the requests without a range get the whole file.
  const auto result = ResumableDownloader().download(file, server.url("/"), dir.path(), {});
  EXPECT_EQ(test::readFile(result), servedBytes(5000));
  EXPECT_EQ(ranges(server), (std::vector<std::string>{"bytes=1000-", "-"}));
}

TEST_F(DownloaderDoubleTest, APartialAnswerWithoutContentRangeFailsAtAnOffset) {
  const auto file = artefact("download/no-content-range/5000", 5000);
  leavePartial(file, 1000);
  EXPECT_EQ(failure(file),
            "Model: Server returned a partial response without a Content-Range header.");
}

TEST_F(DownloaderDoubleTest, NineteenEarlyEndsAreForgivenInOneCallButNotTwenty) {
  const struct {
    std::int64_t size;
    bool completes;
  } cases[] = {{20 * 100, true}, {21 * 100, false}};
  for (const auto& c : cases) {
    const auto file = artefact("download/short/" + std::to_string(c.size) + "/100", c.size);
    if (c.completes) {
      const auto result = ResumableDownloader().download(file, server.url("/"), dir.path(), {});
      EXPECT_EQ(test::readFile(result), servedBytes(c.size));
    } else {
      EXPECT_EQ(failure(file), "The connection kept dropping while downloading Model.");
      // What arrived stays for the next call.
      const auto partial = ResumableDownloader::partialURL(file, dir.path());
      EXPECT_EQ(std::filesystem::file_size(partial), 2000u);
      EXPECT_EQ(ResumableDownloadState::load(partial)->bytesReceived, 2000);
    }
  }
}

TEST_F(DownloaderDoubleTest, BytesThatAreNotHTTPAreNamedSo) {
  EXPECT_EQ(failure(Artefact{.id = "x", .path = "not-http", .sizeBytes = 1}),
            "The server returned a non-HTTP response.");
}

}  // namespace
}  // namespace lh
