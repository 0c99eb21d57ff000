// The share server under hostile and heavy loads, with one ordinary client beside them: how
// much of what that client asks is served, and how long it waits. Everything runs on loopback
// addresses of this machine (127.x.y.z stand for other computers: each client socket is bound
// to its address before it connects); the ordinary client is 127.0.0.9, and no load shares it.
//   idle          the ordinary client alone;
//   slow readers  4 addresses x 16 connections (and 8 x 16, more than the server holds) that
//                 fetch a large file and read it at 2 to 64 KiB/s, connecting again when closed;
//                 and at 8 KiB/s, one or two per address (32 x 2, 64 x 1) or 1,000 from 100
//                 addresses;
//   streams       8 addresses x 8 connections, as many as a busy server lets each hold, that
//                 read at 40 KiB/s with the system's receive buffer, as video players do: fast
//                 enough to count as real streams, connecting again when closed;
//   slowloris     500 connections that send their request head a byte every 2 s, from 10
//                 addresses, and from this computer's own 127.0.0.1;
//   1,000 clients 1,000 connections from 20 addresses fetching small files as fast as they can;
//   memory        the server's process size before and after 300,000 requests.
// Usage: bench_share_stress [SECONDS_PER_LOAD]   (default 20)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/care/LocalShareServer.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A socket bound to `from` (its port chosen at connect) connecting to the server; -1 on failure.
int connectFrom(const std::string& from, std::uint16_t port, bool blocking) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 &&
       errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

long rssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// One request on a new connection, the whole answer read; the status (0: refused or no answer).
int fetch(const std::string& from, std::uint16_t port, const std::string& target) {
  const int fd = connectFrom(from, port, true);
  if (fd < 0) return 0;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[65536];
  while (true) {
    pollfd poller{fd, POLLIN, 0};
    if (::poll(&poller, 1, 10'000) <= 0) break;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::atoi(answer.c_str() + 9) : 0;
}

// The hostile or heavy clients, all on one thread through epoll.
class Load {
 public:
  enum class Kind { slowReader, slowloris, fast };
  struct Actor {
    Kind kind;
    std::string from;
    std::string target;
    std::int64_t rate = 0;  // slow readers: bytes per second
    int window = 0;         // slow readers: the receive buffer's bytes; 0: the system's
    int fd = -1;
    bool connected = false;
    Clock::time_point lastByte{};
  };

  explicit Load(std::uint16_t port) : port_(port) {}
  ~Load() { stop(); }

  void add(Kind kind, const std::string& from, const std::string& target, std::int64_t rate = 0,
           int window = 0) {
    actors_.push_back(
        Actor{.kind = kind, .from = from, .target = target, .rate = rate, .window = window});
  }

  void start() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < actors_.size(); ++i) open(i);
    thread_ = std::thread([this] { run(); });
  }

  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    for (auto& actor : actors_) {
      if (actor.fd >= 0) ::close(actor.fd);
    }
    ::close(epoll_);
  }

  long answers() const { return answers_; }
  // Connections the server closed before an answer was complete: refused, evicted, cut off.
  long closedEarly() const { return closedEarly_; }

 private:
  void open(std::size_t index) {
    Actor& actor = actors_[index];
    actor.fd = connectFrom(actor.from, port_, false);
    actor.connected = false;
    if (actor.fd < 0) return;
    if (actor.window > 0) {
      ::setsockopt(actor.fd, SOL_SOCKET, SO_RCVBUF, &actor.window, sizeof actor.window);
    }
    epoll_event event{};
    event.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
    event.data.u64 = index;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, actor.fd, &event);
  }

  void reopen(std::size_t index, bool answered) {
    Actor& actor = actors_[index];
    if (answered) {
      ++answers_;
    } else {
      ++closedEarly_;
    }
    ::close(actor.fd);
    actor.fd = -1;
    open(index);
  }

  void connected(std::size_t index) {
    Actor& actor = actors_[index];
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(actor.fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) return reopen(index, false);
    actor.connected = true;
    std::string request = "GET " + actor.target + " HTTP/1.1\r\nHost: x\r\n";
    if (actor.kind != Kind::slowloris) request += "\r\n";
    ::send(actor.fd, request.data(), request.size(), MSG_NOSIGNAL);
    actor.lastByte = Clock::now();
    epoll_event event{};
    // Slow readers read on the clock only; the others hear of what comes.
    event.events = actor.kind == Kind::slowReader ? EPOLLRDHUP : EPOLLIN | EPOLLRDHUP;
    event.data.u64 = index;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, actor.fd, &event);
  }

  void readable(std::size_t index) {
    Actor& actor = actors_[index];
    char buffer[65536];
    while (true) {
      const ssize_t got = ::recv(actor.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        actor.lastByte = Clock::now();
        if (actor.kind == Kind::fast) continue;
        return;
      }
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      return reopen(index, actor.kind == Kind::fast);
    }
  }

  void tick(std::chrono::milliseconds elapsed) {
    const auto now = Clock::now();
    for (std::size_t i = 0; i < actors_.size(); ++i) {
      Actor& actor = actors_[i];
      if (actor.fd < 0) {
        open(i);
        continue;
      }
      if (!actor.connected) continue;
      if (actor.kind == Kind::slowReader) {
        std::string buffer(static_cast<std::size_t>(actor.rate * elapsed.count() / 1000), '\0');
        const ssize_t got = ::recv(actor.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) reopen(i, false);
      } else if (actor.kind == Kind::slowloris && now - actor.lastByte >= 2s) {
        ::send(actor.fd, "X", 1, MSG_NOSIGNAL);
        actor.lastByte = now;
      }
    }
  }

  void run() {
    std::vector<epoll_event> events(1024);
    auto lastTick = Clock::now();
    while (!stop_) {
      const int count = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 20);
      for (int i = 0; i < count; ++i) {
        const auto index = static_cast<std::size_t>(events[i].data.u64);
        if (actors_[index].fd < 0) continue;
        if (!actors_[index].connected) {
          connected(index);
        } else if ((events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
          if (actors_[index].kind == Kind::slowReader) continue;  // read on the clock
          readable(index);
        }
      }
      const auto now = Clock::now();
      if (now - lastTick >= 50ms) {
        tick(std::chrono::duration_cast<std::chrono::milliseconds>(now - lastTick));
        lastTick = now;
      }
    }
  }

  std::uint16_t port_;
  std::vector<Actor> actors_;
  int epoll_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::atomic<long> answers_{0};
  std::atomic<long> closedEarly_{0};
};

