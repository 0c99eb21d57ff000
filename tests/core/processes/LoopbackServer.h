#pragma once
// The loopback HTTP fixture server (tests/fixtures/loopback_http_server.py, or another script
// that prints "listening on PORT" first) run as a child of the test, on a port it picks or one
// given, or on a port another server holds now, taken the moment it is free; killed when the
// object goes out of scope.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/processes/ChildProcess.h"
#include "tests/support/Ports.h"
#include "tests/support/TestSupport.h"

namespace lh::test {

inline std::filesystem::path loopbackServerScript() {
  return fixturesDir() / "loopback_http_server.py";
}

class LoopbackServer {
 public:
  // Another program's server that wants `port`, which another server holds now.
  struct WhenFree {
    std::uint16_t port;
  };

  explicit LoopbackServer(std::vector<std::string> arguments = {},
                          const std::filesystem::path& script = loopbackServerScript()) {
    const std::string text = launch(std::move(arguments), script);
    port_ = static_cast<std::uint16_t>(std::stoi(text.substr(listeningMarker.size())));
  }
  // Returns once the server is waiting for the port; it listens there the moment it is free.
  explicit LoopbackServer(WhenFree wanted) : port_(wanted.port) {
    launch({"--port", std::to_string(wanted.port), "--when-free"}, loopbackServerScript(),
           "waiting for ");
  }
  ~LoopbackServer() {
    child_->sendSignal(SIGKILL);
    child_->waitForExit();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Everything the server has printed so far.
  std::string output() const {
    std::lock_guard lock(output_->mutex);
    return output_->text;
  }
  // Waits until the server listens on its port.
  bool listens() {
    std::string text;
    return waitFor(
        [&](const std::string& seen) { return seen.find(listeningMarker) != std::string::npos; },
        text);
  }
  // Waits until the server has logged a request line "GET <path>".
  bool received(const std::string& path) {
    std::string text;
    return waitFor(
        [&](const std::string& seen) {
          return seen.find("GET " + path + "\n") != std::string::npos;
        },
        text);
  }

 private:
  static constexpr std::string_view listeningMarker = "listening on ";

  // Starts the script and waits for its first line, which starts with `marker`; returns it.
  std::string launch(std::vector<std::string> arguments, const std::filesystem::path& script,
                     std::string_view marker = listeningMarker) {
    arguments.insert(arguments.begin(), script.string());
    auto output = output_;
    child_ = ChildProcess::launch(
        {python(), std::move(arguments), {}, {}, {}},
        [output](std::span<const std::uint8_t> chunk, OutputStream) {
          std::lock_guard lock(output->mutex);
          output->text.append(chunk.begin(), chunk.end());
          output->changed.notify_all();
        },
        nullptr);
    std::string text;
    if (!waitFor([&](const std::string& seen) { return seen.find('\n') != std::string::npos; },
                 text) ||
        !text.starts_with(marker)) {
      throw std::runtime_error(script.filename().string() + " did not start: " + text);
    }
    return text;
  }

  struct Output {
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
  };
  template <typename Condition>
  bool waitFor(Condition condition, std::string& text) {
    std::unique_lock lock(output_->mutex);
    // Only a broken server ever waits this long; a busy machine must not look like one.
    const bool met = output_->changed.wait_for(lock, std::chrono::seconds(60),
                                               [&] { return condition(output_->text); });
    text = output_->text;
    return met;
  }

  std::shared_ptr<Output> output_ = std::make_shared<Output>();
  std::shared_ptr<ChildProcess> child_;
  std::uint16_t port_ = 0;
};

}  // namespace lh::test
