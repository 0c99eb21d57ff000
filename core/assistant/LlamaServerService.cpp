/*
 * Runs one local model server process at a time and hands out clients that talk to it. start
 * replaces the current process, publishes the new one and then waits for it to become healthy,
 * relaunching when another program has taken its port. startMutex_ keeps replacements from
 * overlapping, while mutex_ guards the process, loaded model, last port and observer; where both
 * are needed, startMutex_ is taken first. The health wait holds neither, so stop, the status
 * methods and a newer start can act while a model loads.
 */
#include "core/assistant/LlamaServerService.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "core/assistant/OpenAICompatibleClient.h"
#include "core/processes/HelperBinary.h"
#include "core/processes/ListenPort.h"
#include "core/processes/LocalHTTP.h"
#include "core/storage/ByteFormat.h"
#include "core/storage/JSONCoding.h"
#include "core/storage/UserFacingError.h"

namespace lh {

namespace {

constexpr double stopGrace = 3;
constexpr double healthTimeout = 2;
constexpr std::int64_t largeModelBytes = 10'000'000'000;
// Used for the health check, the listening address and the test for a taken port. serverArguments
// spells out the same address, so the two must change together.
constexpr const char* loopback = "127.0.0.1";
// Launches on a port found taken after the server failed on it, before giving up.
constexpr int portAttempts = 3;

// 256 random bits as hexadecimal text.
std::string makeAPIKey() {
  // Each draw is padded to eight digits, so 255 gives "000000ff" and the key always has 64
  // characters.
  std::random_device random;
  std::string key;
  for (int i = 0; i < 8; ++i) key += fmt::format("{:08x}", random());
  return key;
}

// The profile's template arguments as one compact JSON object; nothing when they cannot be
// encoded.
std::optional<std::string> templateKwargsJSON(ModelProfile profile) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : templateKwargs(profile)) {
    // These two words become JSON booleans because a chat template would treat the non-empty
    // string "false" as true. Other values stay strings.
    if (value == "true" || value == "false") {
      object[key] = value == "true";
    } else {
      object[key] = value;
    }
  }
  try {
    return JSONCoding::dumpCompact(object);
  } catch (const Error&) {
    return std::nullopt;  // the arguments are left out and nothing is reported
  }
}

}  // namespace

LlamaServerService::LlamaServerService(int preferredPort, MemoryReader physicalMemory)
    : preferredPort_(preferredPort),
      apiKey_(makeAPIKey()),
      physicalMemory_(std::move(physicalMemory)),
      port_(preferredPort) {}

int LlamaServerService::port() const {
  std::shared_ptr<ManagedProcess> process;
  int last = 0;
  {
    std::lock_guard lock(mutex_);
    process = process_;
    last = port_;
  }
  // The server chooses its port at every launch, an automatic restart's too.
  const auto port = process ? process->port() : std::nullopt;
  return port ? static_cast<int>(*port) : last;
}

std::string LlamaServerService::baseURL() const {
  return OpenAICompatibleClient::loopbackBaseURL(port());
}

// Each round replaces the process under startMutex_ and waits for health after releasing it.
// Asking for the model that is already loaded and running returns without a relaunch. After a
// failed wait loadedModel_ is empty, so the next round can't take that early return and builds a
// new process.
void LlamaServerService::start(const LocalModel& model, std::stop_token stopToken) {
  for (int attempt = 1;; ++attempt) {
    std::shared_ptr<ManagedProcess> process;
    {
      std::lock_guard starting(startMutex_);
      {
        std::lock_guard lock(mutex_);
        if (process_ && process_->state().isRunning() && loadedModel_ == model) return;
      }
      // The inner lock has ended by now because stop takes mutex_ itself. The old server goes
      // before the new model is checked, so a model that is refused leaves no server running.
      stop();
      const std::uint64_t memory = physicalMemory_();
      checkCanServe(model, memory);
      process = createProcess(model, memory);
      std::lock_guard lock(mutex_);
      // Published before the health wait, so that stop and the status methods can reach a server
      // that is still loading.
      process_ = process;
      loadedModel_ = model;
    }
    try {
      waitForHealth(process, stopToken);
      return;
    } catch (const UserFacingError& error) {
      const auto port = process->port();
      // A port that is unknown or free again means the failure had another cause, and the original
      // error goes on. With a taken port, attempts 1 and 2 launch again and the third reports the
      // port.
      if (!port || ListenPort::isFree(*port, loopback)) throw;
      // Another program took the port between the choice and the server's own attempt.
      if (attempt < portAttempts) continue;
      throw UserFacingError(
          error.title(),
          fmt::format("Port {} is already in use by another program, so the AI model server "
                      "could not listen on it.",
                      *port),
          fmt::format("Quit the program that uses port {}, then load the model again.", *port));
    }
  }
}

