#pragma once
// The model family of a language-model file. It decides the sampling values and chat-template
// arguments sent with each request and the name shown for the family.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lh {

enum class ModelProfile { qwen3, museGlimmer, generic };

inline constexpr std::array<ModelProfile, 3> allModelProfiles = {
    ModelProfile::qwen3, ModelProfile::museGlimmer, ModelProfile::generic};

// "qwen3", "museGlimmer", "generic".
std::string_view rawValue(ModelProfile profile);
// Exactly the three raw values; anything else gives nothing.
std::optional<ModelProfile> parseModelProfile(std::string_view text);

// "Qwen3", "Muse Glimmer", "GGUF model".
std::string_view displayName(ModelProfile profile);

// Sampling values of the family: qwen3 and generic 0.3 / 0.9 / none / 1.15, museGlimmer
// 0.7 / 0.95 / 64 / 1.05.
double temperature(ModelProfile profile);
double topP(ModelProfile profile);
std::optional<int> topK(ModelProfile profile);
double repeatPenalty(ModelProfile profile);

// Chat-template arguments, values as text: qwen3 {"enable_thinking": "false"}, museGlimmer
// {"reasoning_strength": "low"}, generic none.
std::map<std::string, std::string> templateKwargs(ModelProfile profile);

}  // namespace lh
