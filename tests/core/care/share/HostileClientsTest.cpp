#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/care/LocalShareServer.h"
#include "tests/core/care/share/ShareClient.h"
#include "tests/core/care/share/ShareLibrary.h"

namespace lh {
namespace {

using namespace std::chrono_literals;
using test::ShareClient;

// Slow and silent clients must not keep anyone else from the library, and never hold more
// than the server's share of descriptors.
TEST(ShareServerUnderLoad, ServesOthersWhileSlowAndSilentClientsHang) {
  test::ShareLibrary library;
  const std::string big = test::patternBytes(100'000'000, 5);
  test::writeFile(library.layout.videosFolder() / "big.mp4", big);
  LocalShareServer::Options options;
  options.limits.headDeadline = 3s;
  test::RunningShare share(library, options);

  std::atomic<bool> done{false};
  std::thread slow([&] {
    ShareClient client(share.port);
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    for (std::size_t i = 0; i < request.size() && !done; ++i) {
      client.send(request.substr(i, 1));
      std::this_thread::sleep_for(1s);  // the slow client's pace, not a wait for a condition
    }
  });
  std::vector<std::unique_ptr<ShareClient>> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<ShareClient>(share.port));
  EXPECT_TRUE(test::waitUntil([&] { return share.server.connectionCount() >= 60; }));
  EXPECT_LE(share.server.connectionCount(), 64u);

  const std::string page = test::get(share.port, "/");
  EXPECT_EQ(test::statusOf(page), 200);
  const std::string file = test::get(share.port, "/videos/big.mp4");
  EXPECT_TRUE(test::bodyOf(file) == big);
  EXPECT_LE(share.server.connectionCount(), 64u);

  // Every idle client is let go: to make room, or when its head did not come in time.
  for (auto& client : idle) EXPECT_TRUE(client->closedByServer(30s));
  done = true;
  slow.join();
}

TEST(ShareServerUnderLoad, LimitsConnectionsFromOnePeer) {
  test::ShareLibrary library;
  test::RunningShare share(library);
  std::vector<std::unique_ptr<ShareClient>> held;
  for (int i = 0; i < 20; ++i) held.push_back(std::make_unique<ShareClient>(share.port, "127.0.0.2"));
  EXPECT_TRUE(test::waitUntil([&] { return share.server.connectionCount() == 16; }));
  // Another peer, and this computer itself, still get in.
  ShareClient other(share.port, "127.0.0.3");
  other.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(test::statusOf(other.receiveAll()), 200);
  EXPECT_EQ(test::statusOf(test::get(share.port, "/")), 200);
}

TEST(ShareServerUnderLoad, CurlFetchesHeadsAndRanges) {
  test::ShareLibrary library;
  test::RunningShare share(library);
  const std::string base = "http://127.0.0.1:" + std::to_string(share.port);
  const auto run = [](const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    if (pipe) ::pclose(pipe);
    return output;
  };
  const std::string head = run("curl -sS -I " + base + "/documents/thousand.bin");
  EXPECT_NE(head.find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_NE(head.find("Content-Length: 1000"), std::string::npos);
  const std::string range = run("curl -sS -r 10-19 " + base + "/documents/thousand.bin");
  EXPECT_EQ(range, test::patternBytes(1000).substr(10, 10));
}

}  // namespace
}  // namespace lh
