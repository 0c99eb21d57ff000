#pragma once
// The chat history in the library's index: the conversations and every message of each, with the
// passages each answer was built from, so that a conversation can be reopened, re-read with
// working citations, retitled and deleted.
//
// A thin layer of fixed statements over the index's one connection and its tables
// `conversations` and `messages`; it holds no cache and no lock of its own (every statement runs
// on the connection's serial queue; the statements of one operation are separate, so other
// callers' statements may run between them). Every SQLite failure is thrown unchanged. Reading
// never fails on odd row contents: each column falls back to a default, and passages that cannot
// be read leave the message without passages.
//
// A message's passages are stored in `sources_json` as one compact JSON array in the form of
// RetrievedPassage; a message without passages stores NULL. `isStreaming` and `error` are not
// stored: every message read back has `isStreaming` false and no error.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/assistant/ChatMessage.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/Instant.h"
#include "core/storage/SQLiteDatabase.h"

namespace lh {

// One conversation as the chat screen's sidebar lists it.
struct Conversation {
  std::string id;     // a random upper-case UUID text, made when the conversation is created
  std::string title;  // "Conversation" when the stored title cannot be read
  Instant createdAt{};
  Instant updatedAt{};               // when its last message was saved (or its creation time)
  std::optional<std::string> model;  // the model in use when it was created, when one was known
  bool operator==(const Conversation&) const = default;
};

class ChatStore {
 public:
  explicit ChatStore(const IndexDatabase& index);

  // Every conversation, newest activity first.
  std::vector<Conversation> conversations();

  // A new conversation with a fresh id, created and updated now.
  Conversation create(const std::string& title, const std::optional<std::string>& model);
  // Stores a conversation made while the index took no writes, under its own id, title and
  // times; one stored already is left as it is.
  void insert(const Conversation& conversation);

  // Retitles a conversation without changing its activity time; an unknown id changes nothing.
  void rename(const std::string& conversationId, const std::string& title);

  // Deletes the conversation's messages and then, if that succeeded, the conversation (two
  // separate statements).
  void deleteConversation(const std::string& conversationId);

  // The conversation's messages, oldest first (equal times in the order they were saved).
  std::vector<ChatMessage> messages(const std::string& conversationId);

  // Stores a message in a conversation, or updates the one with the same id: a message saved
  // again keeps its conversation, role and creation time and takes the new content, passages,
  // library flag and leading label. Then marks the conversation active now. Passages that have
  // no JSON form (a score that is not a finite number) throw EncodingError before anything is
  // written; if the message is stored but marking the conversation fails, that error is thrown
  // and the message stays stored.
  void save(const ChatMessage& message, const std::string& conversationId);

  // Deletes one message; an unknown id is no error.
  void deleteMessage(const std::string& messageId);

 private:
  std::shared_ptr<SQLiteDatabase> db_;
};

}  // namespace lh
