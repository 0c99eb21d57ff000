/*
 * Each piece joins the held-back buffer, and one loop alternates between seeking a closing and an
 * opening tag until no complete tag is left, so buffer and flag carry a split tag over to the next
 * call.
 */
#include "core/assistant/ThinkingFilter.h"

namespace lh {

namespace {

constexpr std::string_view openTag = "<think>";
constexpr std::string_view closeTag = "</think>";

}  // namespace

std::string ThinkingFilter::feed(std::string_view piece) {
  std::string out;
  buffer.append(piece);
  while (true) {
    if (inThink) {
      const auto close = buffer.find(closeTag);
      if (close == std::string::npos) {
        if (buffer.size() > closeTag.size()) buffer.erase(0, buffer.size() - closeTag.size());
        return out;
      }
      buffer.erase(0, close + closeTag.size());
      inThink = false;
    }
    const auto open = buffer.find(openTag);
    if (open != std::string::npos) {
      out.append(buffer, 0, open);
      buffer.erase(0, open + openTag.size());
      inThink = true;
      continue;
    }
    // Only the last '<' can begin an unfinished tag, as the tag has no other: "a <th" releases "a
    // " and holds "<th", while "a <b" goes out whole.
    const auto lastAngle = buffer.rfind('<');
    if (lastAngle != std::string::npos &&
        openTag.starts_with(std::string_view(buffer).substr(lastAngle))) {
      out.append(buffer, 0, lastAngle);
      buffer.erase(0, lastAngle);
    } else {
      out.append(buffer);
      buffer.clear();
    }
    return out;
  }
}

std::string ThinkingFilter::flush() {
  std::string out;
  if (!inThink) out = std::move(buffer);
  buffer.clear();
  return out;
}

}  // namespace lh
