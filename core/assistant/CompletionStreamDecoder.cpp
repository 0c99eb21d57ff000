/*
 * Turns the bytes of a streamed answer into chat events. append() cuts them into lines and keeps
 * an unfinished one in pending_ for the next call; line() parses each event and calls the handler
 * with reasoning totals and filtered text. Call append() with the pieces in order and then end()
 * once, even when append() has returned false, because end() releases the text that the thinking
 * filter still holds.
 */
#include "core/assistant/CompletionStreamDecoder.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "core/storage/Error.h"
#include "core/storage/NetworkError.h"
#include "core/storage/UserFacingError.h"
#include "core/text/Unicode.h"
#include "core/text/Utf8.h"

namespace lh {

namespace {

using nlohmann::json;

constexpr const char* errorTitle = "The AI model returned an error";

// Server-sent events end their lines with LF, CR LF or CR; empty lines carry nothing.
constexpr std::string_view lineEnds = "\n\r";

std::string_view trimBlanksAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The pointer leads into the given object and is valid only while that object lives.
const json* objectMember(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return nullptr;
  return &*found;
}

// An empty text counts as absent, as do null and other types, so a delta with a null "content"
// reports nothing. The view points into the JSON value.
std::optional<std::string_view> nonEmptyText(const json& object, const char* key) {
  const json* value = objectMember(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return std::string_view(text);
}

void throwIfError(const json& event) {
  if (event.empty()) return;
  const json* error = objectMember(event, "error");
  if (!error || !error->is_object()) return;
  const json* message = objectMember(*error, "message");
  // An "error" without a readable message is not a failure the user can be told about.
  if (!message || !message->is_string()) return;
  throw UserFacingError(errorTitle, message->get<std::string>());
}

// Each level is checked before it is entered, since front() on an empty array is undefined. A
// wrong shape gives null, and line() then skips the event.
const json* firstDelta(const json& event) {
  const json* choices = objectMember(event, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return nullptr;
  const json& first = choices->front();
  if (!first.is_object()) return nullptr;
  const json* delta = objectMember(first, "delta");
  if (!delta || !delta->is_object()) return nullptr;
  return delta;
}

}  // namespace

CompletionStreamDecoder::CompletionStreamDecoder(const LLMClient::EventHandler& onEvent,
                                                 bool peerIsLoopback, std::size_t longestLine)
    : onEvent_(onEvent), peerIsLoopback_(peerIsLoopback), longestLine_(longestLine) {}

bool CompletionStreamDecoder::append(std::string_view bytes, std::stop_token stop) {
  if (complete_) return false;
  // Line ends are ASCII bytes, which never occur inside a multi-byte UTF-8 sequence, so cutting
  // the raw bytes there cannot split a character.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = bytes.find_first_of(lineEnds, start);
    const std::string_view piece =
        bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Checked before appending, so pending_ never exceeds the bound. With a bound of 10 and 6
    // bytes held, a piece of 4 still fits and one of 5 throws.
    if (pending_.size() + piece.size() > longestLine_) {
      throw NetworkError(
          CURLE_RECV_ERROR, peerIsLoopback_,
          fmt::format("The model server sent a line of more than {} bytes.", longestLine_));
    }
    pending_.append(piece);
    // The unfinished rest waits for the next call: "data: [DO" returns true, and a following "NE]"
    // with a line end completes the mark and returns false.
    if (end == std::string_view::npos) return true;
    start = end + 1;
    // In CR LF the CR ends the line and the LF then finds nothing pending, even when it arrives in
    // a later call.
    if (pending_.empty()) continue;
    if (stop.stop_requested()) throw Cancelled();
    // Repairs the joined line and not each piece, so a character split between two calls is whole
    // again by now.
    const std::string text = utf8Repairing(pending_);
    pending_.clear();
    if (!line(text)) {
      complete_ = true;
      return false;
    }
  }
}

void CompletionStreamDecoder::end() {
  if (!complete_) {
    const std::string rest = utf8Repairing(pending_);
    pending_.clear();
    // A last "[DONE]" without a line end still completes the answer, and an empty rest is
    // harmless, as line() skips it.
    if (!line(rest)) complete_ = true;
  }
  if (!complete_) {
    throw NetworkError(CURLE_PARTIAL_FILE, peerIsLoopback_,
                       "The model server ended the answer before it was complete.");
  }
  // Comes after the check for completeness, so an answer that broke off throws without reporting
  // the held text.
  std::string held = filter_.flush();
  if (!held.empty()) onEvent_(ChatEvent::content(std::move(held)));
}

bool CompletionStreamDecoder::line(std::string_view text) {
  if (!text.starts_with("data:")) return true;  // event names, comments, keep-alives
  const std::string_view payload = trimBlanksAndTabs(text.substr(5));
  // Compared before parsing, because the mark is not valid JSON and would be skipped as
  // unreadable.
  if (payload == "[DONE]") return false;
  // The last argument turns exceptions off: a bad payload comes back as a discarded value, which
  // the next line skips.
  const json event = json::parse(payload, nullptr, false);
  if (event.is_discarded() || !event.is_object()) return true;
  // Runs before the delta is read, so an event with both an error and text throws and its text is
  // not reported.
  throwIfError(event);
  const json* delta = firstDelta(event);
  if (!delta) return true;
  if (const auto reasoning = nonEmptyText(*delta, "reasoning_content")) {
    // Adds up over the whole answer: pieces of 5 and 3 characters are reported as 5 and then 8.
    reasoningCharacters_ += static_cast<std::int64_t>(Unicode::characterCount(*reasoning));
    onEvent_(ChatEvent::reasoning(reasoningCharacters_));
  }
  if (const auto content = nonEmptyText(*delta, "content")) {
    std::string shown = filter_.feed(*content);
    // The filter may hold back all of a piece, and then no event is sent.
    if (!shown.empty()) onEvent_(ChatEvent::content(std::move(shown)));
  }
  return true;
}

}  // namespace lh
