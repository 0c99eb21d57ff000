#pragma once
// The name the chat and the settings show for a model file: the file name without its
// extension and without the usual quantisation and instruction-tuning tags, its dashes turned
// into blanks ("Qwen3-4B-Instruct-2507-Q4_K_M.gguf" shows as "Qwen3 4B").

#include <string>
#include <string_view>

namespace lh {

// Removes every occurrence of ".gguf", "-KQuant-17GB-Q4_K_M", "-KQuant-Dynamic-Q4_K_XL",
// "-UD-Q4_K_XL", "-Q4_K_M", "-Q5_K_M", "-Q6_K", "-Q8_0", "-Instruct-2507", "-Instruct",
// "-instruct", "-q4_k_m" and "-q8_0", in that order, literally and case-sensitively; then
// replaces each remaining "-" by a blank.
std::string modelDisplayName(std::string_view fileName);

}  // namespace lh
