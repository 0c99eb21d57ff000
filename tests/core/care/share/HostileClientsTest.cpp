#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/care/LocalShareServer.h"
#include "tests/core/care/share/ShareClient.h"
#include "tests/core/care/share/ShareLibrary.h"

namespace lh {
namespace {

using namespace std::chrono_literals;
using test::ShareClient;

// What a paced reader fetches and how.
struct Reading {
  std::string from;  // the address the client binds to: 127.0.0.2 and up stand for other hosts
  std::string target;
  std::int64_t bytesPerSecond = 0;
  // Connects again whenever the server closes it, as a hostile client would.
  bool reconnects = true;
  // The client's receive buffer; 0 leaves the system's, which grows as the client reads.
  int receiveWindow = 4096;
};

// A client that fetches a file and reads it at a set pace, a few bytes at a time.
class SlowReader {
 public:
  SlowReader(std::uint16_t port, Reading reading) : port_(port), reading_(std::move(reading)) {
    connect();
  }
  ~SlowReader() { ::close(fd_); }
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;

  // Reads what this pace allows for `elapsed`; connects again when the server has closed.
  void tick(std::chrono::milliseconds elapsed) {
    std::string buffer(static_cast<std::size_t>(std::max<std::int64_t>(
                           1, reading_.bytesPerSecond * elapsed.count() / 1000)),
                       '\0');
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got > 0) {
      received_ += got;
      return;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (fd_ < 0) return;
    ++closed_;
    ::close(fd_);
    fd_ = -1;
    if (reading_.reconnects) connect();
  }

  std::int64_t received() const { return received_; }
  int closedByServer() const { return closed_; }

 private:
  void connect() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (reading_.receiveWindow > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &reading_.receiveWindow,
                   sizeof reading_.receiveWindow);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, reading_.from.c_str(), &local.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      throw std::runtime_error("cannot bind the client to " + reading_.from);
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port_);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
      throw std::runtime_error("cannot connect");
    }
    const std::string request = "GET " + reading_.target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    [[maybe_unused]] const auto sent = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  }

  std::uint16_t port_;
  Reading reading_;
  int fd_ = -1;
  // Read by the test while the pacing thread ticks.
  std::atomic<std::int64_t> received_ = 0;
  std::atomic<int> closed_ = 0;
};

// Drives readers at their pace on one thread until destroyed.
class Pacer {
 public:
  explicit Pacer(std::vector<std::unique_ptr<SlowReader>> readers) : readers_(std::move(readers)) {
    thread_ = std::thread([this] {
      auto last = std::chrono::steady_clock::now();
      while (!stop_) {
        std::this_thread::sleep_for(50ms);  // the readers' pace, not a wait for a condition
        // The time that really passed: on a busy machine a tick comes late, and the readers
        // must keep their pace all the same.
        const auto now = std::chrono::steady_clock::now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
        last = now;
        for (auto& reader : readers_) reader->tick(elapsed);
      }
    });
  }
  ~Pacer() {
    stop_ = true;
    thread_.join();
  }

  const SlowReader& front() const { return *readers_.front(); }

