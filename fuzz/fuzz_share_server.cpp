// Arbitrary bytes sent to a running share server over one end of a socket pair, end to end:
// the server reads them as a client's request, answers and closes. The other end sends the
// bytes, ends its side and reads until the server closes. Beyond not crashing or hanging (no
// answer within 10 s, or a connection still open 10 s after its answer, aborts), it checks:
// a head that is complete within the limit always gets an answer; the answer is well formed,
// with a reason phrase that fits its status and a Content-Length that fits its body (none for
// HEAD); its status, headers and body are those the pages give for the same target and Range
// value, the file's bytes included; every answer but the share's own pages carries the sandbox
// policy and all carry nosniff; and no file answer carries the file outside the library.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/care/LocalShareServer.h"
#include "core/care/SharePages.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"
#include "core/text/Utf8.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* secret = "SECRET-9c2e-OUTSIDE-THE-LIBRARY";

void write(const fs::path& file, const std::string& contents) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << contents;
}

struct Share {
  fs::path base;
  std::unique_ptr<lh::SharePages> pages;
  std::unique_ptr<lh::LocalShareServer> server;

  Share() {
    base = fs::temp_directory_path() / ("lh-fuzz-share-server-" + std::to_string(::getpid()));
    fs::remove_all(base);
    const lh::LibraryLayout layout(base / "library");
    layout.createIfNeeded();
    write(base / "secret.txt", secret);
    std::string pattern(3000, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 131 % 251);
    write(layout.documentsFolder() / "a.pdf", pattern);
    write(layout.documentsFolder() / "sub" / "b.txt", "b");
    write(layout.documentsFolder() / "empty.bin", "");
    fs::create_symlink(base / "secret.txt", layout.documentsFolder() / "link.pdf");
    write(layout.pagesFolder() / "p.html", "<html><script>x()</script></html>");
    write(layout.videosFolder() / "v.mp4", pattern.substr(0, 2000));
    write(layout.videosFolder() / "v.mp4.part", "partial");
    write(layout.videosFolder() / "v.info.json", "{}");
    fs::create_symlink(base / "secret.txt", layout.videosFolder() / "w.mp4");
    write(layout.mapsFolder() / "m.pmtiles", "PMTiles" + pattern.substr(0, 500));
    write(layout.mapsFolder() / "m.pmtiles.part", "partial");
    auto database = std::make_shared<lh::IndexDatabase>(layout.databaseURL());
    database->db()->execute(
        "INSERT INTO videos(id, title, file_name, status) VALUES ('v', 'V', 'v.mp4', "
        "'downloaded')");
    lh::SharePages::Options pageOptions;
    pageOptions.addresses = [] { return std::vector<std::string>(); };
    pages = std::make_unique<lh::SharePages>(layout, database, pageOptions);
    lh::LocalShareServer::Options options;
    options.addresses = pageOptions.addresses;
    options.limits.headDeadline = std::chrono::seconds(5);
    // Never listens: every connection comes through a socket pair.
    server = std::make_unique<lh::LocalShareServer>(
        layout, database, [] { return 8765; }, 8780, options);
  }
};

// Sends `input` on `fd`, ends the sending side and returns all that comes back until the other
// side closes. Aborts when nothing more comes for 10 s.
std::string converse(int fd, std::string_view input) {
  std::string received;
  bool ended = false;
  char buffer[65536];
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (true) {
    if (input.empty() && !ended) {
      ::shutdown(fd, SHUT_WR);
      ended = true;
    }
    pollfd poller{fd, static_cast<short>(POLLIN | (input.empty() ? 0 : POLLOUT)), 0};
    if (::poll(&poller, 1, 100) < 0 && errno != EINTR) std::abort();
    if ((poller.revents & POLLOUT) != 0) {
      const ssize_t sent = ::send(fd, input.data(), input.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) input.remove_prefix(static_cast<std::size_t>(sent));
      if (sent < 0 && errno != EAGAIN) input = {};  // the server closed: it read enough
    }
    if ((poller.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN)) return received;
      if (got > 0) {
        received.append(buffer, static_cast<std::size_t>(got));
        deadline = Clock::now() + std::chrono::seconds(10);
      }
    }
    if (Clock::now() > deadline) std::abort();  // the server hangs
  }
}

std::string header(const std::map<std::string, std::string>& headers, const std::string& name) {
  const auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

void checkAnswer(Share& share, const std::string& input, const std::string& answer) {
  const std::size_t headEnd = input.find("\r\n\r\n");
  const bool complete = headEnd != std::string::npos &&
                        headEnd + 4 <= lh::LocalShareServer::headLimit;
  if (answer.empty()) {
    if (complete) std::abort();  // a complete head within the limit is always answered
    return;
  }
  if (!complete) std::abort();

  // The status line and the header fields.
  const std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos || !answer.starts_with("HTTP/1.1 ")) std::abort();
  const std::string statusLine = answer.substr(0, answer.find("\r\n"));
  std::map<std::string, std::string> headers;
  for (std::size_t at = statusLine.size() + 2; at < end;) {
    const std::size_t lineEnd = answer.find("\r\n", at);
    const std::string line = answer.substr(at, lineEnd - at);
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) std::abort();
    headers[line.substr(0, colon)] = line.substr(colon + 2);
    at = lineEnd + 2;
  }
  const std::string body = answer.substr(end + 4);
  if (header(headers, "X-Content-Type-Options") != "nosniff") std::abort();
  if (header(headers, "Connection") != "close") std::abort();

  const auto request = lh::LocalShareServer::parseHead(lh::utf8Repairing(input.substr(0, headEnd)));
  if (!request) {
    if (statusLine != "HTTP/1.1 405 Method Not Allowed" || body != "Method not allowed" ||
        header(headers, "Content-Length") != "18" ||
        header(headers, "Content-Security-Policy") != "sandbox") {
      std::abort();
    }
    return;
  }
  // What the pages give for the same target and Range value.
  const lh::ShareResponse expected =
      share.pages->route(request->target, request->range, request->host);
  const std::map<int, std::string> reasons = {{200, "OK"}, {206, "Partial Content"}, {404, "Not Found"}};
  const auto reason = reasons.find(expected.status);
  if (reason == reasons.end()) std::abort();
  if (statusLine != "HTTP/1.1 " + std::to_string(expected.status) + " " + reason->second) {
    std::abort();
  }
  for (const auto& [name, value] : expected.headers) {
    if (header(headers, name) != value) std::abort();
  }
  const bool ownPage = expected.body && expected.status == 200;
  if ((header(headers, "Content-Security-Policy") == "sandbox") == ownPage) std::abort();
  std::string content;
  if (expected.body) {
    content = *expected.body;
  } else if (expected.file && expected.range) {
    content.resize(static_cast<std::size_t>(expected.range->length()));
    if (::pread(expected.file->get(), content.data(), content.size(), expected.range->lower) !=
        static_cast<ssize_t>(content.size())) {
      std::abort();
    }
  }
  // A file's bytes come from inside the library (the search page may echo the text itself).
  if (expected.file && body.find(secret) != std::string::npos) std::abort();
  if (header(headers, "Content-Length") != std::to_string(content.size())) std::abort();
  if (body != (request->isHead ? std::string() : content)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Share share;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  share.server->adoptConnection(ends[1], "127.0.0.1");
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string answer = converse(ends[0], input);
  ::close(ends[0]);
  checkAnswer(share, input, answer);
  // The server lets go of every connection once its client has gone.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (share.server->connectionCount() != 0) {
    if (Clock::now() > deadline) std::abort();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return 0;
}
