#pragma once
// Cuts one output stream of a child process into lines as its chunks arrive.
//
// A line ends at any of the terminator bytes given at creation (a line feed; for the one-shot
// runner also a carriage return, so a progress display that rewrites its line gives one line
// per update). A line that arrives in several chunks stays one line, and each line is decoded
// as UTF-8 with every invalid sequence replaced by U+FFFD: output is never dropped. Empty lines
// are dropped. Not thread-safe: one splitter per stream, fed by that stream's reader.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lh {

class LineSplitter {
 public:
  explicit LineSplitter(std::string_view terminators) : terminators_(terminators) {}

  // Adds a chunk; returns the non-empty lines it completed, in order, without terminators.
  std::vector<std::string> append(std::span<const std::uint8_t> chunk);

  // The bytes after the last terminator, decoded (empty when there are none); the splitter is
  // empty afterwards.
  std::string takeRest();

 private:
  std::string terminators_;
  std::string pending_;  // bytes not yet ended by a terminator
};

}  // namespace lh
