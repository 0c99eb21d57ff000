#pragma once
// The model family of a language-model file, as its file name reveals it. It decides the name
// shown for the family, the model server's context size and chat-template arguments, the draft
// model for speculative decoding, and the sampling values sent with each request. Pure values
// and functions, safe from any thread; only drafterURL reads the file system.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The family of a model file, from its lower-cased file name alone (never its contents), first
// match winning: "muse-glimmer", "muse_glimmer" or "museglimmer" give museGlimmer; "qwen3" or
// "qwen-3" give qwen3; anything else gives generic.
ModelProfile modelProfileFromFileName(std::string_view fileName);

// The model server's context size in tokens on a machine with `physicalMemory` bytes:
// museGlimmer 32768 from 64 GiB on (inclusive), else 16384; qwen3 and generic 16384 above
// 8 GiB (exclusive), else 8192.
int contextSize(ModelProfile profile, std::uint64_t physicalMemory);

// The draft model for speculative decoding that lies in `folder`, the main model's folder.
// Only museGlimmer has one: a file whose lower-cased name begins with "dflash-" and whose
// lower-cased extension is "gguf". When several qualify, the first by file name is taken, so
// the choice does not depend on the order in which the file system lists them. An unreadable
// folder, or one that is a link, gives nothing, and a link in it is never taken
// (LibraryTree::filesIn). Lists the folder on every call.
std::optional<std::filesystem::path> drafterURL(ModelProfile profile,
                                                const std::filesystem::path& folder);

// The model server's arguments for a drafter: "-md", its path, "--spec-type", "draft-dflash",
// "-ngld", "99", "--spec-draft-n-max", "4".
std::vector<std::string> drafterArguments(const std::filesystem::path& drafter);

}  // namespace lh
