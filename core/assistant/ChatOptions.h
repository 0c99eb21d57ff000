#pragma once
// The sampling options sent with one request to the language model. The chat controller builds
// them from the loaded model's profile at the start of every answer.

#include <map>
#include <optional>
#include <string>

#include "core/assistant/ModelProfile.h"

namespace lh {

struct ChatOptions {
  double temperature = 0.3;       // "temperature"
  double topP = 0.9;              // "top_p"
  std::optional<int> topK;        // "top_k", only when present
  int maxTokens = 1024;           // "max_tokens"
  double repeatPenalty = 1.15;    // "repeat_penalty"
  double frequencyPenalty = 0.3;  // "frequency_penalty"
  double presencePenalty = 0.2;   // "presence_penalty"
  // "chat_template_kwargs", only when not empty; the values "true" and "false" travel as JSON
  // booleans, any other value as text.
  std::map<std::string, std::string> templateKwargs = {{"enable_thinking", "false"}};

  // The defaults above.
  ChatOptions() = default;

  // The profile's sampling values and template arguments; the frequency and presence penalties
  // are 0 for museGlimmer and 0.3 / 0.2 otherwise; 1024 tokens for every profile.
  explicit ChatOptions(ModelProfile profile);

  bool operator==(const ChatOptions&) const = default;
};

}  // namespace lh
