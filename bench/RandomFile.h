#pragma once
// A file of random bytes for the download benchmarks: nothing on the way (gzip, a file system's
// compression) can make it smaller, and the same seed gives the same file in every run.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace lh::bench {

inline void writeRandomFile(const std::filesystem::path& file, std::int64_t size) {
  std::ofstream out(file, std::ios::binary);
  std::mt19937_64 generator(7);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  for (std::int64_t written = 0; written < size;
       written += static_cast<std::int64_t>(block.size() * 8)) {
    for (auto& word : block) word = generator();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(
                  std::min<std::int64_t>(size - written, std::ssize(block) * 8)));
  }
}

}  // namespace lh::bench
