#include "core/processes/LineSplitter.h"

#include "core/text/Utf8.h"

namespace lh {

std::vector<std::string> LineSplitter::append(std::span<const std::uint8_t> chunk) {
  std::vector<std::string> lines;
  // Terminators are ASCII bytes, which never occur inside a multi-byte UTF-8 sequence, so
  // cutting the raw bytes there cannot split a character.
  std::size_t start = 0;
  const std::string_view bytes(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  for (std::size_t end = bytes.find_first_of(terminators_); end != std::string_view::npos;
       end = bytes.find_first_of(terminators_, start)) {
    pending_.append(bytes.substr(start, end - start));
    if (!pending_.empty()) lines.push_back(utf8Repairing(pending_));
    pending_.clear();
    start = end + 1;
  }
  pending_.append(bytes.substr(start));
  return lines;
}

std::string LineSplitter::takeRest() {
  std::string rest = utf8Repairing(pending_);
  pending_.clear();
  return rest;
}

}  // namespace lh
