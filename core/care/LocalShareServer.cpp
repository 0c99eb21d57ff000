#include "core/care/LocalShareServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/care/LocalAddresses.h"
#include "core/care/TcpListener.h"
#include "core/processes/ListenPort.h"
#include "core/text/Utf8.h"

namespace lh {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto lingerTime = std::chrono::seconds(2);
constexpr std::size_t maxRememberedPeers = 4096;
// A client's window opens in steps, and a busy client may pause, so its pace shows only over a
// few seconds.
constexpr auto paceJudgingTime = std::chrono::seconds(3);
// The share listens on several addresses at one port: a port free on every address is one free
// for a listener on all of them at once.
constexpr const char* everyAddress = "0.0.0.0";
// Choices of a port, when the one chosen was taken before the listeners were opened.
constexpr int portAttempts = 3;

std::string reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    default:
      return "Error";
  }
}

ShareResponse methodAnswer() {
  return ShareResponse{
      .status = 405,
      .headers = {{"Content-Type", "text/plain"}, {"Content-Security-Policy", "sandbox"}},
      .body = "Method not allowed"};
}

ShareResponse notFoundAnswer() {
  return ShareResponse{
      .status = 404,
      .headers = {{"Content-Type", "text/plain"}, {"Content-Security-Policy", "sandbox"}},
      .body = "Not found"};
}

std::string lowerCased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool isOwnLoopback(const std::string& peer) { return peer == "127.0.0.1" || peer == "::1"; }

std::string peerAddress(const sockaddr_storage& address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text.data(),
                text.size());
  } else if (address.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text.data(),
                text.size());
  }
  return text.data();
}

}  // namespace

std::optional<LocalShareServer::Request> LocalShareServer::parseHead(std::string_view head) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= head.size();) {
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line =
        head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  if (lines.empty()) return std::nullopt;
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0; start < lines.front().size();) {
    const std::size_t end = lines.front().find(' ', start);
    const std::string_view piece = lines.front().substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (pieces.size() < 2 || (pieces[0] != "GET" && pieces[0] != "HEAD")) return std::nullopt;
  Request request{
      .isHead = pieces[0] == "HEAD", .target = std::string(pieces[1]), .range = {}, .host = {}};
  for (const std::string_view line : lines) {
    if (!lowerCased(line.substr(0, 6)).starts_with("range:")) continue;
    request.range = std::string(trimmed(line.substr(line.find(':') + 1)));
    break;
  }
  // The request line is no header: a target such as "host:x" must not count as one.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!lowerCased(lines[i].substr(0, 5)).starts_with("host:")) continue;
    request.host = std::string(trimmed(lines[i].substr(5)));
    break;
  }
  return request;
}

// ---- The engine: the I/O thread, its connections and the workers ------------------------------