struct Figures {
  int asked = 0;
  int served = 0;
  std::vector<double> milliseconds;
};

// The ordinary client: one request after another for `duration`, the page and a small file in
// turn, from its own address.
Figures ordinaryClient(std::uint16_t port, std::chrono::seconds duration) {
  Figures figures;
  const auto end = Clock::now() + duration;
  while (Clock::now() < end) {
    const auto started = Clock::now();
    const int status =
        fetch("127.0.0.9", port, figures.asked % 2 == 0 ? "/" : "/documents/small.bin");
    ++figures.asked;
    if (status == 200) {
      ++figures.served;
      figures.milliseconds.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    std::this_thread::sleep_for(20ms);
  }
  return figures;
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

void report(const char* name, const Figures& figures, const Load* load,
            const lh::LocalShareServer& server) {
  std::printf(
      "%-34s %5d/%-5d %6.1f%%  %7.2f %7.2f %7.2f %8.2f   %4zu   %8ld %8ld\n", name, figures.served,
      figures.asked, figures.asked ? 100.0 * figures.served / figures.asked : 0.0,
      percentile(figures.milliseconds, 0.5), percentile(figures.milliseconds, 0.95),
      percentile(figures.milliseconds, 0.99), percentile(figures.milliseconds, 1.0),
      server.connectionCount(), load ? load->answers() : 0L, load ? load->closedEarly() : 0L);
  std::fflush(stdout);
}

std::string address(int a, int b, int c) {
  return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds seconds(argc > 1 ? std::atoi(argv[1]) : 20);
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  const rlim_t before = files.rlim_cur;
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  std::printf("open files: soft limit %llu raised to the hard limit %llu\n",
              static_cast<unsigned long long>(before),
              static_cast<unsigned long long>(files.rlim_cur));

  const fs::path base =
      fs::temp_directory_path() / ("lh-bench-share-stress-" + std::to_string(::getpid()));
  const lh::LibraryLayout layout(base / "library");
  layout.createIfNeeded();
  std::ofstream(layout.documentsFolder() / "small.bin", std::ios::binary) << std::string(2048, 's');
  std::ofstream(layout.videosFolder() / "large.mp4").close();
  fs::resize_file(layout.videosFolder() / "large.mp4", std::uintmax_t{4} << 30);  // sparse
  auto database = std::make_shared<lh::IndexDatabase>(layout.databaseURL());
  database->db()->execute(
      "INSERT INTO videos(id, title, file_name, status) VALUES ('large', 'Large', 'large.mp4', "
      "'downloaded')");
  lh::LocalShareServer::Options options;
  options.addresses = [] { return std::vector<std::string>(); };
  const std::uint16_t port = freePort();
  lh::LocalShareServer server(
      layout, database, [] { return 8765; }, port, options);
  server.start();

  std::printf("%-34s %11s %7s  %7s %7s %7s %8s   %4s   %8s %8s\n", "load", "served", "", "p50 ms",
              "p95 ms", "p99 ms", "max ms", "open", "load ok", "closed");
  report("idle", ordinaryClient(port, seconds), nullptr, server);

  const auto underLoad = [&](const char* name, const std::function<void(Load&)>& build) {
    Load load(port);
    build(load);
    load.start();
    // Let the load take what it can, and the server judge the pace of every transfer (3 s after
    // each first had to wait for its client): a younger one may still give room to anyone.
    std::this_thread::sleep_for(7s);
    const Figures figures = ordinaryClient(port, seconds);
    report(name, figures, &load, server);
    load.stop();
    // Let the server let go of the load before the next one.
    for (int i = 0; i < 400 && server.connectionCount() > 0; ++i) std::this_thread::sleep_for(50ms);
  };
  const std::vector<std::int64_t> spreadRates{2048, 4096, 8192, 16384, 32768, 65536};
  const struct {
    const char* name;
    int addresses;
    int perAddress;
    std::vector<std::int64_t> rates;  // taken in turn by each address's readers
    int window;                       // each reader's receive buffer; 0: the system's
  } slowReaderLoads[] = {{"slow readers 4 x 16, 2-64 KiB/s", 4, 16, spreadRates, 4096},
                         {"slow readers 8 x 16, 2-64 KiB/s", 8, 16, spreadRates, 4096},
                         {"slow readers 32 x 2, 8 KiB/s", 32, 2, {8192}, 4096},
                         {"slow readers 64 x 1, 8 KiB/s", 64, 1, {8192}, 4096},
                         {"slow readers 100 x 10, 8 KiB/s", 100, 10, {8192}, 4096},
                         {"streams 8 x 8, 40 KiB/s", 8, 8, {40960}, 0}};
  for (const auto& readers : slowReaderLoads) {
    underLoad(readers.name, [&](Load& load) {
      for (int a = 0; a < readers.addresses; ++a) {
        for (int i = 0; i < readers.perAddress; ++i) {
          load.add(Load::Kind::slowReader, address(0, 1, 1 + a), "/videos/large.mp4",
                   readers.rates[static_cast<std::size_t>(i) % readers.rates.size()],
                   readers.window);
        }
      }
    });
  }
  underLoad("slowloris 500 from 10 addresses", [&](Load& load) {
    for (int i = 0; i < 500; ++i) load.add(Load::Kind::slowloris, address(0, 4, 1 + i % 10), "/");
  });
  underLoad("slowloris 500 from 127.0.0.1", [&](Load& load) {
    for (int i = 0; i < 500; ++i) load.add(Load::Kind::slowloris, "127.0.0.1", "/");
  });
  underLoad("1,000 clients from 20 addresses", [&](Load& load) {
    for (int i = 0; i < 1000; ++i) {
      load.add(Load::Kind::fast, address(0, 3, 1 + i % 20), "/documents/small.bin");
    }
  });

  // Memory over many requests: 8 clients, each from its own address.
  const long total = 300'000;
  std::printf("\nmemory: RSS %ld KiB at the start\n", rssKiB());
  std::fflush(stdout);
  std::atomic<long> done{0};
  std::atomic<long> failed{0};
  const auto started = Clock::now();
  for (int step = 1; step <= 3; ++step) {
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
      clients.emplace_back([&, c] {
        const std::string from = address(0, 5, 1 + c);
        const char* targets[] = {"/documents/small.bin", "/documents/small.bin", "/", "/nowhere",
                                 "/documents/small.bin"};
        for (long i = 0; i < total / 3 / 8; ++i) {
          const int status = fetch(from, port, targets[i % 5]);
          if (status != 200 && status != 404) ++failed;
          ++done;
        }
      });
    }
    for (auto& client : clients) client.join();
    std::printf("memory: RSS %ld KiB after %ld requests (%ld not answered), %.0f requests/s\n",
                rssKiB(), done.load(), failed.load(),
                static_cast<double>(done.load()) /
                    std::chrono::duration<double>(Clock::now() - started).count());
    std::fflush(stdout);
  }
  server.stop();
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return 0;
}
