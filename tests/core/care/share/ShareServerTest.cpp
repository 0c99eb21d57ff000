/*
 * Tests the share server at the level of bytes and sockets: how request heads are read, which
 * ranges and pieces of a file go out, and on which addresses and ports it listens. Most cases run
 * a RunningShare and talk to it through ShareClient; those about busy ports build a
 * LocalShareServer themselves, since they choose its addresses and preferred port. The final test
 * covers the choice of network interfaces, which needs no server.
 */
#include "core/care/LocalShareServer.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/care/LocalAddresses.h"
#include "core/care/TcpListener.h"
#include "core/processes/ListenPort.h"
#include "tests/core/care/share/ShareClient.h"
#include "tests/core/care/share/ShareLibrary.h"

namespace lh {
namespace {

using namespace std::chrono_literals;
using test::bodyOf;
using test::get;
using test::headOf;
using test::roundTrip;
using test::ShareClient;
using test::statusOf;

// The complete answer, compared byte for byte, so a new or reordered header shows up here. "Method
// not allowed" is 18 bytes long.
const std::string methodAnswer =
    "HTTP/1.1 405 Method Not Allowed\r\nCache-Control: no-store\r\nConnection: close\r\n"
    "Content-Length: 18\r\nContent-Security-Policy: sandbox\r\nContent-Type: text/plain\r\n"
    "X-Content-Type-Options: nosniff\r\n\r\nMethod not allowed";

TEST(ShareServer, AnswersRequestHeadsAsTheProtocolSays) {
  test::ShareLibrary library;
  test::RunningShare share(library);
  struct Case {
    const char* request;
    int status;
  };
  // The method is matched exactly, so "get" is refused, and so are a line without a target and an
  // empty one. Header names match in any letter case, but "Range :" with a space before the colon
  // is not recognised, and the whole file is sent.
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 405},
      {"get / HTTP/1.1\r\n\r\n", 405},
      {"GET\r\n\r\n", 405},
      {"\r\n\r\n", 405},
      {"GET / HTTP/1.1\r\n\r\n", 200},
      {"GET /documents/thousand.bin HTTP/1.1\r\nRANGE: bytes=0-99\r\n\r\n", 206},
      {"GET /documents/thousand.bin HTTP/1.1\r\nRange : bytes=0-99\r\n\r\n", 200},
      {"GET /nowhere HTTP/1.1\r\n\r\n", 404},
  };
  for (const Case& c : cases) {
    const std::string answer = roundTrip(share.port, c.request);
    EXPECT_EQ(statusOf(answer), c.status) << c.request;
    if (c.status == 405) {
      EXPECT_EQ(answer, methodAnswer) << c.request;
    }
  }
  EXPECT_EQ(get(share.port, "/nowhere"),
            "HTTP/1.1 404 Not Found\r\nCache-Control: no-store\r\nConnection: close\r\n"
            "Content-Length: 9\r\nContent-Security-Policy: sandbox\r\nContent-Type: "
            "text/plain\r\nX-Content-Type-Options: nosniff\r\n\r\nNot found");
}

TEST(ShareServer, AssemblesAHeadSentOneByteAtATime) {
  test::ShareLibrary library;
  test::RunningShare share(library);
  ShareClient client(share.port);
  // ShareClient sets TCP_NODELAY, so the bytes are not held back to be joined. The server has to
  // collect them until the blank line arrives.
  for (const char c : std::string("GET /documents/sub/file.pdf HTTP/1.1\r\nHost: x\r\n\r\n")) {
    client.send(std::string_view(&c, 1));
  }
  EXPECT_EQ(bodyOf(client.receiveAll()), "%PDF sub");
}

