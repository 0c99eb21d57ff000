#pragma once
// Folds one more hash into a running seed, so that records can hash their fields in order
// (the boost recipe: order matters, equal sequences give equal seeds).

#include <cstddef>

namespace lh {

inline void hashCombine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace lh
