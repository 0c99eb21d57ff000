/*
 * Sends a chat request to an OpenAI-compatible server and passes the streamed answer on as events.
 * events writes the request as JSON, completes the address and gives both to a StreamingTransfer,
 * which serves for one request. Its run blocks the caller while libcurl hands each piece of the
 * reply to onBody, which feeds the decoder, or collects the text of an error reply. When the
 * transfer is over, finish decides between a normal end, a cancellation and an error. stream is
 * the same path with everything but the content text filtered out.
 */
#include "core/assistant/OpenAICompatibleClient.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>

#include "core/assistant/CompletionStreamDecoder.h"
#include "core/processes/LineSplitter.h"
#include "core/processes/LocalHTTP.h"
#include "core/storage/JSONCoding.h"
#include "core/storage/NetworkError.h"
#include "core/storage/UserFacingError.h"
#include "core/text/Unicode.h"

namespace lh {

namespace {

using nlohmann::json;

constexpr const char* errorTitle = "The AI model returned an error";
constexpr const char* statusRecovery =
    "Restart the model from Settings › Models. If the context is too long, start a new "
    "conversation.";
// A long, since curl_easy_setopt takes its value as a variadic argument and reads timeouts as
// long; an int there would be undefined behaviour.
constexpr long idleTimeoutSeconds = 600;
constexpr std::size_t errorMessageCharacters = 300;
// Only the first 300 characters of an error reply are shown; keep enough bytes for them.
constexpr std::size_t errorBodyByteLimit = 64 * 1024;

// The lines of an error reply are joined for the message, whatever ends them.
constexpr std::string_view lineEnds = "\n\r";

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// libcurl requires the strings curl_url_get hands out to be released with curl_free.
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// One streamed POST, driven through a multi handle so that a stop request wakes the wait at
// once instead of at the next progress tick.
class StreamingTransfer {
 public:
  StreamingTransfer(const std::string& url, std::string body, const std::string& apiKey,
                    const LLMClient::EventHandler& onEvent, std::stop_token stop)
      : url_(url),
        body_(std::move(body)),
        stop_(std::move(stop)),
        decoder_(onEvent, isLoopbackURL(url_)),
        easy_(curl_easy_init()),
        multi_(curl_multi_init()) {
    if (!easy_ || !multi_) throw NetworkError(CURLE_FAILED_INIT, isLoopbackURL(url_));
    headers_.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    // libcurl would otherwise add "Expect: 100-continue" to larger bodies and wait for an
    // interim answer the server need not send.
    headers_.reset(curl_slist_append(headers_.release(), "Expect:"));
    if (!apiKey.empty()) {
      const std::string authorization = "Authorization: Bearer " + apiKey;
      headers_.reset(curl_slist_append(headers_.release(), authorization.c_str()));
    }
    configure();
  }

  ~StreamingTransfer() {
    // A handle must leave the multi handle before either is cleaned up. The flag covers a transfer
    // that was never run, or was cancelled before it was added.
    if (attached_) curl_multi_remove_handle(multi_.get(), easy_.get());
  }

  // libcurl holds the address of this object, its body and its error buffer, so it must not be
  // copied or moved.
  StreamingTransfer(const StreamingTransfer&) = delete;
  StreamingTransfer& operator=(const StreamingTransfer&) = delete;

  void run() {
    if (stop_.stop_requested()) throw Cancelled();
    curl_multi_add_handle(multi_.get(), easy_.get());
    attached_ = true;
    // curl_multi_wakeup may be called from another thread, the one that requests the stop. A
    // wake-up that comes before the poll is not lost: the next poll returns at once. The callback
    // is unregistered when run ends, while the multi handle still exists.
    const std::stop_callback wake(stop_, [this] { curl_multi_wakeup(multi_.get()); });
    const CURLcode result = perform();
    finish(result);
  }

 private:
  void configure() {
    CURL* easy = easy_.get();
    curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // libcurl does not copy this data, so body_ has to live as long as the transfer. The explicit
    // size below spares it from searching for a terminating zero.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body_.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_.get());
    LocalHTTP::applyHelperRequestRules(easy, idleTimeoutSeconds);
    // Set after the shared rules, so that this value holds for connecting, whatever they chose.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, idleTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &StreamingTransfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  }

  CURLcode perform() {
    while (true) {
      int running = 0;
      const CURLMcode code = curl_multi_perform(multi_.get(), &running);
      if (code != CURLM_OK) return CURLE_FAILED_INIT;
      // Tested before the stop request, so a finished transfer reaches finish, which makes the
      // decision.
      if (running == 0) return finishedResult();
      if (stop_.stop_requested()) throw Cancelled();
      // Returns on network activity, on a wake-up or after one second, whichever comes first.
      curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
      if (stop_.stop_requested()) throw Cancelled();
    }
  }

  CURLcode finishedResult() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) return message->data.result;
    }
    return CURLE_OK;
  }

  void finish(CURLcode result) {
    // The order matters. An exception caught in onBody reaches libcurl only as a write error, so
    // the real cause is rethrown first. A stop request also ends the transfer with a write error
    // and has to come out as Cancelled, not as a network failure.
    if (failure_) std::rethrow_exception(failure_);
    if (stop_.stop_requested()) throw Cancelled();
    // After "[DONE]" receive returns false, which libcurl reports as a failed write; a complete
    // answer therefore ignores the result.
    if (!decoder_.isComplete()) {
      if (result != CURLE_OK) throw NetworkError(result, isLoopbackURL(url_), errorBuffer_);
      if (status() != 200) throw statusError();
    }
    decoder_.end();
  }