class LocalShareServer::Engine {
 public:
  Engine(std::shared_ptr<const SharePages> pages, std::uint16_t preferredPort, Options options)
      : pages_(std::move(pages)),
        preferredPort_(preferredPort),
        options_(std::move(options)),
        port_(preferredPort) {
    if (!options_.addresses) options_.addresses = [] { return lh::localAddresses(); };
    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!epoll_ || !wake_)
      throw ListenError("Could not share: " + std::string(std::strerror(errno)));
    watch(wake_.get(), EPOLLIN, EPOLL_CTL_ADD);
    for (int i = 0; i < std::max(1, options_.workers); ++i) {
      workers_.emplace_back([this] { workLoop(); });
    }
    ioThread_ = std::thread([this] { ioLoop(); });
  }

  ~Engine() {
    quit_ = true;
    signal();
    ioThread_.join();
    {
      const std::lock_guard lock(jobsMutex_);
      stopping_ = true;
    }
    jobsReady_.notify_all();
    for (auto& worker : workers_) worker.join();
  }

  void start() {
    const std::lock_guard lock(mutex_);
    if (running_) return;
    std::vector<TcpListener> opened;
    for (int attempt = 1;; ++attempt) {
      const std::uint16_t port = ListenPort::choose(preferredPort_, everyAddress);
      try {
        opened = openListeners(port);
        port_ = port;
        break;
      } catch (const ListenError&) {
        // Another program took the port between the choice and our own attempt.
        if (attempt < portAttempts && !ListenPort::isFree(port, everyAddress)) continue;
        throw;
      }
    }
    for (auto& listener : opened) {
      watch(listener.fd(), EPOLLIN, EPOLL_CTL_ADD);
      listeners_.push_back(std::move(listener));
    }
    running_ = true;
    nextRescan_ = Clock::now() + options_.limits.rescanInterval;
  }

  void stop() {
    const std::lock_guard lock(mutex_);
    listeners_.clear();
    running_ = false;
  }

  std::uint16_t port() const {
    const std::lock_guard lock(mutex_);
    return port_;
  }

  bool isRunning() const {
    const std::lock_guard lock(mutex_);
    return running_;
  }

  void setFailureHandler(std::function<void(const std::string&)> handler) {
    const std::lock_guard lock(mutex_);
    onFailure_ = std::move(handler);
  }

  std::size_t connectionCount() const { return connectionCount_.load(); }

  void adopt(Descriptor socket, std::string peer) {
    {
      const std::lock_guard lock(finishedMutex_);
      adopted_.emplace_back(std::move(socket), std::move(peer));
    }
    signal();
  }

 private:
  // Listeners on 127.0.0.1 and every local address at `port`. Throws ListenError.
  std::vector<TcpListener> openListeners(std::uint16_t port) const {
    std::vector<TcpListener> opened;
    opened.emplace_back("127.0.0.1", port);
    for (const std::string& address : options_.addresses()) {
      if (address == "127.0.0.1") continue;
      opened.emplace_back(address, port);
    }
    return opened;
  }

  enum class Phase { reading, routing, writing, lingering };

  struct Connection {
    std::uint64_t id = 0;
    Descriptor socket;
    std::string peer;
    Clock::time_point accepted;
    Phase phase = Phase::reading;
    bool watched = false;         // registered with epoll
    bool waitsForOutput = false;  // registered for EPOLLOUT
    std::string input;
    std::string output;
    std::size_t outputSent = 0;
    bool pendingInput = false;  // bytes after the head (a body, another request) came in
    std::shared_ptr<Descriptor> file;
    // Set when the connection closes while its answer waits for the workers, who then skip it:
    // connections closed to make room must not leave their work queued ahead of others'.
    std::shared_ptr<std::atomic<bool>> abandoned;
    off_t fileOffset = 0;
    std::int64_t fileRemaining = 0;
    std::int64_t pieceRemaining = 0;
    Clock::time_point lingeringSince;
    // The answer's pace: when it began, what it has handed to the socket since, and the same
    // for the current rate window.
    Clock::time_point answerStarted;
    std::int64_t answerSent = 0;
    Clock::time_point windowStarted;
    std::int64_t windowSent = 0;
    // When the answer first had to wait for the client, and what the client had taken then:
    // its pace is what it takes from there on.
    std::optional<Clock::time_point> filledAt;
    std::int64_t takenWhenFilled = 0;
  };

  struct Finished {
    int fd;
    std::uint64_t id;
    bool isHead;
    ShareResponse response;
  };

  void watch(int fd, std::uint32_t events, int operation) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    ::epoll_ctl(epoll_.get(), operation, fd, &event);
  }

  void signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
  }

  // ---- Workers

  void workLoop() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(jobsMutex_);
        jobsReady_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  void submit(int fd, std::uint64_t id, Request request,
              std::shared_ptr<const std::atomic<bool>> abandoned) {
    auto job = [this, fd, id, request = std::move(request), abandoned = std::move(abandoned)] {
      if (*abandoned) return;
      Finished finished{.fd = fd, .id = id, .isHead = request.isHead, .response = {}};
      try {
        finished.response = pages_->route(request.target, request.range, request.host);
      } catch (const std::exception&) {
        finished.response = notFoundAnswer();
      }
      {
        const std::lock_guard lock(finishedMutex_);
        finished_.push_back(std::move(finished));
      }
      signal();
    };
    {
      const std::lock_guard lock(jobsMutex_);
      jobs_.push_back(std::move(job));
    }
    jobsReady_.notify_one();
  }

  // ---- The I/O thread

  void ioLoop() {
    // A peer that goes away mid-file must not end the process: sendfile raises SIGPIPE, which
    // stays pending on this thread instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    std::array<epoll_event, 64> events{};
    while (!quit_) {
      const int count = ::epoll_wait(epoll_.get(), events.data(), events.size(), 200);
      if (count < 0 && errno != EINTR) {
        fail(std::strerror(errno));
        continue;
      }
      for (int i = 0; i < count; ++i) dispatch(events[i]);
      admitAdopted();
      deliverFinished();
      sweep();
      rescanIfDue();
    }
    connections_.clear();
    peers_.clear();
    lostRoomAt_.clear();
    connectionCount_ = 0;
  }

  void admitAdopted() {
    std::vector<std::pair<Descriptor, std::string>> adopted;
    {
      const std::lock_guard lock(finishedMutex_);
      adopted.swap(adopted_);
    }
    for (auto& [socket, peer] : adopted) {
      const int flags = ::fcntl(socket.get(), F_GETFL);
      if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) continue;
      admit(std::move(socket), std::move(peer));
    }
  }

  void dispatch(const epoll_event& event) {
    const int fd = event.data.fd;
    if (fd == wake_.get()) {
      std::uint64_t value = 0;
      [[maybe_unused]] const auto got = ::read(wake_.get(), &value, sizeof value);
      return;
    }
    const auto found = connections_.find(fd);
    if (found != connections_.end()) {
      serve(found->second, event.events);
      return;
    }
    acceptFrom(fd, event.events);
  }

  void acceptFrom(int fd, std::uint32_t events) {
    {
      const std::lock_guard lock(mutex_);
      const bool ours = std::any_of(listeners_.begin(), listeners_.end(),
                                    [&](const TcpListener& l) { return l.fd() == fd; });
      if (!ours) return;
      if ((events & (EPOLLERR | EPOLLHUP)) != 0) {
        pendingFailure_ = "The share stopped listening.";
      }
    }
    if (!pendingFailure_.empty()) {
      fail(std::exchange(pendingFailure_, {}));
      return;
    }
    // One connection per event: the listener stays readable while more wait, and a loop until
    // accept fails would cost a failing call for nearly every connection.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    Descriptor socket(::accept4(fd, reinterpret_cast<sockaddr*>(&address), &length,
                                SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (socket) admit(std::move(socket), peerAddress(address));
  }

  std::size_t connectionsFrom(const std::string& peer) const {
    const auto found = peers_.find(peer);
    return found == peers_.end() ? 0 : found->second;
  }

  // Whether `peer` may have one more connection; makes room for it when the server is full.
  // Refused, the socket just closes.
  bool mayAdmit(const std::string& peer) {
    const auto& limits = options_.limits;
    const std::size_t fromPeer = connectionsFrom(peer);
    if (!isOwnLoopback(peer)) {
      if (fromPeer >= limits.maxConnectionsPerPeer) return false;
      if (connections_.size() >= limits.busyConnections &&
          fromPeer >= limits.maxConnectionsPerPeerWhenBusy) {
        return false;
      }
    }
    if (connections_.size() < limits.maxConnections) return true;
    const auto now = Clock::now();
    if (lostRoomRecently(peer, now)) return false;
    return closeOldestWaiting(fromPeer) || closeSlowestAnswer(now) ||
           closeBeyondFairShare(fromPeer, now);
  }

  void admit(Descriptor socket, std::string peer) {
    if (!mayAdmit(peer)) return;
    ++peers_[peer];
    Connection connection;
    connection.id = ++lastId_;
    connection.peer = std::move(peer);
    connection.accepted = Clock::now();
    const int fd = socket.get();
    connection.socket = std::move(socket);
    auto& admitted = connections_.emplace(fd, std::move(connection)).first->second;
    connectionCount_ = connections_.size();
    // A browser sends its request with the connection, so the head is usually here already:
    // reading it at once answers most requests without registering with epoll at all.
    read(admitted);
  }

  // Registers the connection with epoll for `events`, or changes what it waits for.
  void watchConnection(Connection& connection, std::uint32_t events) {
    watch(connection.socket.get(), events, connection.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD);
    connection.watched = true;
  }

  // Makes room for a newcomer holding `fromPeer` connections already: the oldest connection
  // still waiting for its head goes, among those of addresses that hold at least as many (so
  // that a busy address cannot take a lone client's connection before its head is in).
  bool closeOldestWaiting(std::size_t fromPeer) {
    auto oldest = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->second.phase != Phase::reading) continue;
      if (connectionsFrom(it->second.peer) < fromPeer) continue;
      if (oldest == connections_.end() || it->second.accepted < oldest->second.accepted)
        oldest = it;
    }
    if (oldest == connections_.end()) return false;
    close(oldest->first);
    return true;
  }

  // Lower gives room first: the kind of connection, then the measures within the kind.
  using RoomRank = std::tuple<int, double, double>;

  // Where a connection stands in giving room; nothing when it keeps its slot. A transfer whose
  // client has kept up so far keeps it, and so does one judged at least slowTransferRate fast.
  // One that has waited for its client for less than paceJudgingTime cannot be judged yet: it
  // comes after every slow one that has been, the one whose client has taken least first.
  // Among answers waiting for the workers, those of the address holding most connections go
  // first, and of those the one queued last: the workers take them in order, so closing the one
  // next in line would throw its work away, and a flood that reconnects at once would then keep
  // every slot waiting and have nothing answered.
  std::optional<RoomRank> roomRank(const Connection& connection, Clock::time_point now) const {
    switch (connection.phase) {
      case Phase::lingering:
        return RoomRank{0, 0.0, 0.0};
      case Phase::writing: {
        if (!connection.filledAt) return std::nullopt;
        if (now - *connection.filledAt < paceJudgingTime) {
          return RoomRank{2, earlyPace(connection, now), 0.0};
        }
        const double itsPace = pace(connection, now);
        if (itsPace >= static_cast<double>(options_.limits.slowTransferRate)) return std::nullopt;
        return RoomRank{1, itsPace, 0.0};
      }
      case Phase::routing:
        return RoomRank{3, -static_cast<double>(connectionsFrom(connection.peer)),
                        std::chrono::duration<double>(now - connection.accepted).count()};
      case Phase::reading:
        // closeOldestWaiting's.
        return std::nullopt;
    }
    return std::nullopt;
  }

  // Makes room with the connection that holds its slot to least use, whatever its address: an
  // answered connection waiting for its client to close, else the slowest transfer below
  // slowTransferRate, else a transfer too young to judge, else an answer still waiting for the
  // workers (in a burst of new requests), the busiest address's last first. Faster transfers keep
  // their slots. The address of a transfer closed this way gets no room from others for a while
  // (mayAdmit): slow readers then cannot take slots from each other in turn, and a newcomer
  // that has lost nothing, such as a browser fetching a page beside its own video, finds one.
  bool closeSlowestAnswer(Clock::time_point now) {
    auto victim = connections_.end();
    RoomRank victimRank{};
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      const auto rank = roomRank(it->second, now);
      if (rank && (victim == connections_.end() || *rank < victimRank)) {
        victim = it;
        victimRank = *rank;
      }
    }
    if (victim == connections_.end()) return false;
    if (victim->second.phase == Phase::writing) rememberLostRoom(victim->second.peer, now);
    close(victim->first);
    return true;
  }

  // Makes room, when no connection gives it for the little use it makes of its slot, from the
  // address holding the most connections beyond a fair share, whatever their pace: a few
  // addresses whose transfers all keep up must not hold every slot while another waits. The
  // fair share is the slots over the addresses holding any, the newcomer's among them (at least
  // one); an address gives room only while it holds more than the newcomer's will once admitted,
  // so that addresses at their share cannot take slots from each other in turn. Of that
  // address's connections, the one its client takes least from goes, a transfer whose client
  // has never been waited for last. The address then gets no room from others for a while, as
  // after any transfer closed for room. This computer's own loopback address, free of the limits
  // on one address, gives none this way.
  bool closeBeyondFairShare(std::size_t fromPeer, Clock::time_point now) {
    const std::size_t addresses = peers_.size() + (fromPeer == 0 ? 1 : 0);
    const std::size_t fairShare =
        std::max<std::size_t>(1, options_.limits.maxConnections / addresses);
    std::size_t most = std::max(fairShare, fromPeer + 1);
    const std::string* busiest = nullptr;
    for (const auto& [address, count] : peers_) {
      if (count > most && !isOwnLoopback(address)) {
        most = count;
        busiest = &address;
      }
    }
    if (!busiest) return false;
    auto victim = connections_.end();
    double victimUse = 0;
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->second.peer != *busiest) continue;
      const double itsUse = use(it->second, now);
      if (victim == connections_.end() || itsUse < victimUse) {
        victim = it;
        victimUse = itsUse;
      }
    }
    if (victim == connections_.end()) return false;
    if (victim->second.phase == Phase::writing) rememberLostRoom(victim->second.peer, now);
    close(victim->first);
    return true;
  }

  // Bytes per second a connection's client takes from its slot: the pace of a transfer that has
  // had to wait for its client (over all it took while too young to judge); a transfer that has
  // never waited for its client counts as the fastest, any other connection as none.
  static double use(const Connection& connection, Clock::time_point now) {
    if (connection.phase != Phase::writing) return 0;
    if (!connection.filledAt) return std::numeric_limits<double>::infinity();
    if (now - *connection.filledAt < paceJudgingTime) return earlyPace(connection, now);
    return pace(connection, now);
  }

  // Bytes of the answer the client has taken: what went to the socket less what still waits
  // there unacknowledged.
  static std::int64_t taken(const Connection& connection) {
    int waiting = 0;
    if (::ioctl(connection.socket.get(), SIOCOUTQ, &waiting) != 0) waiting = 0;
    return std::max<std::int64_t>(0, connection.answerSent - waiting);
  }

  // Bytes per second the client has taken since its answer first had to wait for it.
  // Counting from there leaves out the burst that fills the client's window and the socket's
  // buffer, which can hold megabytes and would make any new reader look fast.
  static double pace(const Connection& connection, Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - *connection.filledAt).count();
    return static_cast<double>(taken(connection) - connection.takenWhenFilled) / seconds;
  }

  // The pace of an answer too young to judge: all its client has taken, over at least a second,
  // so that a client with a large window (a player buffering ahead) ranks above one that keeps
  // its window small.
  static double earlyPace(const Connection& connection, Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - connection.answerStarted).count();
    return static_cast<double>(taken(connection)) / std::max(1.0, seconds);
  }

  bool lostRoomRecently(const std::string& peer, Clock::time_point now) {
    const auto found = lostRoomAt_.find(peer);
    if (found == lostRoomAt_.end()) return false;
    if (now - found->second < options_.limits.evictedPeerCooldown) return true;
    lostRoomAt_.erase(found);
    return false;
  }

  // Keeps at most maxRememberedPeers addresses, so that memory stays flat however many
  // addresses come and go: the expired go first, then the longest remembered.
  void rememberLostRoom(const std::string& peer, Clock::time_point now) {
    if (lostRoomAt_.size() >= maxRememberedPeers && !lostRoomAt_.contains(peer)) {
      std::erase_if(lostRoomAt_, [&](const auto& entry) {
        return now - entry.second >= options_.limits.evictedPeerCooldown;
      });
      if (lostRoomAt_.size() >= maxRememberedPeers) {
        lostRoomAt_.erase(
            std::min_element(lostRoomAt_.begin(), lostRoomAt_.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; }));
      }
    }
    lostRoomAt_[peer] = now;
  }

  void close(int fd) {
    const auto found = connections_.find(fd);
    if (found == connections_.end()) return;
    const auto peer = peers_.find(found->second.peer);
    if (peer != peers_.end() && --peer->second == 0) peers_.erase(peer);
    if (found->second.abandoned) *found->second.abandoned = true;
    connections_.erase(found);  // closing the socket also takes it out of epoll
    connectionCount_ = connections_.size();
  }

  void serve(Connection& connection, std::uint32_t events) {
    switch (connection.phase) {
      case Phase::reading:
        return read(connection);
      case Phase::routing:
        // Only a hang-up or an error wakes a connection whose answer is being built.
        if ((events & (EPOLLERR | EPOLLHUP)) != 0) close(connection.socket.get());
        return;
      case Phase::writing:
        if ((events & (EPOLLERR | EPOLLHUP)) != 0) return close(connection.socket.get());
        return write(connection);
      case Phase::lingering:
        return drain(connection);
    }
  }

  void read(Connection& connection) {
    std::array<char, headLimit> buffer;
    const ssize_t got = ::recv(connection.socket.get(), buffer.data(), buffer.size(), 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!connection.watched) watchConnection(connection, EPOLLIN | EPOLLRDHUP);
      return;
    }
    if (got <= 0) return close(connection.socket.get());
    const std::size_t searchFrom = connection.input.size() >= 3 ? connection.input.size() - 3 : 0;
    connection.input.append(buffer.data(), static_cast<std::size_t>(got));
    const std::size_t end = connection.input.find("\r\n\r\n", searchFrom);
    // The limit holds for the whole head, whatever pieces it came in.
    if (end == std::string::npos ? connection.input.size() >= headLimit : end + 4 > headLimit) {
      return close(connection.socket.get());
    }
    if (end == std::string::npos) {
      if (!connection.watched) watchConnection(connection, EPOLLIN | EPOLLRDHUP);
      return;
    }
    std::string head = connection.input.substr(0, end);
    const bool pending = connection.input.size() > end + 4;
    connection.input = {};
    connection.pendingInput = pending;
    // Files are answered at once; pages and searches go to the workers.
    const auto request = parseHead(utf8Repairing(head));
    if (!request) return beginAnswer(connection, false, methodAnswer());
    try {
      if (auto answer = pages_->routeWithoutIndex(request->target, request->range)) {
        return beginAnswer(connection, request->isHead, std::move(*answer));
      }
    } catch (const std::exception&) {
      return beginAnswer(connection, request->isHead, notFoundAnswer());
    }
    connection.phase = Phase::routing;
    // Only a hang-up or an error is reported while the answer is being built.
    watchConnection(connection, 0);
    connection.abandoned = std::make_shared<std::atomic<bool>>(false);
    submit(connection.socket.get(), connection.id, *request, connection.abandoned);
  }

  void deliverFinished() {
    std::vector<Finished> finished;
    {
      const std::lock_guard lock(finishedMutex_);
      finished.swap(finished_);
    }
    for (auto& item : finished) {
      const auto found = connections_.find(item.fd);
      // The connection may have closed, and its descriptor been reused, meanwhile.
      if (found == connections_.end() || found->second.id != item.id) continue;
      beginAnswer(found->second, item.isHead, std::move(item.response));
    }
  }

  void beginAnswer(Connection& connection, bool isHead, ShareResponse response) {
    response.headers["Connection"] = "close";
    response.headers["Cache-Control"] = "no-store";
    response.headers["X-Content-Type-Options"] = "nosniff";
    const std::int64_t length = response.body    ? static_cast<std::int64_t>(response.body->size())
                                : response.range ? response.range->length()
                                                 : 0;
    response.headers["Content-Length"] = std::to_string(length);
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    connection.output = std::move(head);
    if (!isHead && response.body) connection.output += *response.body;
    if (!isHead && !response.body && response.file && response.range) {
      connection.file = response.file;
      connection.fileOffset = response.range->lower;
      connection.fileRemaining = response.range->length();
    }
    connection.phase = Phase::writing;
    connection.answerStarted = connection.windowStarted = Clock::now();
    connection.answerSent = connection.windowSent = 0;
    // Written at once; the connection waits for EPOLLOUT only once the socket is full.
    write(connection);
  }

  void write(Connection& connection) {
    const int fd = connection.socket.get();
    // With a file body to follow, the head waits in the socket to go out in one packet with the
    // body's start.
    const int more = connection.fileRemaining > 0 ? MSG_MORE : 0;
    while (connection.outputSent < connection.output.size()) {
      const ssize_t sent =
          ::send(fd, connection.output.data() + connection.outputSent,
                 connection.output.size() - connection.outputSent, MSG_NOSIGNAL | more);
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return waitUntilWritable(connection);
      }
      if (sent <= 0) return close(fd);
      connection.outputSent += static_cast<std::size_t>(sent);
      connection.answerSent += sent;
      connection.windowSent += sent;
    }
    if (connection.fileRemaining > 0 && !sendPiece(connection)) return;
    // The next piece when writable again.
    if (connection.fileRemaining > 0) return waitUntilWritable(connection);
    finish(connection);
  }

  void waitUntilWritable(Connection& connection) {
    if (!connection.filledAt) {
      connection.filledAt = Clock::now();
      connection.takenWhenFilled = taken(connection);
    }
    if (connection.waitsForOutput) return;
    watchConnection(connection, EPOLLOUT);
    connection.waitsForOutput = true;
  }

  // Sends what is left of the current piece; false when the connection was closed.
  bool sendPiece(Connection& connection) {
    const int fd = connection.socket.get();
    if (connection.pieceRemaining == 0) {
      connection.pieceRemaining = std::min(connection.fileRemaining, pieceSize);
      if (options_.onFilePiece) options_.onFilePiece(connection.pieceRemaining);
    }
    while (connection.pieceRemaining > 0) {
      const ssize_t sent = ::sendfile(fd, connection.file->get(), &connection.fileOffset,
                                      static_cast<std::size_t>(connection.pieceRemaining));
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
      // Nothing read: the file shrank since it was routed; what was sent stays sent.
      if (sent <= 0) {
        close(fd);
        return false;
      }
      connection.pieceRemaining -= sent;
      connection.fileRemaining -= sent;
      connection.answerSent += sent;
      connection.windowSent += sent;
    }
    return true;
  }

  // The answer is out: stop sending, then read what the client still sends until it closes,
  // so that closing does not reset the connection before the client has read the answer.
  void finish(Connection& connection) {
    connection.file.reset();
    // Nothing more came from the client: closing now resets nothing it still has to read.
    char byte;
    const ssize_t waiting = ::recv(connection.socket.get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    const bool quiet = waiting < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (waiting == 0 || (!connection.pendingInput && quiet)) {
      return close(connection.socket.get());
    }
    ::shutdown(connection.socket.get(), SHUT_WR);
    connection.phase = Phase::lingering;
    connection.lingeringSince = Clock::now();
    connection.waitsForOutput = false;
    watchConnection(connection, EPOLLIN | EPOLLRDHUP);
  }

  void drain(Connection& connection) {
    std::array<char, 16384> buffer;
    const ssize_t got = ::recv(connection.socket.get(), buffer.data(), buffer.size(), 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) close(connection.socket.get());
  }

  // Whether an answer fell below the lowest rate over the window just ended; starts the next
  // window when it did not. A stall is the rate 0, so it is caught the same way.
  bool tooSlow(Connection& connection, Clock::time_point now) const {
    const auto& limits = options_.limits;
    const auto window = now - connection.windowStarted;
    if (window < limits.sendRateWindow) return false;
    const double seconds = std::chrono::duration<double>(window).count();
    if (static_cast<double>(connection.windowSent) <
        static_cast<double>(limits.minSendRate) * seconds) {
      return true;
    }
    connection.windowStarted = now;
    connection.windowSent = 0;
    return false;
  }

  void sweep() {
    const auto now = Clock::now();
    const auto& limits = options_.limits;
    std::vector<int> expired;
    for (auto& [fd, connection] : connections_) {
      const bool late =
          (connection.phase == Phase::reading && now - connection.accepted > limits.headDeadline) ||
          (connection.phase == Phase::writing && tooSlow(connection, now)) ||
          (connection.phase == Phase::lingering && now - connection.lingeringSince > lingerTime);
      if (late) expired.push_back(fd);
    }
    for (const int fd : expired) close(fd);
  }

  // Follows the interfaces: a new address gets a listener, a vanished one loses its own.
  void rescanIfDue() {
    {
      const std::lock_guard lock(mutex_);
      if (!running_ || Clock::now() < nextRescan_) return;
      nextRescan_ = Clock::now() + options_.limits.rescanInterval;
    }
    std::vector<std::string> wanted = options_.addresses();
    wanted.emplace_back("127.0.0.1");
    const std::lock_guard lock(mutex_);
    if (!running_) return;
    std::erase_if(listeners_, [&](const TcpListener& listener) {
      return std::find(wanted.begin(), wanted.end(), listener.address()) == wanted.end();
    });
    for (const std::string& address : wanted) {
      const bool open = std::any_of(listeners_.begin(), listeners_.end(),
                                    [&](const TcpListener& l) { return l.address() == address; });
      if (open) continue;
      try {
        TcpListener listener(address, port_);
        watch(listener.fd(), EPOLLIN, EPOLL_CTL_ADD);
        listeners_.push_back(std::move(listener));
      } catch (const ListenError&) {
        // An address that has just appeared may not be bindable yet: the next look tries again.
      }
    }
  }

  void fail(const std::string& reason) {
    std::function<void(const std::string&)> handler;
    {
      const std::lock_guard lock(mutex_);
      if (!running_) return;
      listeners_.clear();
      running_ = false;
      handler = onFailure_;
    }
    if (handler) handler(reason);
  }

  std::shared_ptr<const SharePages> pages_;
  const std::uint16_t preferredPort_;
  Options options_;
  Descriptor epoll_;
  Descriptor wake_;

  mutable std::mutex mutex_;  // guards port_, listeners_, running_, nextRescan_, onFailure_
  std::uint16_t port_;        // of the listeners, or of the last ones
  std::vector<TcpListener> listeners_;
  bool running_ = false;
  Clock::time_point nextRescan_{};
  std::function<void(const std::string&)> onFailure_;
  std::string pendingFailure_;  // I/O thread only

  // I/O thread only.
  std::unordered_map<int, Connection> connections_;
  std::unordered_map<std::string, std::size_t> peers_;  // open connections by address
  // When each address last lost a transfer to make room.
  std::unordered_map<std::string, Clock::time_point> lostRoomAt_;
  std::uint64_t lastId_ = 0;
  std::atomic<std::size_t> connectionCount_{0};
  std::atomic<bool> quit_{false};

  std::mutex jobsMutex_;  // guards jobs_, stopping_
  std::condition_variable jobsReady_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::mutex finishedMutex_;  // guards finished_, adopted_
  std::vector<Finished> finished_;
  std::vector<std::pair<Descriptor, std::string>> adopted_;

  std::vector<std::thread> workers_;
  std::thread ioThread_;
};