void LlamaServerService::checkCanServe(const LocalModel& model,
                                       std::uint64_t physicalMemory) const {
  std::error_code error;
  // With an error code, a failed lookup counts as a missing file instead of throwing a filesystem
  // exception.
  if (!std::filesystem::exists(model.fileURL, error)) {
    throw UserFacingError("Model missing", model.displayName + " is not in the models folder.",
                          "Download it again from Settings \u203a AI Model.");
  }
  if (model.fitsComfortably(physicalMemory)) return;
  // Both amounts are shown as signed byte counts: the model's size is capped so that adding
  // the headroom cannot overflow.
  constexpr auto largest = std::numeric_limits<std::int64_t>::max();
  // A negative size counts as 0, so the headroom alone is then required; the largest possible size
  // gives a sum of exactly the signed maximum.
  const std::int64_t size =
      std::min<std::int64_t>(std::max<std::int64_t>(model.sizeBytes, 0),
                             largest - static_cast<std::int64_t>(LocalModel::memoryHeadroom));
  const std::int64_t required = size + static_cast<std::int64_t>(LocalModel::memoryHeadroom);
  throw UserFacingError(
      fmt::format("Not enough memory for {}", displayName(model.profile())),
      fmt::format("{} needs about {} of memory to run alongside the library; this computer has {}.",
                  model.displayName, ByteFormat::string(required),
                  ByteFormat::stringUInt64(physicalMemory)),
      "Choose a smaller model in Settings \u203a AI Model.");
}

std::shared_ptr<ManagedProcess> LlamaServerService::createProcess(const LocalModel& model,
                                                                  std::uint64_t physicalMemory) {
  const std::filesystem::path executable = require(HelperBinary::llamaServer);
  const auto drafter = drafterURL(model.profile(), model.fileURL.parent_path());

  ManagedProcess::Spec spec;
  spec.name = "llama-server";
  spec.executable = executable;
  ManagedProcess::Listening listening;
  listening.preferredPort = static_cast<std::uint16_t>(preferredPort_);
  listening.address = loopback;
  // Captured by value because the arguments are built at launch, once the port is known, after
  // this method's parameters may be gone.
  listening.arguments = [model, physicalMemory, drafter](std::uint16_t port) {
    return serverArguments(model, port, physicalMemory, drafter);
  };
  listening.healthCheck = [](std::uint16_t port, std::stop_token stop) {
    return LocalHTTP::isReachable(OpenAICompatibleClient::loopbackBaseURL(port) + "health",
                                  healthTimeout, stop);
  };
  spec.listening = std::move(listening);
  // Libraries that lie beside the server are found there; the key reaches the server through
  // its environment so that it never shows in a process listing or a log line.
  spec.environment = {{"LD_LIBRARY_PATH", executable.parent_path().string()},
                      {"LLAMA_API_KEY", apiKey_}};
  spec.startupTimeout = startupTimeout(model);
  spec.autoRestart = true;

  auto process = ManagedProcess::create(std::move(spec));
  // Attached before the process starts, so the observer is in place for the launch. One set later
  // reaches only processes created after it.
  if (auto observer = stateObserver()) process->addObserver(std::move(observer));
  return process;
}

