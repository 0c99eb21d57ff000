#pragma once
// Removes the reasoning that a model writes inline between "<think>" and "</think>" from a
// streamed answer, even when a tag is split across two pieces of the stream.
//
// Outside a think span it holds back at most a trailing partial opening tag ("<", "<t", …
// "<think"); inside one it keeps only the last 8 bytes, enough to recognise a closing tag split
// across pieces, however long the model reasons. The tags are ASCII, so working on UTF-8 bytes
// finds exactly the tags a character-wise search would, and text is only ever released whole.
// One filter belongs to one request.

#include <string>
#include <string_view>

namespace lh {

struct ThinkingFilter {
  // Text received but not yet released.
  std::string buffer;
  // True while the received text is inside a think span.
  bool inThink = false;

  // Takes a piece of the stream and returns the part that may be shown now (possibly empty).
  std::string feed(std::string_view piece);

  // Returns what is still held back, unless inside a think span (then nothing), and empties the
  // buffer; `inThink` keeps its value.
  std::string flush();
};

}  // namespace lh
