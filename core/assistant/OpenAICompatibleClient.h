#pragma once
// The streaming client of the local model server (`llama-server`): posts a chat request to its
// OpenAI-compatible "v1/chat/completions" interface with streamed server-sent events, and turns
// the stream into answer text and reasoning progress (see LLMClient for the calling contract).
//
// What a request does:
// - POST baseURL + "v1/chat/completions" with "Content-Type: application/json", an idle
//   time-out of 600 s, no proxy for loopback addresses;
// - a status other than 200 ends with UserFacingError "The AI model returned an error",
//   "HTTP <status>: <first 300 characters of the reply, its lines joined>", recovery
//   "Restart the model from Settings › Models. If the context is too long, start a new
//   conversation.";
// - the reply is read by a CompletionStreamDecoder: each "data:" line is one event, "[DONE]"
//   ends the answer, an error event ends with UserFacingError "The AI model returned an error"
//   and its message, and a line over 1 MiB ends with the NetworkError of a lost connection;
// - a reply that ends before "[DONE]" means the server stopped or the connection was cut in the
//   middle of the answer: it ends with a NetworkError of a lost connection, so that a half
//   answer is never taken for a whole one. An answer cut short by the token limit still ends
//   with "[DONE]" and is complete;
// - transport failures (server not listening, time-out) end with the NetworkError of the
//   transfer; a stop request ends with lh::Cancelled at once, also while the server is silent.
// The client keeps no state between requests; each call has its own transfer, filter and
// counter, so several requests may run at once.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/assistant/LLMClient.h"

namespace lh {

class OpenAICompatibleClient final : public LLMClient {
 public:
  // `baseURL` is the server's base address ("http://127.0.0.1:8766/"); `model` is the model
  // name sent in every request (the app passes "local"); a non-empty `apiKey` is sent with
  // every request as "Authorization: Bearer <key>", the key the server was started with.
  OpenAICompatibleClient(std::string baseURL, std::string model, std::string apiKey = {});

  // "http://127.0.0.1:" + port + "/": the base address of a model server on this machine.
  static std::string loopbackBaseURL(int port);

  const std::string& baseURL() const { return baseURL_; }
  const std::string& model() const { return model_; }

  // baseURL with the path component "v1/chat/completions" appended.
  std::string completionsURL() const;

  // The JSON request body: "model", "messages" (role and content of each), "stream" true,
  // "temperature", "top_p", "max_tokens", "repeat_penalty", "frequency_penalty",
  // "presence_penalty", "top_k" only when set, "chat_template_kwargs" only when not empty.
  nlohmann::json requestBody(const std::vector<PromptMessage>& messages,
                             const ChatOptions& options) const;

  void events(const std::vector<PromptMessage>& messages, const ChatOptions& options,
              const EventHandler& onEvent, std::stop_token stop) const override;

  // The `content` pieces of `events`, reasoning skipped.
  void stream(const std::vector<PromptMessage>& messages, const ChatOptions& options,
              const TextHandler& onText, std::stop_token stop) const override;

 private:
  std::string baseURL_;
  std::string model_;
  std::string apiKey_;
};

}  // namespace lh
