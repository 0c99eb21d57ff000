#include "core/assistant/ModelProfile.h"

namespace lh {

std::string_view rawValue(ModelProfile profile) {
  switch (profile) {
    case ModelProfile::qwen3:
      return "qwen3";
    case ModelProfile::museGlimmer:
      return "museGlimmer";
    case ModelProfile::generic:
      return "generic";
  }
  return "generic";
}

std::optional<ModelProfile> parseModelProfile(std::string_view text) {
  for (const auto profile : allModelProfiles) {
    if (rawValue(profile) == text) return profile;
  }
  return std::nullopt;
}

std::string_view displayName(ModelProfile profile) {
  switch (profile) {
    case ModelProfile::qwen3:
      return "Qwen3";
    case ModelProfile::museGlimmer:
      return "Muse Glimmer";
    case ModelProfile::generic:
      return "GGUF model";
  }
  return "GGUF model";
}

double temperature(ModelProfile profile) {
  return profile == ModelProfile::museGlimmer ? 0.7 : 0.3;
}

double topP(ModelProfile profile) { return profile == ModelProfile::museGlimmer ? 0.95 : 0.9; }

std::optional<int> topK(ModelProfile profile) {
  if (profile == ModelProfile::museGlimmer) return 64;
  return std::nullopt;
}

double repeatPenalty(ModelProfile profile) {
  return profile == ModelProfile::museGlimmer ? 1.05 : 1.15;
}

std::map<std::string, std::string> templateKwargs(ModelProfile profile) {
  switch (profile) {
    case ModelProfile::qwen3:
      return {{"enable_thinking", "false"}};
    case ModelProfile::museGlimmer:
      return {{"reasoning_strength", "low"}};
    case ModelProfile::generic:
      return {};
  }
  return {};
}

}  // namespace lh