// ---- The server ---------------------------------------------------------------------------------

LocalShareServer::LocalShareServer(LibraryLayout layout, std::shared_ptr<IndexDatabase> database,
                                   std::function<int()> kiwixPort, std::uint16_t port,
                                   Options options) {
  options.pages.kiwixPort = std::move(kiwixPort);
  if (!options.pages.addresses) options.pages.addresses = options.addresses;
  auto pages =
      std::make_shared<const SharePages>(std::move(layout), std::move(database), options.pages);
  engine_ = std::make_unique<Engine>(std::move(pages), port, std::move(options));
}

LocalShareServer::LocalShareServer(LibraryLayout layout, std::shared_ptr<IndexDatabase> database,
                                   std::function<int()> kiwixPort, std::uint16_t port)
    : LocalShareServer(std::move(layout), std::move(database), std::move(kiwixPort), port,
                       Options()) {}

LocalShareServer::~LocalShareServer() = default;

void LocalShareServer::start() { engine_->start(); }
void LocalShareServer::stop() { engine_->stop(); }
bool LocalShareServer::isRunning() const { return engine_->isRunning(); }
std::uint16_t LocalShareServer::port() const { return engine_->port(); }
std::size_t LocalShareServer::connectionCount() const { return engine_->connectionCount(); }

void LocalShareServer::adoptConnection(int socket, std::string peer) {
  engine_->adopt(Descriptor(socket), std::move(peer));
}

void LocalShareServer::setFailureHandler(std::function<void(const std::string&)> handler) {
  engine_->setFailureHandler(std::move(handler));
}

std::vector<std::string> LocalShareServer::localAddresses() { return lh::localAddresses(); }

std::string LocalShareServer::contentType(const std::filesystem::path& file) {
  return SharePages::contentType(file);
}

}  // namespace lh
