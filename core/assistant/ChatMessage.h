#pragma once
// One chat message as the transcript shows it and the chat store keeps it.
//
// JSON form (not what the chat store writes; it stores columns): an object with one member per
// field, named like the field: "id", "role" (the raw text), "content", "createdAt" (seconds since
// 1970), "sources" (passages in their own JSON form), "isStreaming", "error", "usedLibrary",
// "leadingPassageLabel". "error" and "leadingPassageLabel" are written only when present and may
// be missing when read; every other member is required.
// A plain value, safe to copy between threads; the chat controller owns the live list.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/RetrievedPassage.h"
#include "core/storage/Instant.h"

namespace lh {

struct ChatMessage {
  enum class Role { system, user, assistant };

  // Unique identity; the controller uses a new upper-case hyphenated UUID.
  std::string id;
  Role role = Role::user;
  // For an assistant message the answer in Markdown with "[n]" citation markers.
  std::string content;
  Instant createdAt{};
  // The numbered library passages sent to the model with the question; empty for user messages.
  std::vector<RetrievedPassage> sources;
  // True while the answer is still arriving.
  bool isStreaming = false;
  // A failure to show in place of, or under, the content.
  std::optional<std::string> error;
  // Whether library search was on for this answer.
  bool usedLibrary = true;
  // The label of the field-guide procedure passage shown above the answer, if any.
  std::optional<std::int64_t> leadingPassageLabel;

  // The first source, in list order, whose label is `leadingPassageLabel`; none when the label is
  // absent or no source carries it.
  std::optional<RetrievedPassage> leadingPassage() const;

  bool operator==(const ChatMessage&) const = default;
};

inline constexpr std::array<ChatMessage::Role, 3> allChatMessageRoles = {
    ChatMessage::Role::system, ChatMessage::Role::user, ChatMessage::Role::assistant};

// "system", "user", "assistant": what the chat store writes and the model request carries.
std::string_view rawValue(ChatMessage::Role role);
// Exactly the three raw values; anything else gives nothing.
std::optional<ChatMessage::Role> parseChatMessageRole(std::string_view text);

// The JSON form above. Throws EncodingError for a number that is not finite.
nlohmann::json toJSON(const ChatMessage& message);
// Reads the JSON form above; throws DecodingError (also for a role that is not one of the three).
ChatMessage chatMessageFromJSON(const nlohmann::json& json, std::string_view path = {});

}  // namespace lh