void LlamaServerService::waitForHealth(const std::shared_ptr<ManagedProcess>& process,
                                       std::stop_token stopToken) {
  try {
    process->start(stopToken);
  } catch (...) {
    // process_ stays set after a failure, so its state and recent output can still be read; only
    // the claim that a model is loaded is withdrawn.
    std::lock_guard lock(mutex_);
    // A newer start has already replaced this process: its model stays.
    if (process_ == process) loadedModel_.reset();
    throw;
  }
}

// The process is taken out under the lock but stopped after its release, so other callers don't
// wait through the grace period. A second call finds nothing and returns. The last port is kept
// for port to report while no process exists.
void LlamaServerService::stop() {
  std::shared_ptr<ManagedProcess> process;
  {
    std::lock_guard lock(mutex_);
    process = std::exchange(process_, nullptr);
    loadedModel_.reset();
  }
  if (!process) return;
  process->stop(stopGrace);
  if (const auto port = process->port()) {
    std::lock_guard lock(mutex_);
    port_ = *port;
  }
}

bool LlamaServerService::isRunning() const {
  std::lock_guard lock(mutex_);
  return process_ && process_->state().isRunning();
}

ManagedProcess::State LlamaServerService::processState() const {
  std::lock_guard lock(mutex_);
  return process_ ? process_->state() : ManagedProcess::State::stopped();
}

std::optional<LocalModel> LlamaServerService::loadedModel() const {
  std::lock_guard lock(mutex_);
  return loadedModel_;
}

std::string LlamaServerService::recentOutput() const {
  std::lock_guard lock(mutex_);
  return process_ ? process_->recentOutput() : std::string();
}

std::optional<pid_t> LlamaServerService::serverPid() const {
  std::lock_guard lock(mutex_);
  return process_ ? process_->pid() : std::nullopt;
}

LlamaServerService::StateObserver LlamaServerService::stateObserver() const {
  std::lock_guard lock(mutex_);
  return stateObserver_;
}

void LlamaServerService::setStateObserver(StateObserver observer) {
  std::lock_guard lock(mutex_);
  stateObserver_ = std::move(observer);
}

// The client gets the address as it is now, so ask for a new one after a launch that may have
// changed the port.
std::shared_ptr<LLMClient> LlamaServerService::client() const {
  return std::make_shared<OpenAICompatibleClient>(baseURL(), "local", apiKey_);
}

std::vector<std::string> LlamaServerService::serverArguments(
    const LocalModel& model, int port, std::uint64_t physicalMemory,
    const std::optional<std::filesystem::path>& drafter) {
  const ModelProfile profile = modelProfileFromFileName(model.id());
  // With one parallel slot, the whole context given by -c serves a single request.
  std::vector<std::string> arguments = {"-m",
                                        model.fileURL.string(),
                                        "--host",
                                        "127.0.0.1",
                                        "--port",
                                        std::to_string(port),
                                        "-c",
                                        std::to_string(contextSize(profile, physicalMemory)),
                                        "-ngl",
                                        "99",
                                        "--jinja",
                                        "--no-webui",
                                        "--parallel",
                                        "1",
                                        "--reasoning-format",
                                        "deepseek",
                                        "--log-disable"};
  if (!templateKwargs(profile).empty()) {
    if (const auto kwargs = templateKwargsJSON(profile)) {
      arguments.insert(arguments.end(), {"--chat-template-kwargs", *kwargs});
    }
  }
  if (drafter) {
    const auto draft = drafterArguments(*drafter);
    arguments.insert(arguments.end(), draft.begin(), draft.end());
  }
  return arguments;
}

// The bound is exclusive: a model of exactly 10,000,000,000 bytes gets 180, one byte more gets
// 420.
double LlamaServerService::startupTimeout(const LocalModel& model) {
  return model.sizeBytes > largeModelBytes ? 420 : 180;
}

}  // namespace lh
