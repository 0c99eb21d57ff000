// The model server service running the real llama-server on tiny models (tests/fixtures/llama),
// each test on a free loopback port, and the streaming client talking to it.

#include "core/assistant/LlamaServerService.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/processes/LocalHTTP.h"
#include "core/processes/ProcessInfo.h"
#include "core/storage/UserFacingError.h"
#include "tests/core/processes/LoopbackServer.h"
#include "tests/fixtures/llama/LlamaFixtures.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

using State = ManagedProcess::State;

// Every state the service's observer saw, in order.
class StateLog {
 public:
  // The callback keeps `this`, so the log must outlive the service that reports to it. The lock is
  // needed because a start on another thread can report while the test reads.
  LlamaServerService::StateObserver observer() {
    return [this](const State& state) {
      std::lock_guard lock(mutex_);
      seen_.push_back(state);
    };
  }
  // Returns a copy made under the lock, so callers can go through it while new states arrive.
  std::vector<State> states() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  bool saw(State::Kind kind) const {
    // Goes through states() and takes no lock itself; locking mutex_ here as well would deadlock
    // if it were still held during that call.
    const auto all = states();
    return std::any_of(all.begin(), all.end(), [&](const State& s) { return s.kind() == kind; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<State> seen_;
};

// The events of one streamed answer.
struct Answer {
  std::string text;
  // One entry per reasoning event, in the order they arrived.
  std::vector<std::int64_t> reasoningCounts;
};

// Collects the whole stream before returning. The callback writes to the local `answer`, and an
// exception from the client passes on to the test.
Answer ask(const LLMClient& client, ChatOptions options) {
  Answer answer;
  client.events(
      {{"system", "You are terse."}, {"user", "Say hello."}}, options,
      [&](const ChatEvent& event) {
        if (const auto* content = std::get_if<ChatEvent::Content>(&event.value)) {
          answer.text += content->text;
        } else {
          // Whatever is not content must be reasoning: std::get throws on any other kind of event.
          answer.reasoningCounts.push_back(std::get<ChatEvent::Reasoning>(event.value).characters);
        }
      },
      {});
  return answer;
}

ChatOptions shortAnswer(ModelProfile profile) {
  ChatOptions options(profile);
  options.maxTokens = 12;  // the tiny models never end an answer by themselves
  return options;
}

// The command line a process was started with, program name left out.
std::vector<std::string> argumentsOf(pid_t pid) {
  // Linux gives the arguments with a NUL after each one. The process must still be running, since
  // an exited one has no command line to read.
  const std::string text = test::readFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> arguments;
  // For "a\0-m\0", five characters, the first round finds the NUL at 1 and takes "a", the second
  // starts at 2, finds the NUL at 4 and takes "-m", and start = 5 ends the loop.
  for (std::size_t start = 0; start < text.size();) {
    const auto end = text.find('\0', start);
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  arguments.erase(arguments.begin());
  return arguments;
}

// curl may call this several times for one reply, so it appends. It must return the full byte
// count, or curl ends the transfer with a write error.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// POSTs `body` and returns the whole reply text and its status.
std::pair<long, std::string> post(const std::string& url, const std::string& body,
                                  const std::string& authorization) {
  // The handle is released on every way out, the throw at the end included.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (!authorization.empty()) headers = curl_slist_append(headers, authorization.c_str());
  std::string reply;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // Keeps a proxy set in the environment from taking these loopback requests.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  // Makes the request a POST. curl keeps just the pointer, so `body` must live until the transfer
  // is over.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
  const CURLcode result = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // curl uses this list during the transfer without copying it, so it is freed after the transfer
  // but before the throw, which would otherwise leak it.
  curl_slist_free_all(headers);
  // Throws for a failed transfer alone. A refusal such as 401 is a completed transfer and goes
  // back to the caller as its status.
  if (result != CURLE_OK) throw std::runtime_error(curl_easy_strerror(result));
  return {status, reply};
}

// Reads the key from the environment the server process was started with; empty when the variable
// is not there.
std::string keyOf(pid_t pid) {
  const std::string environment = test::readFile("/proc/" + std::to_string(pid) + "/environ");
  const std::string name = "LLAMA_API_KEY=";
  const auto start = environment.find(name);
  if (start == std::string::npos) return "";
  const auto end = environment.find('\0', start);
  // With "A=1\0LLAMA_API_KEY=abc\0", start is 4, the name takes 14 characters and the closing NUL
  // is at 21, which leaves 21 - 4 - 14 = 3 characters: "abc".
  return environment.substr(start + name.size(), end - start - name.size());
}

class RealLlamaServer : public testing::Test {
 protected:
  void SetUp() override {
    setenv("LARKSPURHOLD_BIN_DIR", test::llama::binDir().c_str(), 1);
    // Tests run many servers at once on shared cores. The server's default of one thread per
    // core makes every token wait for all of them, which turns milliseconds into seconds on a
    // busy machine; the servers inherit this from the test's environment.
    setenv("LLAMA_ARG_THREADS", "1", 1);
    std::filesystem::create_directories(models_);
    service_.setStateObserver(log_.observer());
  }
  // Also runs after a failed assertion, so no server outlives its test. Some tests have stopped
  // the service already, so a second stop() must do no harm.
  void TearDown() override { service_.stop(); }

  // Copies a tiny model into the library's models folder under `name`, which decides its
  // profile, and returns it as discovery lists it.
  LocalModel install(const std::filesystem::path& source, const std::string& name) {
    // Throws when the name is already there, so a test can install each name once.
    std::filesystem::copy_file(source, models_ / name);
    return discovered(name);
  }

  // Takes the model from discovery rather than building one by hand, so tests start what the
  // library would list. Throws when the name is not listed.
  LocalModel discovered(const std::string& name) const {
    for (const auto& model : LocalModel::discover(models_, {})) {
      if (model.id() == name) return model;
    }
    throw std::runtime_error(name + " was not discovered");
  }

  pid_t runningPid() const {
    const auto pid = service_.serverPid();
    // Throwing fails the test with a clear message instead of reading an empty optional.
    if (!pid) throw std::runtime_error("no server process");
    return *pid;
  }

  test::TempDir library_;
  const std::filesystem::path models_ = library_ / "models";
  const std::uint16_t port_ = test::unusedPort();
  // The service asks for this through its callback, so a test can change the machine's memory
  // between two starts. It is atomic because the callback may run on another thread.
  std::atomic<std::uint64_t> memory_ = 16 * gibibyte;
  StateLog log_;
  // Declared last: its callback reads memory_ and its observer writes to log_, so both must be
  // built before it and destroyed after it.
  LlamaServerService service_{port_, [this] { return memory_.load(); }};
};

TEST_F(RealLlamaServer, ServesAModelWithItsCommandLineUntilStopped) {
  const auto model = install(test::llama::chatModel(), "tiny-chat.gguf");
  service_.start(model);

  EXPECT_TRUE(service_.isRunning());
  EXPECT_EQ(service_.loadedModel(), model);
  // start() has reported both states by the time it returns, so no waiting is needed here.
  EXPECT_EQ(log_.states(), (std::vector<State>{State::starting(), State::running()}));
  const pid_t pid = runningPid();
  EXPECT_EQ(argumentsOf(pid),
            LlamaServerService::serverArguments(model, port_, 16 * gibibyte, std::nullopt));
  EXPECT_TRUE(LocalHTTP::isReachable(service_.baseURL() + "health", 2));

  const Answer answer = ask(*service_.client(), shortAnswer(model.profile()));
  EXPECT_FALSE(answer.text.empty());
  EXPECT_TRUE(answer.reasoningCounts.empty());

  // The same model again: nothing is restarted.
  service_.start(model);
  EXPECT_EQ(runningPid(), pid);
  // Still the two states of the first start: the second call reported nothing.
  EXPECT_EQ(log_.states().size(), 2u);

  service_.stop();
  // stop() returns after the process has gone, not just after asking it to end.
  EXPECT_FALSE(ProcessInfo::exists(pid));
  EXPECT_EQ(service_.processState(), State::stopped());
  EXPECT_EQ(service_.loadedModel(), std::nullopt);
  EXPECT_EQ(log_.states().back(), State::stopped());
  EXPECT_FALSE(LocalHTTP::isReachable(service_.baseURL() + "health", 2));
}

TEST_F(RealLlamaServer, OnlyTheServicesOwnClientMayUseTheServer) {
  service_.start(install(test::llama::chatModel(), "tiny-chat.gguf"));
  const std::string key = keyOf(runningPid());
  ASSERT_FALSE(key.empty());
  // Other users of the machine can normally read a command line, so the key must travel in the
  // environment alone.
  for (const auto& argument : argumentsOf(runningPid()))
    EXPECT_EQ(argument.find(key), argument.npos);

  const std::string url = service_.baseURL() + "v1/chat/completions";
  const std::string body = R"({"messages":[{"role":"user","content":"Hi"}],"max_tokens":4})";
  EXPECT_EQ(post(url, body, "").first, 401);
  EXPECT_EQ(post(url, body, "Authorization: Bearer wrong").first, 401);
  // The same body is accepted with the right key, which shows that the two refusals above were
  // about the key and not the request.
  EXPECT_EQ(post(url, body, "Authorization: Bearer " + key).first, 200);
}

TEST_F(RealLlamaServer, StreamsAnAnswerCutByTheTokenLimitAndEndedByDone) {
  service_.start(install(test::llama::chatModel(), "tiny-chat.gguf"));
  const auto [status, reply] =
      post(service_.baseURL() + "v1/chat/completions",
           R"({"messages":[{"role":"user","content":"Say hello."}],"max_tokens":6,"stream":true})",
           "Authorization: Bearer " + keyOf(runningPid()));
  EXPECT_EQ(status, 200);
  // The limit of 6 tokens ended the answer, not the model.
  EXPECT_NE(reply.find(R"("finish_reason":"length")"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("data: [DONE]\n\n")) << reply;

  // The client returns normally only after "[DONE]"; a stream cut before it throws.
  const Answer answer = ask(*service_.client(), shortAnswer(ModelProfile::generic));
  EXPECT_FALSE(answer.text.empty());
}

TEST_F(RealLlamaServer, ReasoningIsCountedAndNeverReachesTheAnswer) {
  service_.start(install(test::llama::thinkingModel(), "tiny-think.gguf"));
  const Answer thinking = ask(*service_.client(), shortAnswer(ModelProfile::generic));
  // All 12 tokens go to reasoning, so nothing is left for the answer.
  EXPECT_EQ(thinking.text, "");
  ASSERT_GE(thinking.reasoningCounts.size(), 2u);
  // The counts are running totals: 3, 7, 12 would pass, while sizes of single pieces such as 5, 2,
  // 4 would not.
  EXPECT_TRUE(std::is_sorted(thinking.reasoningCounts.begin(), thinking.reasoningCounts.end()));
  // Sorted order alone would also accept a count that never grows, such as 4, 4, 4.
  EXPECT_GT(thinking.reasoningCounts.back(), thinking.reasoningCounts.front());

  // A Qwen3 model is served with thinking switched off by the server's template arguments,
  // even when the request carries none.
  const auto qwen = install(test::llama::thinkingModel(), "Qwen3-tiny-think.gguf");
  service_.start(qwen);
  ChatOptions withoutArguments = shortAnswer(ModelProfile::generic);
  const Answer plain = ask(*service_.client(), withoutArguments);
  EXPECT_FALSE(plain.text.empty());
  EXPECT_TRUE(plain.reasoningCounts.empty());
}

TEST_F(RealLlamaServer, StartingAnotherModelReplacesTheServer) {
  service_.start(install(test::llama::chatModel(), "tiny-chat.gguf"));
  const pid_t first = runningPid();
  const auto thinking = install(test::llama::thinkingModel(), "tiny-think.gguf");
  service_.start(thinking);
  // The old server is gone before start() returns, so two models are never left loaded together.
  EXPECT_FALSE(ProcessInfo::exists(first));
  EXPECT_NE(runningPid(), first);
  EXPECT_EQ(service_.loadedModel(), thinking);
}

TEST_F(RealLlamaServer, ARefusedStartLeavesNoServerRunning) {
  const auto chat = install(test::llama::chatModel(), "tiny-chat.gguf");
  const auto deleted = install(test::llama::chatModel(), "deleted.gguf");
  // Removed after discovery, so the model value still points to a file that no longer exists.
  std::filesystem::remove(deleted.fileURL);
  // Grows the tiny file to 4,000,000,000 bytes without writing them, so the memory check sees a
  // large model while the disk, on most file systems, holds very little.
  std::filesystem::resize_file(install(test::llama::chatModel(), "Qwen3-4B.gguf").fileURL,
                               4'000'000'000);
  struct Case {
    LocalModel model;
    std::uint64_t memory;
    std::string title;
  };
  const Case cases[] = {
      {deleted, 16 * gibibyte, "Model missing"},
      {discovered("Qwen3-4B.gguf"), 8 * gibibyte, "Not enough memory for Qwen3"},
  };
  for (const auto& c : cases) {
    // Back to 16 GiB first, because the case before may have lowered it and the chat model has to
    // start.
    memory_ = 16 * gibibyte;
    service_.start(chat);
    const pid_t pid = runningPid();
    memory_ = c.memory;
    try {
      service_.start(c.model);
      ADD_FAILURE() << c.model.id() << " started";
    } catch (const UserFacingError& error) {
      EXPECT_EQ(error.title(), c.title);
    }
    // A refused start also ends the server that was running; the earlier model does not stay in
    // service.
    EXPECT_FALSE(ProcessInfo::exists(pid)) << c.title;
    EXPECT_FALSE(service_.isRunning());
    EXPECT_EQ(service_.processState(), State::stopped());
    EXPECT_EQ(service_.loadedModel(), std::nullopt);
  }
}

TEST_F(RealLlamaServer, APortHeldByAnotherProgramGivesWayToAFreeOne) {
  test::LoopbackServer squatter;  // another program already answers on the port
  LlamaServerService onTakenPort(squatter.port(), [] { return 16 * gibibyte; });
  const auto chat = install(test::llama::chatModel(), "tiny-chat.gguf");
  onTakenPort.start(chat);

  EXPECT_TRUE(onTakenPort.isRunning());
  // The preferred port stays as it was asked for, while port() and baseURL() follow the one in
  // use. Callers must take the address from these.
  EXPECT_EQ(onTakenPort.preferredPort(), squatter.port());
  EXPECT_NE(onTakenPort.port(), squatter.port());
  EXPECT_EQ(onTakenPort.baseURL(), "http://127.0.0.1:" + std::to_string(onTakenPort.port()) + "/");
  const pid_t pid = *onTakenPort.serverPid();
  EXPECT_EQ(argumentsOf(pid), LlamaServerService::serverArguments(chat, onTakenPort.port(),
                                                                  16 * gibibyte, std::nullopt));
  EXPECT_FALSE(ask(*onTakenPort.client(), shortAnswer(chat.profile())).text.empty());
  onTakenPort.stop();
  // Stopping our server leaves the other program running and answering on its port.
  EXPECT_TRUE(LocalHTTP::isReachable(squatter.url("/health"), 2));
}

TEST_F(RealLlamaServer, AFailedStartKeepsTheFailureButNoModel) {
  test::writeFile(models_ / "broken.gguf", "this is not a GGUF file");
  try {
    service_.start(discovered("broken.gguf"));
    ADD_FAILURE() << "broken.gguf started";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.title(), "llama-server failed to start");
    EXPECT_TRUE(error.message().starts_with("The helper exited immediately with code 1."))
        << error.message();
    // A missing recovery text passes too; what must not appear is a pointer to the Diagnostics
    // settings.
    EXPECT_EQ(error.recovery().value_or("").find("Settings \u203a Diagnostics"), std::string::npos);
  }
  // Unlike a refused start, which ends as stopped, a helper that exits during its start leaves the
  // failed state to be shown.
  EXPECT_EQ(service_.processState().kind(), State::Kind::failed);
  EXPECT_FALSE(service_.isRunning());
  EXPECT_EQ(service_.loadedModel(), std::nullopt);
}

// A crashed server is started again on its port when that is free, and on a free one when
// another program took it meanwhile; no request of ours reaches that program.
TEST_F(RealLlamaServer, ACrashedServerIsStartedAgain) {
  const auto model = install(test::llama::chatModel(), "tiny-chat.gguf");
  for (const bool portTaken : {false, true}) {
    SCOPED_TRACE(portTaken ? "its port taken meanwhile" : "its port free");
    service_.start(model);
    // Read before the kill, since a restart may change it.
    const int crashedPort = service_.port();
    // Set up while the server still holds the port, so that it can take the port as soon as the
    // kill frees it, ahead of the restart.
    std::optional<test::LoopbackServer> other;
    if (portTaken)
      other.emplace(test::LoopbackServer::WhenFree{static_cast<std::uint16_t>(crashedPort)});
    const pid_t crashed = runningPid();
    // SIGKILL cannot be caught, so the server gets no chance to shut down in order.
    ASSERT_EQ(::kill(crashed, SIGKILL), 0);
    if (other) {
      ASSERT_TRUE(other->listens());
    }

    EXPECT_TRUE(test::waitUntil([&] { return log_.saw(State::Kind::crashed); }));
    // A new server runs: while the crash is being noticed there is no pid.
    ASSERT_TRUE(test::waitUntil(
        [&] {
          const auto pid = service_.serverPid();
          // All three are needed: there may be no pid for a moment, the old pid may still be
          // listed, and a new process may not be ready yet.
          return pid && *pid != crashed && service_.isRunning();
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(service_.loadedModel(), model);
    // Both sides are truth values: with the port free the old number must return (true == true),
    // with it taken the number must differ (false == false).
    EXPECT_EQ(service_.port() == crashedPort, !portTaken);
    EXPECT_FALSE(ask(*service_.client(), shortAnswer(model.profile())).text.empty());
    if (other) {
      // The restart's readiness checks must not have gone to the program that now holds the old
      // port.
      EXPECT_EQ(other->output().find("GET "), std::string::npos) << other->output();
    }
    // The next round begins with no server, so its start() launches a new one instead of keeping
    // this one.
    service_.stop();
  }
}

TEST_F(RealLlamaServer, AStartOvertakenByANewerOneGivesWayToIt) {
  const auto chat = install(test::llama::chatModel(), "tiny-chat.gguf");
  const auto thinking = install(test::llama::thinkingModel(), "tiny-think.gguf");
  auto first = std::async(std::launch::async, [&] { service_.start(chat); });
  // Waits until the first start is under way, so that the second one really overtakes it or
  // follows it.
  ASSERT_TRUE(test::waitUntil([&] { return log_.saw(State::Kind::starting); }));
  const auto firstPid = service_.serverPid();

  service_.start(thinking);
  try {
    // Waits for the first start and rethrows what it threw. Cancelled is an accepted end; another
    // exception fails the test.
    first.get();  // done before the newer start, or ended by it
  } catch (const Cancelled&) {
  }
  EXPECT_EQ(service_.loadedModel(), thinking);
  EXPECT_TRUE(service_.isRunning());
  // The pid was read right after "starting" was logged, so the process must exist by the time that
  // state is reported.
  ASSERT_TRUE(firstPid);
  EXPECT_FALSE(ProcessInfo::exists(*firstPid));
  EXPECT_NE(service_.serverPid(), firstPid);
}

}  // namespace
}  // namespace lh
