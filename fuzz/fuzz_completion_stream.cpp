// Feeds arbitrary bytes to the decoder of a streamed chat answer (server-sent events), as the
// body of one answer. The first byte picks the longest line allowed (small, so that the bound
// is met) and the second how the body is cut into pieces. Beyond not crashing, it checks: the
// outcome (the events, how the answer ended) does not depend on how the body arrives in
// pieces; no event is empty; reasoning totals only grow; nothing is read after "[DONE]"; every
// failure of the stream is a lost connection; and a bound that no line reaches changes nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/CompletionStreamDecoder.h"
#include "core/storage/NetworkError.h"
#include "core/storage/UserFacingError.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

struct Outcome {
  std::vector<lh::ChatEvent> events;
  std::string ending;  // "complete", or the error it ended with
  bool operator==(const Outcome&) const = default;
};

// Decodes `body` handed over in pieces of `pieceSize` bytes (0: all at once).
Outcome decode(std::string_view body, std::size_t pieceSize, std::size_t longestLine) {
  Outcome outcome;
  const lh::LLMClient::EventHandler onEvent = [&](const lh::ChatEvent& event) {
    outcome.events.push_back(event);
  };
  lh::CompletionStreamDecoder decoder(onEvent, true, longestLine);
  try {
    bool reading = true;
    const std::size_t step = pieceSize == 0 ? body.size() + 1 : pieceSize;
    for (std::size_t start = 0; reading && start < body.size(); start += step) {
      reading = decoder.append(body.substr(start, step));
    }
    if (!reading) require(!decoder.append("data: [DONE]\n"), "nothing is read after [DONE]");
    decoder.end();
    outcome.ending = "complete";
  } catch (const lh::UserFacingError& error) {
    outcome.ending = "error event: " + error.message();
  } catch (const lh::NetworkError& error) {
    require(error.urlErrorCode() == lh::URLErrorCode::networkConnectionLost,
            "an unfinished answer or an over-long line is a lost connection");
    outcome.ending = "lost connection";
  }
  return outcome;
}

// The length of the body's longest line, in bytes.
std::size_t longestLineOf(std::string_view body) {
  std::size_t longest = 0;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = body.size();
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  return longest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t longestLine = 8 + data[0] % 120;
  const std::size_t pieceSize = 1 + data[1] % 16;
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);

  const Outcome whole = decode(body, 0, longestLine);
  require(decode(body, 1, longestLine) == whole, "byte by byte gives the same outcome");
  require(decode(body, pieceSize, longestLine) == whole, "any pieces give the same outcome");

  std::int64_t reasoning = 0;
  for (const lh::ChatEvent& event : whole.events) {
    if (const auto* content = std::get_if<lh::ChatEvent::Content>(&event.value)) {
      require(!content->text.empty(), "no empty answer text is reported");
    } else {
      const auto total = std::get<lh::ChatEvent::Reasoning>(event.value).characters;
      require(total > reasoning, "reasoning totals only grow");
      reasoning = total;
    }
  }
  // With a bound no line reaches, the outcome is the one of an unbounded decoder.
  if (longestLineOf(body) <= longestLine) {
    require(decode(body, pieceSize, body.size() + 1) == whole, "the bound alone changes nothing");
  }
  return 0;
}
