#pragma once
// The interface through which the chat controller and the readiness drill talk to a streaming
// chat model, and the events a streamed answer produces.
//
// A request is one blocking call that the caller runs off the GUI thread. Each piece of the
// answer reaches the caller's handler as soon as it arrives, on the calling thread, in order;
// nothing is collected or throttled here (the receiver hops threads and throttles itself). The
// call returns when the answer is complete and throws when it fails. Requesting a stop on
// `stop` cancels the request at once: the call then throws lh::Cancelled, whatever else was
// happening. Every call is independent; several may run at once from different threads.
//
//   client.events(messages, ChatOptions(profile), [&](const ChatEvent& event) { ... }, stop);

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/assistant/ChatOptions.h"

namespace lh {

// One event of a streamed answer.
struct ChatEvent {
  // A piece of answer text, already free of reasoning markup, to append to the answer in order.
  struct Content {
    std::string text;
    bool operator==(const Content&) const = default;
  };
  // The model is reasoning before it answers: the running total of reasoning characters received
  // since the request began (not the size of this piece).
  struct Reasoning {
    std::int64_t characters = 0;
    bool operator==(const Reasoning&) const = default;
  };

  std::variant<Content, Reasoning> value;

  static ChatEvent content(std::string text) { return {Content{std::move(text)}}; }
  static ChatEvent reasoning(std::int64_t characters) { return {Reasoning{characters}}; }

  bool operator==(const ChatEvent&) const = default;
};

// One message of the conversation sent to the model; `role` is a ChatMessage::Role raw text.
struct PromptMessage {
  std::string role;
  std::string content;
  bool operator==(const PromptMessage&) const = default;
};

class LLMClient {
 public:
  using TextHandler = std::function<void(std::string_view piece)>;
  using EventHandler = std::function<void(const ChatEvent& event)>;

  virtual ~LLMClient() = default;

  // Streams only the answer text, in order; reasoning is not reported.
  virtual void stream(const std::vector<PromptMessage>& messages, const ChatOptions& options,
                      const TextHandler& onText, std::stop_token stop) const = 0;

  // Streams answer pieces and reasoning progress. A client that implements only `stream` gets
  // this form: every text piece becomes a `content` event, and no reasoning is ever reported.
  virtual void events(const std::vector<PromptMessage>& messages, const ChatOptions& options,
                      const EventHandler& onEvent, std::stop_token stop) const;
};

}  // namespace lh
