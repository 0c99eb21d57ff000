/*
 * Fills the sampling options by asking the profile functions for each value; maxTokens is not set
 * here and keeps its default.
 */
#include "core/assistant/ChatOptions.h"

namespace lh {

// The lh:: prefix is needed because the members hide the functions of the same names.
ChatOptions::ChatOptions(ModelProfile profile)
    : temperature(lh::temperature(profile)),
      topP(lh::topP(profile)),
      topK(lh::topK(profile)),
      repeatPenalty(lh::repeatPenalty(profile)),
      frequencyPenalty(profile == ModelProfile::museGlimmer ? 0.0 : 0.3),
      presencePenalty(profile == ModelProfile::museGlimmer ? 0.0 : 0.2),
      templateKwargs(lh::templateKwargs(profile)) {}

}  // namespace lh