 private:
  std::vector<std::unique_ptr<SlowReader>> readers_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// `perAddress` readers of `target` from each address, reading at the paces of `rates` in turn
// with receive buffers of `receiveWindow` bytes (0: the system's).
std::vector<std::unique_ptr<SlowReader>> slowReaders(std::uint16_t port,
                                                     const std::vector<std::string>& addresses,
                                                     int perAddress, const std::string& target,
                                                     const std::vector<std::int64_t>& rates,
                                                     int receiveWindow = 4096) {
  std::vector<std::unique_ptr<SlowReader>> readers;
  for (const std::string& address : addresses) {
    for (int i = 0; i < perAddress; ++i) {
      readers.push_back(std::make_unique<SlowReader>(
          port, Reading{.from = address,
                        .target = target,
                        .bytesPerSecond = rates[static_cast<std::size_t>(i) % rates.size()],
                        .receiveWindow = receiveWindow}));
    }
  }
  return readers;
}

std::vector<std::unique_ptr<SlowReader>> oneReader(std::uint16_t port, Reading reading) {
  std::vector<std::unique_ptr<SlowReader>> readers;
  readers.push_back(std::make_unique<SlowReader>(port, std::move(reading)));
  return readers;
}

// Slow and silent clients must not keep anyone else from the library, and never hold more
// than the server's share of descriptors.
TEST(ShareServerUnderLoad, ServesOthersWhileSlowAndSilentClientsHang) {
  test::ShareLibrary library;
  const std::string big = test::patternBytes(100'000'000, 5);
  test::writeFile(library.layout.videosFolder() / "big.mp4", big);
  library.video("big", "Big", "big.mp4", "", {});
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

// Four addresses, each within its own limit, fetch a large file and read it slowly. Another
// address must still be served: by the room the lower share of a busy server leaves, and, with
// that share as high as the per-address limit, by taking the slowest transfer of the busiest.
TEST(ShareServerUnderLoad, ServesAnotherAddressWhileSlowReadersHoldTheSlots) {
  struct Case {
    const char* name;
    std::size_t busyConnections;
    std::size_t maxConnectionsPerPeerWhenBusy;
    std::size_t heldBySlowReaders;  // connections they hold before the other client comes
  };
  const Case cases[] = {
      {"a busy server's lower share per address", 48, 8, 48},
      {"taking the slowest transfer of the busiest address", 64, 16, 64},
  };
  test::ShareLibrary library;
  const auto large = library.layout.videosFolder() / "large.mp4";
  test::writeFile(large, "");
  std::filesystem::resize_file(large, std::uintmax_t{1} << 30);  // sparse: takes no room
  library.video("large", "Large", "large.mp4", "", {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalShareServer::Options options;
    options.limits.busyConnections = c.busyConnections;
    options.limits.maxConnectionsPerPeerWhenBusy = c.maxConnectionsPerPeerWhenBusy;
    test::RunningShare share(library, options);
    // 2 to 64 KiB/s, spread over each address's readers.
    const Pacer readers(slowReaders(share.port,
                                    {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}, 16,
                                    "/videos/large.mp4", {2048, 4096, 8192, 16384, 32768, 65536}));
    ASSERT_TRUE(test::waitUntil(
        [&] { return share.server.connectionCount() >= c.heldBySlowReaders; }, 30s));

    int served = 0;
    const int requests = 100;
    for (int i = 0; i < requests; ++i) {
      ShareClient client(share.port, "127.0.0.9");
      client.send(i % 2 == 0 ? "GET / HTTP/1.1\r\nHost: x\r\n\r\n"
                             : "GET /documents/thousand.bin HTTP/1.1\r\nHost: x\r\n\r\n");
      if (test::statusOf(client.receiveAll(30s)) == 200) ++served;
    }
    EXPECT_GE(served, requests * 95 / 100);
    EXPECT_LE(share.server.connectionCount(), 64u);
  }
}

// Readers from many addresses take every slot and connect again whenever closed: slow ones, one
// or two each (or ten, more than a busy server lets one address hold), or a few addresses
// holding as many as a busy server lets each, all read fast enough to count as real streams.
// Another computer that streams a video and opens a page now and then must keep its stream and
// get its pages, whether its stream began before the readers came or after.
TEST(ShareServerUnderLoad,
     KeepsAnotherHostsStreamAndPagesWhileReadersFromManyAddressesHoldTheSlots) {
  struct Case {
    const char* name;
    int addresses;
    int perAddress;
    bool streamFirst;
    std::int64_t bytesPerSecond;  // each reader's pace
    int receiveWindow;            // each reader's; 0: the system's, as a video player has
  };
  const Case cases[] = {
      {"32 addresses x 2", 32, 2, false, 8 * 1024, 4096},
      {"64 addresses x 1, the stream already running", 64, 1, true, 8 * 1024, 4096},
      {"100 addresses x 10", 100, 10, false, 8 * 1024, 4096},
      {"8 addresses x 8 streaming at 40 KiB/s", 8, 8, false, 40 * 1024, 0},
  };
  // A thousand client sockets and the server's own in one process.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
  ::setrlimit(RLIMIT_NOFILE, &files);
  ASSERT_GE(files.rlim_cur, 2048u);

  test::ShareLibrary library;
  const auto large = library.layout.videosFolder() / "large.mp4";
  test::writeFile(large, "");
  std::filesystem::resize_file(large, std::uintmax_t{1} << 30);  // sparse: takes no room
  library.video("large", "Large", "large.mp4", "", {});
  const std::string host = "127.0.0.9";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalShareServer::Options options;
    // Short enough that addresses get their turn again within the test.
    options.limits.evictedPeerCooldown = 5s;
    test::RunningShare share(library, options);
    std::optional<Pacer> stream;
    const auto startStream = [&] {
      stream.emplace(oneReader(share.port, Reading{.from = host,
                                                   .target = "/videos/large.mp4",
                                                   .bytesPerSecond = 256 * 1024,
                                                   .reconnects = false,
                                                   .receiveWindow = 0}));
      // Playing for a few seconds, or cut off (which the checks below report).
      test::waitUntil(
          [&] {
            return stream->front().received() >= 1024 * 1024 ||
                   stream->front().closedByServer() > 0;
          },
          30s);
    };
    if (c.streamFirst) startStream();
    std::vector<std::string> addresses;
    for (int a = 0; a < c.addresses; ++a) addresses.push_back("127.0.1." + std::to_string(1 + a));
    const Pacer flood(slowReaders(share.port, addresses, c.perAddress, "/videos/large.mp4",
                                  {c.bytesPerSecond}, c.receiveWindow));
    ASSERT_TRUE(test::waitUntil([&] { return share.server.connectionCount() >= 64; }, 30s));
    if (!c.streamFirst) startStream();

    int served = 0;
    const int requests = 40;
    for (int i = 0; i < requests; ++i) {
      ShareClient client(share.port, host);
      client.send(i % 2 == 0 ? "GET / HTTP/1.1\r\nHost: x\r\n\r\n"
                             : "GET /documents/thousand.bin HTTP/1.1\r\nHost: x\r\n\r\n");
      if (test::statusOf(client.receiveAll(30s)) == 200) ++served;
      std::this_thread::sleep_for(100ms);  // the host's pace, not a wait for a condition
    }
    EXPECT_GE(served, requests * 95 / 100);
    EXPECT_EQ(stream->front().closedByServer(), 0);
    EXPECT_GE(stream->front().received(), 1024 * 1024);
    EXPECT_LE(share.server.connectionCount(), 64u);
  }
}

// A client that reads an answer slower than the lowest rate loses its connection, however
// steadily its bytes move (the server closes its end: what the socket holds still reaches the
// client before the end of the stream); one that reads at once gets the whole file.
TEST(ShareServerUnderLoad, EndsAnswersSlowerThanTheLowestRate) {
  test::ShareLibrary library;
  const std::string file = test::patternBytes(16'000'000, 9);
  test::writeFile(library.layout.documentsFolder() / "sixteen.bin", file);
  LocalShareServer::Options options;
  options.limits.minSendRate = 64 * 1024;
  options.limits.sendRateWindow = 1s;
  test::RunningShare share(library, options);

  const Pacer trickle(oneReader(share.port, Reading{.from = "127.0.0.2",
                                                    .target = "/documents/sixteen.bin",
                                                    .bytesPerSecond = 8 * 1024,
                                                    .reconnects = false}));
  ASSERT_TRUE(test::waitUntil([&] { return share.server.connectionCount() == 1; }));
  EXPECT_TRUE(test::bodyOf(test::get(share.port, "/documents/sixteen.bin")) == file);
  // Well within the default 30 s a stalled send used to be given.
  EXPECT_TRUE(test::waitUntil([&] { return share.server.connectionCount() == 0; }, 20s));
  EXPECT_LT(trickle.front().received(), static_cast<std::int64_t>(file.size()));
}

TEST(ShareServerUnderLoad, LimitsConnectionsFromOnePeer) {
  test::ShareLibrary library;
  test::RunningShare share(library);
  std::vector<std::unique_ptr<ShareClient>> held;
  for (int i = 0; i < 20; ++i)
    held.push_back(std::make_unique<ShareClient>(share.port, "127.0.0.2"));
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
