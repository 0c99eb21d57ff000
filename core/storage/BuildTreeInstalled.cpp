// The installed program's variant of BuildTree.h: it knows no build tree.
#include "core/storage/BuildTree.h"

namespace lh::BuildTree {

std::optional<std::filesystem::path> folder() { return std::nullopt; }

std::optional<std::filesystem::path> resources() { return std::nullopt; }

std::optional<std::filesystem::path> builtFile(std::string_view) { return std::nullopt; }

}  // namespace lh::BuildTree
