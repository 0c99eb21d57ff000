// The downloader against answers nginx will not give on demand, from the loopback server double
// (tests/fixtures/loopback_http_server.py): a 206 that starts elsewhere, a 206 without
// Content-Range, bodies that end early without an error, answers shorter than the file,
// redirects, and bytes that are not HTTP.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/storage/Checksum.h"
#include "core/storage/UserFacingError.h"
#include "core/updates/Artefact.h"
#include "core/updates/ResumableDownloader.h"
#include "tests/core/processes/LoopbackServer.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

std::string servedBytes(std::int64_t size) {
  std::string data(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  return data;
}

// How many times the server was asked for `path`.
int requestsFor(const test::LoopbackServer& server, const std::string& path) {
  int count = 0;
  std::istringstream lines(server.output());
  for (std::string line; std::getline(lines, line);) count += line == "GET " + path ? 1 : 0;
  return count;
}

std::string failureOf(const Artefact& artefact, const std::string& base,
                      const std::filesystem::path& folder) {
  try {
    ResumableDownloader().download(artefact, base, folder, {});
  } catch (const UserFacingError& error) {
    return error.message();
  }
  return "no error";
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
    return failureOf(artefact, server.url("/"), dir.path());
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
  // The server's log reaches this process through a pipe read on another thread, so its last
  // line may arrive a little after the download has ended; no request comes after it.
  test::waitUntil([&] { return ranges(server).size() >= 2; });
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

// A server whose whole answer is shorter than the catalogue's size (here another service the
// download was redirected to) is asked again a few times, not twenty, and the error says what
// happened rather than blaming the connection.
TEST_F(DownloaderDoubleTest, AnAnswerShorterThanTheFileIsNotAskedForOverAndOver) {
  test::LoopbackServer otherService;
  const struct {
    const char* id;
    std::string path;
  } cases[] = {
      {"direct", server.url("/bytes/100")},
      {"redirected", server.url("/redirect/1?to=" + otherService.url("/bytes/100"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto requests = [&] {
      return requestsFor(server, "/bytes/100") + requestsFor(otherService, "/bytes/100");
    };
    const auto before = requests();
    Artefact file = artefact(c.path, 5000);
    file.id = c.id;
    EXPECT_EQ(failure(file), "Model: The server sent less than the catalogue says.");
    // The servers' logs reach this process through pipes read on other threads, so the last
    // line may arrive a little after the download has given up; no request comes after it.
    test::waitUntil([&] { return requests() - before >= 3; });
    EXPECT_EQ(requests() - before, 3)
        << "the short answer once, then twice more that changed nothing";
  }
}

// A download that began at a public address may be redirected to other public places, but not
// to this computer or a private network, whether the new address says so or only the address
// its name resolves to. Run in a network namespace of its own, where the test server holds the
// public-looking documentation address 192.0.2.1 and /etc/hosts names two hosts.
TEST(DownloaderRedirects, APublicSourceIsNotFollowedToThisComputer) {
  LH_RUN_IN_NETWORK_NAMESPACE();
  if (const auto why = test::isolateNetwork()) GTEST_SKIP() << "network set-up refused: " << *why;
  test::TempDir dir;
  test::writeFile(dir / "hosts",
                  "127.0.0.1 localhost\n"
                  "192.0.2.1 mirror.test\n"
                  "127.0.0.1 rebound.test\n");
  ASSERT_EQ(::mount((dir / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  // A proxy would hide the addresses the transfer connects to.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(name);

  test::LoopbackServer publicServer({"--host", test::isolatedTestHost});
  test::LoopbackServer localService;
  const auto publicURL = [&](const std::string& path) {
    return fmt::format("http://{}:{}{}", test::isolatedTestHost, publicServer.port(), path);
  };
  const auto local = fmt::format("{}:{}", "127.0.0.1", localService.port());
  const std::string refused = "an address on this computer or a private network, which a "
                              "download from " +
                              fmt::format("{}:{}", test::isolatedTestHost, publicServer.port()) +
                              " may not reach.";
  const struct {
    const char* why;
    std::string to;
    std::string outcome;  // "done", or the error's message
  } cases[] = {
      {"to its own host", "/bytes/5000", "done"},
      {"to another public host",
       fmt::format("http://mirror.test:{}/bytes/5000", publicServer.port()), "done"},
      {"to loopback by number", "http://" + local + "/bytes/5000",
       "x: The server redirected the download to " + local + ", " + refused},
      {"to loopback by name", fmt::format("http://localhost:{}/bytes/5000", localService.port()),
       fmt::format("x: The server redirected the download to localhost:{}, ",
                   localService.port()) +
           refused},
      {"to a public name that resolves to loopback",
       fmt::format("http://rebound.test:{}/bytes/5000", localService.port()),
       fmt::format("x: The server redirected the download to rebound.test:{}, ",
                   localService.port()) +
           refused},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Artefact file{.id = std::to_string(++number),
                        .path = publicURL("/redirect/1?to=" + c.to),
                        .sizeBytes = 5000,
                        .sha256 = Checksum::sha256(std::string(5000, 'x')),
                        .title = "x"};
    if (c.outcome == "done") {
      const auto result = ResumableDownloader().download(file, publicURL("/"), dir.path(), {});
      EXPECT_EQ(test::readFile(result), std::string(5000, 'x'));
    } else {
      EXPECT_EQ(failureOf(file, publicURL("/"), dir.path()), c.outcome);
    }
  }
  EXPECT_EQ(requestsFor(localService, "/bytes/5000"), 0) << "the local service was reached";
}

TEST_F(DownloaderDoubleTest, BytesThatAreNotHTTPAreNamedSo) {
  EXPECT_EQ(failure(Artefact{.id = "x", .path = "not-http", .sizeBytes = 1}),
            "The server returned a non-HTTP response.");
}

}  // namespace
}  // namespace lh
