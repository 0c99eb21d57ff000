/*
 * Maps a model's file name to its family, and the family to the fixed settings the rest of the
 * program uses. modelProfileFromFileName picks the family by looking for substrings, and the other
 * functions then choose by that value, so a new family has to be handled in each of them. The
 * context size also depends on the machine's memory, and the drafter on what lies in the model's
 * folder.
 */
#include "core/assistant/ModelProfile.h"

#include <algorithm>
#include <system_error>

#include "core/storage/LibraryTree.h"
#include "core/storage/PhysicalMemory.h"
#include "core/text/Unicode.h"

namespace lh {

namespace {

// Case counts here, so callers pass text already lower-cased and needles written in lower case.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view needle) { return text.find(needle) != text.npos; });
}

// Each file accepted here also counts as a companion file in LocalModel, so a drafter is never
// listed as a model of its own.
bool isDrafterFile(const std::filesystem::path& file) {
  const std::string name = Unicode::lowercased(file.filename().string());
  return name.starts_with("dflash-") && Unicode::lowercased(file.extension().string()) == ".gguf";
}

}  // namespace

std::string_view rawValue(ModelProfile profile) {
  switch (profile) {
    case ModelProfile::qwen3:
      return "qwen3";
    case ModelProfile::museGlimmer:
      return "museGlimmer";
    case ModelProfile::generic:
      return "generic";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer; without it
  // the function would end without returning a value.
  return "generic";
}

std::optional<ModelProfile> parseModelProfile(std::string_view text) {
  // Searching through rawValue keeps the two directions in step, but a family missing from
  // allModelProfiles could not be parsed back. Case counts: "Qwen3" gives nothing.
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
      // Kept as text because the map holds strings; the client's templateArgument sends "false" as
      // a JSON boolean and leaves "low" a string.
      return {{"enable_thinking", "false"}};
    case ModelProfile::museGlimmer:
      return {{"reasoning_strength", "low"}};
    case ModelProfile::generic:
      return {};
  }
  return {};
}

ModelProfile modelProfileFromFileName(std::string_view fileName) {
  const std::string name = Unicode::lowercased(fileName);
  // Tested before qwen3, so a name holding both, such as "muse-glimmer-qwen3.gguf", is
  // museGlimmer.
  if (containsAny(name, {"muse-glimmer", "muse_glimmer", "museglimmer"})) {
    return ModelProfile::museGlimmer;
  }
  if (containsAny(name, {"qwen3", "qwen-3"})) return ModelProfile::qwen3;
  return ModelProfile::generic;
}

int contextSize(ModelProfile profile, std::uint64_t physicalMemory) {
  if (profile == ModelProfile::museGlimmer) {
    return physicalMemory >= 64 * gibibyte ? 32768 : 16384;
  }
  // Exactly 8 GiB still gives 8192, whereas the 64 GiB bound above includes its own value.
  return physicalMemory > 8 * gibibyte ? 16384 : 8192;
}

std::optional<std::filesystem::path> drafterURL(ModelProfile profile,
                                                const std::filesystem::path& folder) {
  if (profile != ModelProfile::museGlimmer) return std::nullopt;
  std::optional<std::filesystem::path> first;
  for (const auto& file : LibraryTree::filesIn(folder)) {
    // Keeps the smallest name seen so far instead of sorting. The names are compared as written,
    // so "DFlash-b.gguf" comes before "dflash-a.gguf".
    if (isDrafterFile(file) && (!first || file.filename() < first->filename())) first = file;
  }
  return first;
}

std::vector<std::string> drafterArguments(const std::filesystem::path& drafter) {
  // Each flag and each value is an element of its own, so a path with spaces stays one argument.
  return {
      "-md", drafter.string(), "--spec-type", "draft-dflash", "-ngld", "99", "--spec-draft-n-max",
      "4"};
}

}  // namespace lh
