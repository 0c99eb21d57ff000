#pragma once
// The read-only share of the library on the local network: a small HTTP/1.1 server for
// ordinary browsers. One request per connection, GET and HEAD only, every answer followed by
// closing the connection; what each path answers is SharePages.
//
// It listens on 127.0.0.1 and on each address of this computer on the local network (never on
// every interface at once), and looks at the interfaces again every few seconds while running,
// so that a computer that joins another network is shared there and no longer on the old one.
// All of them share one port: the preferred one (the app's 8780) when no program listens on it
// at any address, otherwise one the kernel names free (ListenPort), chosen afresh at each start.
// Another user of this computer may be sharing their own library on 8780.
//
// One I/O thread runs every socket through epoll; pages, searches and file opening run on a
// small pool of workers and are handed back, so that no database wait or search stalls a
// transfer. File bodies go out with sendfile in pieces of at most 1 MiB, the next piece only
// once the socket is writable again.
//
// Everyone on the network can reach it, so it keeps itself available (this computer's own
// loopback address is exempt from the limits on one address):
// - at most 64 connections, 16 from one address; once 48 are open the server counts as busy,
//   and an address then gets no more than 8, so that a few addresses cannot take every slot;
// - when full, a new connection gets room from the oldest connection still waiting for its
//   request head (of an address holding at least as many as the newcomer's); when there is
//   none, from the answer that holds its slot to least use, whatever its address: a transfer
//   whose client has taken less than 32 KiB/s since the answer first had to wait for it
//   (judged after 3 s; younger ones come after those, the least taken first), or an answer
//   still waiting for the workers (the busiest address's, the last queued first, so that the
//   work next in line is never thrown away). Faster transfers and clients that keep up give
//   room only beyond a fair share: when none of the above does, the address holding the most
//   connections beyond the slots over the addresses holding any (the newcomer's among them),
//   and more than the newcomer's will hold, gives up the transfer whose client takes least,
//   whatever its pace, so that a few addresses streaming fast cannot keep another from every
//   slot; this computer's own loopback address gives none this way.
//   An address that lost a transfer this way gets no room from others for 30 s, so slow
//   readers cannot take slots from each other in turn while anyone else still gets in.
//   Otherwise the new connection is closed at once;
// - a head must arrive within 10 s and stay within 65,536 bytes, terminator included (a longer
//   one is closed without an answer, however its bytes arrive);
// - an answer must move at least 4 KiB/s, measured over each 30 s from its start: a client that
//   reads a file a few bytes at a time cannot hold its slot for ever.
//
// Threads: start, stop and isRunning from any one thread, port from any; `mutex_` inside guards
// the port, the listeners and the running flag. The failure handler runs on the I/O thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/care/ByteRange.h"
#include "core/care/SharePages.h"
#include "core/storage/LibraryLayout.h"

namespace lh {

class IndexDatabase;

class LocalShareServer {
 public:
  using Response = ShareResponse;

  struct Limits {
    std::size_t maxConnections = 64;
    std::size_t maxConnectionsPerPeer = 16;
    // From this many open connections the server is busy, and one address gets at most
    // maxConnectionsPerPeerWhenBusy.
    std::size_t busyConnections = 48;
    std::size_t maxConnectionsPerPeerWhenBusy = 8;
    std::chrono::milliseconds headDeadline{10'000};
    // An answer that hands fewer than minSendRate bytes per second to its socket over one
    // window ends its connection; windows follow each other from the answer's start.
    std::int64_t minSendRate = 4096;
    std::chrono::milliseconds sendRateWindow{30'000};
    // When the server is full, a transfer whose client has taken less than this many bytes per
    // second since the answer first had to wait for it may be closed to make room, the slowest
    // first.
    std::int64_t slowTransferRate = 32 * 1024;
    // How long an address whose transfer was closed to make room gets no room from others.
    std::chrono::milliseconds evictedPeerCooldown{30'000};
    std::chrono::milliseconds rescanInterval{3'000};
  };

  struct Options {
    SharePages::Options pages{};
    Limits limits{};
    // The addresses to listen on besides 127.0.0.1; this computer's by default.
    std::function<std::vector<std::string>()> addresses{};
    // Told the size of each piece of a file body as it begins (for measuring).
    std::function<void(std::int64_t)> onFilePiece{};
    int workers = 4;
  };

  static constexpr std::int64_t pieceSize = 1'048'576;
  static constexpr std::size_t headLimit = 65'536;

  // `kiwixPort` gives the port the reference books are served on now, for the pages' links;
  // `port` is the one this server prefers.
  LocalShareServer(LibraryLayout layout, std::shared_ptr<IndexDatabase> database,
                   std::function<int()> kiwixPort, std::uint16_t port, Options options);
  LocalShareServer(LibraryLayout layout, std::shared_ptr<IndexDatabase> database,
                   std::function<int()> kiwixPort, std::uint16_t port);
  // Closes every listener and connection and waits for the threads.
  ~LocalShareServer();
  LocalShareServer(const LocalShareServer&) = delete;
  LocalShareServer& operator=(const LocalShareServer&) = delete;

  // Listens on 127.0.0.1 and every local address at one port, chosen as above; when the port
  // chosen is taken before the listeners are opened, it chooses again, a few times. Does nothing
  // while running. Throws ListenError (the first address that cannot be bound), and then listens
  // nowhere.
  void start();
  // Closes the listeners; connections already accepted finish on their own.
  void stop();
  bool isRunning() const;
  // The port of the listeners, or of the last ones; the preferred port before the first start.
  std::uint16_t port() const;

  // Called (on the I/O thread) when the listeners fail after a successful start; the server is
  // then stopped.
  void setFailureHandler(std::function<void(const std::string& reason)> handler);

  // Connections open right now.
  std::size_t connectionCount() const;

  // Serves a connected stream socket made elsewhere (one end of a socket pair, in tests and
  // fuzzing) like an accepted connection from `peer`, under the same limits; takes ownership.
  // Works whether or not the server listens.
  void adoptConnection(int socket, std::string peer);

  static std::vector<std::string> localAddresses();
  static std::string contentType(const std::filesystem::path& file);
  static std::optional<ByteRange> parseRange(std::string_view value, std::int64_t fileSize) {
    return parseByteRange(value, fileSize);
  }

  // The method, target, Range and Host values of a request head, or nothing when the method
  // answer (405 Method Not Allowed) is due. Exposed for the fuzz target.
  struct Request {
    bool isHead = false;
    std::string target{};
    std::optional<std::string> range{};
    // As sent, unchecked: SharePages decides whether it may place a link.
    std::optional<std::string> host{};
  };
  static std::optional<Request> parseHead(std::string_view head);

 private:
  class Engine;
  std::unique_ptr<Engine> engine_;
};

}  // namespace lh
