/*
 * Lets a client that implements only stream serve events too, copying each borrowed text piece
 * into an owned event.
 */
#include "core/assistant/LLMClient.h"

namespace lh {

void LLMClient::events(const std::vector<PromptMessage>& messages, const ChatOptions& options,
                       const EventHandler& onEvent, std::stop_token stop) const {
  stream(
      messages, options,
      [&onEvent](std::string_view piece) { onEvent(ChatEvent::content(std::string(piece))); },
      std::move(stop));
}

}  // namespace lh
