/*
 * Translates between chat values and the rows of the conversation and message tables. Reads pass
 * each row through a mapping function that supplies the fallbacks, and writes bind their values as
 * parameters, so titles and message texts never become part of the SQL. Saving a message also
 * stamps its conversation, and that stamp decides the order in which the conversations are listed.
 */
#include "core/assistant/ChatStore.h"

#include <chrono>

#include "core/storage/JSONCoding.h"
#include "core/storage/UUID.h"

namespace lh {

namespace {

using Value = SQLiteDatabase::Value;
using Row = SQLiteDatabase::Row;

Instant now() { return std::chrono::system_clock::now(); }

// The fallback for a time is the moment of reading, so such a row gives a different time on each
// read, while its place in the list still follows the stored column.
Conversation conversationFrom(const Row& row) {
  Conversation conversation;
  conversation.id = row.string("id").value_or("");
  conversation.title = row.string("title").value_or("Conversation");
  conversation.createdAt = row.date("created_at").value_or(now());
  conversation.updatedAt = row.date("updated_at").value_or(now());
  conversation.model = row.string("model");
  return conversation;
}

std::vector<RetrievedPassage> passagesFrom(const Row& row) {
  const auto json = row.string("sources_json");
  // NULL is what save() writes for a message without passages, so this is a normal case and not a
  // failure.
  if (!json) return {};
  try {
    return decodePassages(*json);
  } catch (const DecodingError&) {
    // A list that cannot be read costs the citations, never the message.
    return {};
  }
}

ChatMessage messageFrom(const Row& row) {
  ChatMessage message;
  const auto id = row.string("id");
  // A row without an id gets a new one on each read, so that id does not last; an id stored as
  // empty text is kept as it is.
  message.id = id ? *id : newUUIDString();
  const auto role = row.string("role");
  // Two fallbacks in a row: a missing role becomes empty text, which no role matches, and an
  // unmatched text becomes user.
  message.role = parseChatMessageRole(role.value_or("")).value_or(ChatMessage::Role::user);
  message.content = row.string("content").value_or("");
  message.createdAt = row.date("created_at").value_or(now());
  message.sources = passagesFrom(row);
  // Only a stored 0 means the library was off; anything unreadable keeps the default.
  const auto usedLibrary = row.int64("used_library");
  message.usedLibrary = !(usedLibrary && *usedLibrary == 0);
  message.leadingPassageLabel = row.int64("leading_label");
  return message;
}

}  // namespace

ChatStore::ChatStore(const IndexDatabase& index) : db_(index.db()) {}

std::vector<Conversation> ChatStore::conversations() {
  std::vector<Conversation> list;
  for (const auto& row : db_->query("SELECT * FROM conversations ORDER BY updated_at DESC")) {
    list.push_back(conversationFrom(row));
  }
  return list;
}

Conversation ChatStore::create(const std::string& title, const std::optional<std::string>& model) {
  // The clock is read twice, so the two times of a new conversation can differ slightly.
  Conversation conversation{newUUIDString(), title, now(), now(), model};
  insert(conversation);
  return conversation;
}

// OR IGNORE makes a repeated insert harmless: a title changed by rename() since the first insert
// survives the second.
void ChatStore::insert(const Conversation& conversation) {
  db_->execute(
      "INSERT OR IGNORE INTO conversations(id, title, created_at, updated_at, model) "
      "VALUES (?, ?, ?, ?, ?)",
      {Value::text(conversation.id), Value::text(conversation.title),
       Value::fromDate(conversation.createdAt), Value::fromDate(conversation.updatedAt),
       conversation.model ? Value::text(*conversation.model) : Value::null()});
}

void ChatStore::rename(const std::string& conversationId, const std::string& title) {
  db_->execute("UPDATE conversations SET title = ? WHERE id = ?",
               {Value::text(title), Value::text(conversationId)});
}

void ChatStore::deleteConversation(const std::string& conversationId) {
  // The messages go first: if the second statement fails, an empty conversation remains that can
  // be deleted again, rather than messages whose conversation is gone.
  db_->execute("DELETE FROM messages WHERE conversation_id = ?", {Value::text(conversationId)});
  db_->execute("DELETE FROM conversations WHERE id = ?", {Value::text(conversationId)});
}

std::vector<ChatMessage> ChatStore::messages(const std::string& conversationId) {
  std::vector<ChatMessage> list;
  for (const auto& row :
       db_->query("SELECT * FROM messages WHERE conversation_id = ? ORDER BY created_at, rowid",
                  {Value::text(conversationId)})) {
    list.push_back(messageFrom(row));
  }
  return list;
}

void ChatStore::save(const ChatMessage& message, const std::string& conversationId) {
  // Encoding comes before both statements, because it can throw and nothing here would undo a row
  // already written.
  const Value sources =
      message.sources.empty() ? Value::null() : Value::text(encodePassages(message.sources));
  // The upsert changes the existing row in place and so keeps its rowid, by which messages()
  // orders equal times. INSERT OR REPLACE would delete the row and add a new one, which could move
  // a message saved again behind others of the same time.
  db_->execute(
      "INSERT INTO messages(id, conversation_id, role, content, created_at, sources_json, "
      "used_library, leading_label) VALUES (?, ?, ?, ?, ?, ?, ?, ?)\n"
      "ON CONFLICT(id) DO UPDATE SET content = excluded.content, sources_json = "
      "excluded.sources_json, used_library = excluded.used_library, leading_label = "
      "excluded.leading_label",
      {Value::text(message.id), Value::text(conversationId),
       Value::text(std::string(rawValue(message.role))), Value::text(message.content),
       Value::fromDate(message.createdAt), sources, Value::fromBool(message.usedLibrary),
       Value::fromInt64(message.leadingPassageLabel)});
  // The stamp is the time of saving and not the message's own time, so saving an old message again
  // also moves its conversation to the top.
  db_->execute("UPDATE conversations SET updated_at = ? WHERE id = ?",
               {Value::fromDate(now()), Value::text(conversationId)});
}

void ChatStore::deleteMessage(const std::string& messageId) {
  db_->execute("DELETE FROM messages WHERE id = ?", {Value::text(messageId)});
}

}  // namespace lh