  long status() {
    long code = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  UserFacingError statusError() {
    LineSplitter splitter(lineEnds);
    std::string joined;
    // The pieces are joined with nothing between them, and takeRest adds a last line that has no
    // line end.
    for (const auto& line : splitter.append(bytesOf(errorBody_))) joined += line;
    joined += splitter.takeRest();
    return UserFacingError(
        errorTitle,
        fmt::format("HTTP {}: {}", status(), Unicode::prefix(joined, errorMessageCharacters)),
        statusRecovery);
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<StreamingTransfer*>(self);
    const std::string_view bytes(data, size * count);
    // Exceptions must not pass through libcurl's C code, so they are kept in failure_ and rethrown
    // by finish.
    try {
      if (!transfer->receive(bytes)) return CURL_WRITEFUNC_ERROR;
    } catch (...) {
      transfer->failure_ = std::current_exception();
      return CURL_WRITEFUNC_ERROR;
    }
    return bytes.size();
  }

  // Takes a piece of the body; false ends the transfer ("[DONE]" read, or a stop request).
  bool receive(std::string_view bytes) {
    // The status is known by now, because the headers come before the body. An error reply is read
    // to its end, even past the limit, so that finish reports the status and not a write error.
    // With 65000 bytes kept and 1000 arriving, 536 more are stored.
    if (status() != 200) {
      if (errorBody_.size() < errorBodyByteLimit) {
        errorBody_.append(bytes.substr(0, errorBodyByteLimit - errorBody_.size()));
      }
      return true;
    }
    return decoder_.append(bytes, stop_);
  }

  // Members are initialised in this order, and decoder_ reads url_, so url_ has to stay before it.
  // They are destroyed in reverse, so errorBuffer_ and body_ outlive the handle that points to
  // them.
  std::string url_;
  std::string body_;
  std::stop_token stop_;
  CompletionStreamDecoder decoder_;
  std::string errorBody_;
  std::exception_ptr failure_;
  char errorBuffer_[CURL_ERROR_SIZE] = "";
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unique_ptr<curl_slist, HeaderListDeleter> headers_;
  bool attached_ = false;
};

// A chat template treats any non-empty string as true, even "false", so the two words become real
// booleans. Other text, such as "low", stays a string.
json templateArgument(const std::string& value) {
  if (value == "true") return true;
  if (value == "false") return false;
  return value;
}

}  // namespace

OpenAICompatibleClient::OpenAICompatibleClient(std::string baseURL, std::string model,
                                               std::string apiKey)
    : baseURL_(std::move(baseURL)), model_(std::move(model)), apiKey_(std::move(apiKey)) {}

std::string OpenAICompatibleClient::loopbackBaseURL(int port) {
  return fmt::format("http://127.0.0.1:{}/", port);
}

std::string OpenAICompatibleClient::completionsURL() const {
  constexpr std::string_view component = "v1/chat/completions";
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  // Dot segments stay as written, as the request itself sends them (LocalHTTP's rules).
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, baseURL_.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
    // Not a URL libcurl can read; the transfer will report it.
    const bool slash = !baseURL_.empty() && baseURL_.back() == '/';
    return baseURL_ + (slash ? "" : "/") + std::string(component);
  }
  char* rawPath = nullptr;
  curl_url_get(url.get(), CURLUPART_PATH, &rawPath, 0);
  const std::unique_ptr<char, CurlTextDeleter> path(rawPath);
  std::string newPath = path ? path.get() : "/";
  if (newPath.empty() || newPath.back() != '/') newPath += '/';
  newPath += component;
  curl_url_set(url.get(), CURLUPART_PATH, newPath.c_str(), CURLU_PATH_AS_IS);
  char* rawFull = nullptr;
  curl_url_get(url.get(), CURLUPART_URL, &rawFull, 0);
  const std::unique_ptr<char, CurlTextDeleter> full(rawFull);
  return full ? std::string(full.get()) : baseURL_ + std::string(component);
}

json OpenAICompatibleClient::requestBody(const std::vector<PromptMessage>& messages,
                                         const ChatOptions& options) const {
  json list = json::array();
  for (const auto& message : messages) {
    list.push_back({{"role", message.role}, {"content", message.content}});
  }
  json body = {{"model", model_},
               {"messages", std::move(list)},
               {"stream", true},
               {"temperature", options.temperature},
               {"top_p", options.topP},
               {"max_tokens", options.maxTokens},
               {"repeat_penalty", options.repeatPenalty},
               {"frequency_penalty", options.frequencyPenalty},
               {"presence_penalty", options.presencePenalty}};
  // Left out when there is no value, as opposed to sent as null or 0, so the server applies its
  // own default.
  if (options.topK) body["top_k"] = *options.topK;
  if (!options.templateKwargs.empty()) {
    json arguments = json::object();
    for (const auto& [key, value] : options.templateKwargs)
      arguments[key] = templateArgument(value);
    body["chat_template_kwargs"] = std::move(arguments);
  }
  return body;
}

void OpenAICompatibleClient::events(const std::vector<PromptMessage>& messages,
                                    const ChatOptions& options, const EventHandler& onEvent,
                                    std::stop_token stop) const {
  // Serialised before anything is sent: a body that cannot be written sends no request.
  std::string body = JSONCoding::dumpCompact(requestBody(messages, options));
  StreamingTransfer transfer(completionsURL(), std::move(body), apiKey_, onEvent, std::move(stop));
  transfer.run();
}

void OpenAICompatibleClient::stream(const std::vector<PromptMessage>& messages,
                                    const ChatOptions& options, const TextHandler& onText,
                                    std::stop_token stop) const {
  events(
      messages, options,
      [&onText](const ChatEvent& event) {
        if (const auto* content = std::get_if<ChatEvent::Content>(&event.value)) {
          onText(content->text);
        }
      },
      std::move(stop));
}

}  // namespace lh
