#pragma once
// Reads the body of a streamed chat completion, as the model server writes it in server-sent
// events, and turns it into answer text and reasoning progress as its bytes arrive.
//
// Lines end at LF, CR LF or CR; empty lines carry nothing, and bytes that are not UTF-8 are
// read with U+FFFD in their place. Each "data:" line is one event: "[DONE]" ends the answer; an
// object with an "error" object carrying a text "message" ends with UserFacingError "The AI
// model returned an error" and that message; otherwise "choices"[0]."delta" may carry
// "reasoning_content" (reported as the running total of reasoning characters) and "content"
// (passed through a ThinkingFilter and reported as answer text). Other lines and unreadable
// payloads are skipped.
//
// A line is held in memory until it ends, so a line longer than the bound given (1 MiB unless
// told otherwise) ends the answer with the NetworkError of a lost connection: no model answer
// has such a line, and a server that sends one without end must not fill the memory.
//
// One decoder belongs to one answer; it is not thread-safe.

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/assistant/LLMClient.h"
#include "core/assistant/ThinkingFilter.h"

namespace lh {

class CompletionStreamDecoder {
 public:
  static constexpr std::size_t defaultLongestLine = 1024 * 1024;

  // `onEvent` must outlive the decoder; `peerIsLoopback` goes into the NetworkErrors it throws.
  CompletionStreamDecoder(const LLMClient::EventHandler& onEvent, bool peerIsLoopback,
                          std::size_t longestLine = defaultLongestLine);

  // Takes the next bytes of the body and reports the events of the lines they complete.
  // Returns false once "[DONE]" has been read; the decoder then reads nothing more. Throws
  // UserFacingError for an error event, NetworkError for a line past the bound, and
  // lh::Cancelled when a stop is requested between two lines.
  bool append(std::string_view bytes, std::stop_token stop = {});

  // The body has ended: reads a last line that had no line end, then releases what the
  // thinking filter still holds back. Throws NetworkError of a lost connection when "[DONE]"
  // never came, since a half answer must never be taken for a whole one.
  void end();

  // Whether "[DONE]" has been read.
  bool isComplete() const { return complete_; }

 private:
  // Reads one complete line; returns false once the line was "[DONE]".
  bool line(std::string_view text);

  const LLMClient::EventHandler& onEvent_;
  bool peerIsLoopback_;
  std::size_t longestLine_;
  std::string pending_;  // bytes of a line not yet ended
  bool complete_ = false;
  ThinkingFilter filter_;
  std::int64_t reasoningCharacters_ = 0;
};

}  // namespace lh