TEST(ShareServer, ClosesWithoutAnAnswerOnOversizedOrUnfinishedHeads) {
  test::ShareLibrary library;
  test::RunningShare share(library);
  // Never reaches a blank line, so the size alone must end it.
  EXPECT_EQ(roundTrip(share.port, "GET / HTTP/1.1\r\nX: " + std::string(70'000, 'a')), "");
  ShareClient early(share.port);
  early.send("GET / HTTP/1.1\r\nHost:");
  // The stream ends in the middle of a header, while the client can still read; it gets no bytes
  // back.
  early.halfClose();
  EXPECT_EQ(early.receiveAll(), "");
  // The limit holds for the whole head: one past it, complete, is refused however it arrives.
  const auto head = [](std::size_t size) {
    const std::string start = "GET / HTTP/1.1\r\nX: ";
    // The filler takes what the 19-byte start and the 4 closing bytes leave: for 70,000 that is
    // 69,977 letters. A size under 23 would wrap around.
    return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
  };
  for (const std::size_t size : {std::size_t{70'000}, LocalShareServer::headLimit + 1}) {
    ShareClient client(share.port);
    // Splitting at 60,000 needs a head at least that long, or the second substr would throw.
    client.send(head(size).substr(0, 60'000));
    std::this_thread::sleep_for(200ms);  // so that the head comes in two reads, as it may
    client.send(head(size).substr(60'000));
    EXPECT_EQ(client.receiveAll(), "") << size;
  }
  // The limit is inclusive: a head of exactly that size is answered.
  EXPECT_EQ(statusOf(roundTrip(share.port, head(LocalShareServer::headLimit))), 200);
}

TEST(ShareServer, AnswersOneRequestPerConnectionAndHeadLikeGet) {
  test::ShareLibrary library;
  test::RunningShare share(library);
  const std::string twice =
      roundTrip(share.port, "GET /documents/sub/file.pdf HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n");
  // The search starts at 1 to skip the first status line, so any hit would be an answer to the
  // second request.
  EXPECT_EQ(twice.find("HTTP/1.1", 1), std::string::npos);
  EXPECT_EQ(bodyOf(twice), "%PDF sub");
  for (const std::string target : {"/", "/documents/thousand.bin", "/search?q=water"}) {
    const std::string whole = get(share.port, target);
    const std::string head = roundTrip(share.port, "HEAD " + target + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(head, headOf(whole)) << target;
    EXPECT_FALSE(bodyOf(whole).empty()) << target;
  }
}

TEST(ShareServer, ServesByteRangesOfFiles) {
  test::ShareLibrary library;
  test::RunningShare share(library);
  const std::string file = test::patternBytes(1000);
  // contentRange counts its last byte, while from and to are half-open: "0-99" is from 0 to 100. A
  // null contentRange means the header must be missing.
  struct Case {
    const char* range;
    int status;
    const char* contentRange;
    std::size_t from, to;
  };
  // "-200" means the last 200 bytes, 800 to 999, and an end past the file is cut to 999. Of
  // several ranges only the first is served. 18446744073709551616 is 2^64, one more than 64 bits
  // hold, and still counts as an end past the file. A range that cannot be used is ignored and the
  // whole file is sent with 200.
  const Case cases[] = {
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=-200", 206, "bytes 800-999/1000", 800, 1000},
      {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 1000},
      {"bytes=0-99,200-299", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=0-99, 200-299", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=0-18446744073709551616", 206, "bytes 0-999/1000", 0, 1000},
      {"items=0-99", 200, nullptr, 0, 1000},
      {"bytes=2000-", 200, nullptr, 0, 1000},
      {"bytes=-0", 200, nullptr, 0, 1000},  // empty: no valid Content-Range exists
      {"bytes=100-99", 200, nullptr, 0, 1000},
      {"bytes=abc", 200, nullptr, 0, 1000},
      // Positions that are not plain digits: the whole file, never some other range.
      {"bytes= 0-1", 200, nullptr, 0, 1000},
      {"bytes=0x10-20", 200, nullptr, 0, 1000},
      {"bytes=+1-+2", 200, nullptr, 0, 1000},
      {"bytes=500-x", 200, nullptr, 0, 1000},
  };
  for (const Case& c : cases) {
    const std::string answer =
        get(share.port, "/documents/thousand.bin", std::string("Range: ") + c.range + "\r\n");
    EXPECT_EQ(statusOf(answer), c.status) << c.range;
    EXPECT_EQ(bodyOf(answer), file.substr(c.from, c.to - c.from)) << c.range;
    const std::string length = "Content-Length: " + std::to_string(c.to - c.from) + "\r\n";
    EXPECT_NE(answer.find(length), std::string::npos) << c.range;
    if (c.contentRange) {
      EXPECT_NE(answer.find(std::string("Content-Range: ") + c.contentRange + "\r\n"),
                std::string::npos)
          << c.range;
    } else {
      EXPECT_EQ(answer.find("Content-Range"), std::string::npos) << c.range;
    }
  }
  // The last 10 bytes of an empty file are no bytes at all, which no Content-Range can express.
  const std::string empty = get(share.port, "/documents/empty.bin", "Range: bytes=-10\r\n");
  EXPECT_EQ(statusOf(empty), 200);
  EXPECT_NE(empty.find("Content-Length: 0\r\n"), std::string::npos);
  EXPECT_EQ(bodyOf(empty), "");
}

TEST(ShareServer, SendsLargeFilesInPiecesOfOneMebibyte) {
  test::ShareLibrary library;
  const std::string big = test::patternBytes(5'000'000, 3);
  test::writeFile(library.layout.mapsFolder() / "big.pmtiles", big);
  std::mutex mutex;
  std::vector<std::int64_t> pieces;
  LocalShareServer::Options options;
  // The callback may run on a thread of the server, so the list is guarded. It refers to locals
  // declared before the share, which therefore outlive the server.
  options.onFilePiece = [&](std::int64_t size) {
    const std::lock_guard lock(mutex);
    pieces.push_back(size);
  };
  test::RunningShare share(library, options);
  const std::string answer = get(share.port, "/maps/big.pmtiles");
  EXPECT_NE(answer.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
  // A plain truth check keeps five megabytes out of the failure message.
  EXPECT_TRUE(bodyOf(answer) == big);
  const std::lock_guard lock(mutex);
  // Four full pieces make 4,194,304 bytes and leave 805,696 of the 5,000,000.
  EXPECT_EQ(pieces,
            (std::vector<std::int64_t>{1'048'576, 1'048'576, 1'048'576, 1'048'576, 805'696}));
}

TEST(ShareServer, GivesContentTypesByExtension) {
  // The extension is matched in any letter case; a missing one gives the general binary type.
  const std::pair<const char*, const char*> cases[] = {
      {"a.MP4", "video/mp4"},
      {"a.pdf", "application/pdf"},
      {"a", "application/octet-stream"},
      {"a.pmtiles", "application/octet-stream"},
      {"a.htm", "text/html; charset=utf-8"},
      {"a.md", "text/plain; charset=utf-8"},
      {"a.epub", "application/epub+zip"},
      {"a.vtt", "text/vtt"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(LocalShareServer::contentType(name), type);
}

TEST(ShareServer, StartsOnceStopsQuietlyAndReportsAnAddressItCannotListenOn) {
  test::ShareLibrary library;
  test::RunningShare share(library);
  // Starting a running server and stopping a stopped one must both do nothing.
  EXPECT_NO_THROW(share.server.start());
  EXPECT_TRUE(share.server.isRunning());
  share.server.stop();
  share.server.stop();
  EXPECT_FALSE(share.server.isRunning());
  // Nothing listens any more, so connecting fails and the client's constructor throws.
  EXPECT_THROW(ShareClient client(share.port), std::runtime_error);
  share.server.start();
  // Uses the port recorded at the first start, so a restart has to come back on it.
  EXPECT_EQ(statusOf(get(share.port, "/")), 200);

  // An address of no interface of this computer.
  LocalShareServer elsewhere(library.layout, library.database, [] { return 8765; },
                             test::unusedPort(),
                             {.addresses = [] { return std::vector<std::string>{"192.0.2.7"}; }});
  EXPECT_THROW(elsewhere.start(), ListenError);
  EXPECT_FALSE(elsewhere.isRunning());
  // A failed start may not keep the loopback listener it could have opened: the port is free
  // again.
  EXPECT_TRUE(ListenPort::isFree(elsewhere.port(), "127.0.0.1"));
}

// Another program (another user sharing on this computer, say) that listens on the preferred
// port at any address the share uses moves the share to a port free at all of them.
TEST(ShareServer, StartsOnAFreePortWhenAnotherProgramHoldsThePreferredOne) {
  test::ShareLibrary library;
  // 127.0.0.3 stands for this computer's address on the local network.
  const auto addresses = [] { return std::vector<std::string>{"127.0.0.3"}; };
  for (const char* held : {"127.0.0.1", "127.0.0.3"}) {
    SCOPED_TRACE(held);
    const std::uint16_t preferred = test::unusedPort();
    // Holds the port until the end of this round of the loop.
    const TcpListener other(held, preferred);
    LocalShareServer server(library.layout, library.database, [] { return 8765; }, preferred,
                            {.addresses = addresses});
    // Before a start, port() tells the preferred port; only start finds out that it is taken.
    EXPECT_EQ(server.port(), preferred);
    server.start();
    EXPECT_NE(server.port(), preferred);
    EXPECT_EQ(statusOf(get(server.port(), "/")), 200);
    EXPECT_FALSE(ListenPort::isFree(server.port(), "127.0.0.3"));
  }

  // Free again, the preferred port is taken at the next start.
  const std::uint16_t preferred = test::unusedPort();
  LocalShareServer server(library.layout, library.database, [] { return 8765; }, preferred,
                          {.addresses = addresses});
  {
    // Lives only to the end of this block, which frees the port for the second start.
    const TcpListener other("127.0.0.1", preferred);
    server.start();
    EXPECT_NE(server.port(), preferred);
    server.stop();
  }
  server.start();
  // The substitute port is not remembered: each start tries the preferred one first.
  EXPECT_EQ(server.port(), preferred);
  EXPECT_EQ(statusOf(get(preferred, "/")), 200);
}

TEST(ShareServer, KeepsInterfacesOfTheRoomAndLeavesVirtualOnesOut) {
  const unsigned upRunning = IFF_UP | IFF_RUNNING;
  // "bridge100" is kept and "br-1a2b" is not, so matching on "br" alone would drop too much.
  const std::pair<const char*, bool> cases[] = {
      {"eth0", true},    {"eth1", true},      {"enp3s0", true},   {"wlp2s0", true},
      {"wlan0", true},   {"bridge100", true}, {"docker0", false}, {"br-1a2b", false},
      {"virbr0", false}, {"veth9", false},    {"lxcbr0", false},  {"tun0", false},
      {"tap1", false},   {"wg0", false},      {"zt5u4", false},   {"tailscale0", false},
  };
  for (const auto& [name, kept] : cases)
    EXPECT_EQ(isSharedInterface(name, upRunning), kept) << name;
  // The flags decide as well as the name: loopback and point-to-point links are left out, and so
  // is eth0 when it is up but not running.
  EXPECT_FALSE(isSharedInterface("lo", upRunning | IFF_LOOPBACK));
  EXPECT_FALSE(isSharedInterface("ppp0", upRunning | IFF_POINTOPOINT));
  EXPECT_FALSE(isSharedInterface("eth0", IFF_UP));
  // Reads this computer's real interfaces, so the list may be empty and the loop then checks
  // nothing.
  for (const std::string& address : localAddresses()) {
    EXPECT_FALSE(address.starts_with("127.")) << address;
  }
}

}  // namespace
}  // namespace lh
