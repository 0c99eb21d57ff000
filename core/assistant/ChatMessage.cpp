/*
 * Turns a chat message into its JSON object and back, and looks up the passage that its leading
 * label names. Writing and reading mirror each other member by member. The role texts come from
 * one switch, which the parser also searches, so both directions agree on the spelling. Reading
 * carries the path of the enclosing object along, so that an error can name the member at fault.
 */
#include "core/assistant/ChatMessage.h"

#include <fmt/format.h>

#include "core/storage/JSONCoding.h"

namespace lh {

using nlohmann::json;

std::optional<RetrievedPassage> ChatMessage::leadingPassage() const {
  if (!leadingPassageLabel) return std::nullopt;
  for (const auto& passage : sources) {
    // Returns a copy, so the result stays valid when the message changes or goes away.
    if (passage.label == *leadingPassageLabel) return passage;
  }
  return std::nullopt;
}

std::string_view rawValue(ChatMessage::Role role) {
  switch (role) {
    case ChatMessage::Role::system:
      return "system";
    case ChatMessage::Role::user:
      return "user";
    case ChatMessage::Role::assistant:
      return "assistant";
  }
  // Reached only when the enum holds a value outside its three enumerators, such as one made by a
  // cast.
  return "user";
}

std::optional<ChatMessage::Role> parseChatMessageRole(std::string_view text) {
  // Searches the texts of rawValue instead of keeping a second table, so a new role can be parsed
  // only once it is also listed in allChatMessageRoles.
  for (const auto role : allChatMessageRoles) {
    if (rawValue(role) == text) return role;
  }
  return std::nullopt;
}

json toJSON(const ChatMessage& message) {
  json object = {
      {"id", message.id},
      {"role", rawValue(message.role)},
      {"content", message.content},
      {"createdAt", JSONCoding::finiteNumber(secondsSince1970(message.createdAt), "createdAt")},
      {"sources", toJSON(message.sources)},
      {"isStreaming", message.isStreaming},
      {"usedLibrary", message.usedLibrary}};
  // An absent optional leaves no member at all, rather than a null.
  if (message.error) object["error"] = *message.error;
  if (message.leadingPassageLabel) object["leadingPassageLabel"] = *message.leadingPassageLabel;
  return object;
}

ChatMessage chatMessageFromJSON(const json& object, std::string_view path) {
  JSONCoding::requireObject(object, path);
  ChatMessage message;
  message.id = JSONCoding::string(object, "id", path);
  const std::string role = JSONCoding::string(object, "role", path);
  const auto parsedRole = parseChatMessageRole(role);
  // The match is exact, so "User" is refused here, whereas ChatStore reads an unknown stored role
  // as a user message.
  if (!parsedRole) {
    throw DecodingError(fmt::format("Cannot initialize Role from invalid String value {}", role),
                        JSONCoding::memberPath(path, "role"));
  }
  message.role = *parsedRole;
  message.content = JSONCoding::string(object, "content", path);
  message.createdAt = instantFromSeconds(JSONCoding::number(object, "createdAt", path));
  const std::string sourcesPath = JSONCoding::memberPath(path, "sources");
  const json& sources = JSONCoding::member(object, "sources", path);
  JSONCoding::requireArray(sources, sourcesPath);
  // Each element's path extends the array's path with its index, so an error inside a passage
  // points to that passage.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    message.sources.push_back(
        retrievedPassageFromJSON(sources[i], JSONCoding::elementPath(sourcesPath, i)));
  }
  message.isStreaming = JSONCoding::boolean(object, "isStreaming", path);
  message.error = JSONCoding::optionalString(object, "error", path);
  message.usedLibrary = JSONCoding::boolean(object, "usedLibrary", path);
  message.leadingPassageLabel = JSONCoding::optionalInt64(object, "leadingPassageLabel", path);
  return message;
}

}  // namespace lh
