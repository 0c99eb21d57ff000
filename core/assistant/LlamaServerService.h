#pragma once
// Runs the local language model: one llama-server child process (llama.cpp's OpenAI-compatible
// HTTP server) serving one model file at a time on a loopback port.
//
// It builds the server's command line from the model's profile, refuses a model the machine
// cannot hold, and hands the process to ManagedProcess for launching, health checks (GET
// "health"), automatic restarts after crashes and supervision; the process's states reach the
// one state observer. The app creates a single instance (preferring port 8766) and starts it on
// the chosen model; the chat talks to the server through `client()`. The server listens on the
// preferred port unless something else holds it there, and then on a port the kernel names as
// free (ListenPort), chosen afresh at each launch, an automatic restart's after a crash too;
// `port`, `baseURL` and `client` follow the port of the current server (a client already made
// keeps its address: after an automatic restart the owner asks for a new one).
//
// Every server this service launches requires a key that is made afresh for each service
// and handed to it through its environment (never its command line); `client()` sends it.
// Without one, any web page open in the user's browser could drive the model server on its
// well-known loopback port and read its answers.
//
// Threads: every operation may be called from any thread. `mutex_` guards the process, the last
// server's port and the loaded model and is never held while waiting for the process; `startMutex_`
// lets one start at a time replace the process (it is released before the wait for health), so a
// start that is overtaken by a newer one ends with lh::Cancelled and the two fields always describe
// the newest start. The observer is called on whatever thread the process reports from.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/assistant/LLMClient.h"
#include "core/assistant/LocalModel.h"
#include "core/processes/ManagedProcess.h"

namespace lh {

class LlamaServerService {
 public:
  using StateObserver = std::function<void(const ManagedProcess::State&)>;
  // Gives the machine's physical memory in bytes.
  using MemoryReader = std::function<std::uint64_t()>;

  // Stores the port tried first at every start; no process, no model, no observer.
  // `physicalMemory` is read at each start (tests give other machines' sizes).
  explicit LlamaServerService(int preferredPort, MemoryReader physicalMemory = lh::physicalMemory);
  LlamaServerService(const LlamaServerService&) = delete;
  LlamaServerService& operator=(const LlamaServerService&) = delete;

  int preferredPort() const { return preferredPort_; }
  // The port of the current or last server; the preferred port before the first start.
  int port() const;
  // "http://127.0.0.1:" + port() + "/".
  std::string baseURL() const;

  // Serves `model`, returning once the server answers its health check; returns at once when
  // that very model (all four fields equal) is already running. Otherwise stops whatever ran,
  // then throws UserFacingError "Model missing" when the file is gone, "Not enough memory for
  // <family>" when the machine has less than the model's size plus 6 GiB, the helper lookup's
  // error when llama-server is missing, and ManagedProcess's error when the server exits or
  // does not become healthy during its start-up time-out. A server that could not listen
  // because another program took its port meanwhile is started again on another free port, a
  // few times; when the port is still taken after that, the error says so. After a failed
  // start loadedModel() is none while processState() keeps the failure. lh::Cancelled when
  // `stopToken` is triggered or a newer start or stop() ends this one.
  void start(const LocalModel& model, std::stop_token stopToken = {});

  // Stops and forgets the current process (3 seconds of grace before it is killed); harmless
  // when none runs. Blocks the calling thread while the process ends.
  void stop();

  // True when a process exists and is running.
  bool isRunning() const;
  // The current process's state; stopped when there is none.
  ManagedProcess::State processState() const;
  std::optional<LocalModel> loadedModel() const;
  // The current process's last output lines joined with "\n"; "" when there is none.
  std::string recentOutput() const;
  // The pid of the current server, while one runs.
  std::optional<pid_t> serverPid() const;

  // Only processes created after it is set report to it.
  StateObserver stateObserver() const;
  void setStateObserver(StateObserver observer);

  // A client of this server (model name "local") that sends this service's key.
  std::shared_ptr<LLMClient> client() const;

  // The command line for `model` on `port`: "-m" path, "--host" "127.0.0.1", "--port" port,
  // "-c" context size, "-ngl" "99", "--jinja", "--no-webui", "--parallel" "1",
  // "--reasoning-format" "deepseek", "--log-disable", then "--chat-template-kwargs" and the
  // profile's template arguments as compact JSON ("true" and "false" as JSON booleans) when
  // it has any, then the drafter's arguments when there is a drafter.
  static std::vector<std::string> serverArguments(
      const LocalModel& model, int port, std::uint64_t physicalMemory,
      const std::optional<std::filesystem::path>& drafter);

  // Seconds the server may take to load `model`: 180, or 420 above 10^10 bytes.
  static double startupTimeout(const LocalModel& model);

 private:
  std::shared_ptr<ManagedProcess> createProcess(const LocalModel& model,
                                                std::uint64_t physicalMemory);
  void checkCanServe(const LocalModel& model, std::uint64_t physicalMemory) const;
  void waitForHealth(const std::shared_ptr<ManagedProcess>& process, std::stop_token stopToken);

  const int preferredPort_;
  const std::string apiKey_;
  const MemoryReader physicalMemory_;

  std::mutex startMutex_;
  mutable std::mutex mutex_;
  std::shared_ptr<ManagedProcess> process_;
  int port_;  // the last server's, while there is no current one
  std::optional<LocalModel> loadedModel_;
  StateObserver stateObserver_;
};

}  // namespace lh
