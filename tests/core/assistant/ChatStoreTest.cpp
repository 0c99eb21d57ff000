/*
 * Runs the chat store against a real SQLite file and compares what it returns with what was saved.
 * The fixture opens the index database and builds the store on it, while the tests also reach the
 * same database directly, to plant rows the store would not write, to set activity times and to
 * inspect raw columns. Together the cases cover round trips, repeated saves, ordering, deletion,
 * tolerant reading and saves that fail.
 */
#include "core/assistant/ChatStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "core/storage/JSONCoding.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

using Value = SQLiteDatabase::Value;

// A chat store on a real index file in a temporary library folder.
class ChatStoreTest : public testing::Test {
 protected:
  // The folder comes first because SQLite creates a missing database file but not a missing
  // directory. The store is built last, since it takes the open database by reference.
  ChatStoreTest() {
    std::filesystem::create_directories(library.path() / "index");
    index = std::make_unique<IndexDatabase>(library.path() / "index" / "library.sqlite");
    store = std::make_unique<ChatStore>(*index);
  }

  SQLiteDatabase& db() { return *index->db(); }

  // The stored `sources_json` of a message.
  Value storedSources(const std::string& messageId) {
    // Reads the raw column, so a test can tell SQL NULL from an empty JSON array, a difference
    // that the decoded sources do not show.
    return db().scalar("SELECT sources_json FROM messages WHERE id = ?", {Value::text(messageId)});
  }

  static ChatMessage message(std::string id, ChatMessage::Role role, std::string content,
                             double createdAt, std::vector<RetrievedPassage> sources = {}) {
    ChatMessage result;
    result.id = std::move(id);
    result.role = role;
    result.content = std::move(content);
    result.createdAt = instantFromSeconds(createdAt);
    result.sources = std::move(sources);
    return result;
  }

  // Members are destroyed in reverse order: the store goes before the database it refers to, and
  // the database before the folder object that holds its file.
  test::TempDir library;
  std::unique_ptr<IndexDatabase> index;
  std::unique_ptr<ChatStore> store;
};

// Covers the article, page, video and document sources, with and without the optional parts.
// Keywords appear filled, empty and absent, and a video appears with and without a start time. The
// score 0.5000000000000001 would come back as 0.5 if numbers were written with 15 digits, and the
// accents, emoji and Chinese text exercise UTF-8.
const std::vector<RetrievedPassage> everyKindOfPassage = {
    {1, SourceRef::zimArticle("fieldguide", "A/Burns", "Burns"), "Cool the burn for 20 minutes.",
     1.0, "fieldguide", std::vector<std::string>{"scald", "brûlure"}},
    {2, SourceRef::page("p-9", "Water — purification", "https://example.org/water?x=1&y=/2"),
     "Boil water for 1 minute.", 0.8125, "pages", std::nullopt},
    {3, SourceRef::video("v-1", "Knots 🪢", 125.5), "Tie a bowline.", 0.5000000000000001,
     "videos", std::vector<std::string>{}},
    {4, SourceRef::video("v-2", "Fire", std::nullopt), "Keep the fire small.", 0.7, "videos",
     std::nullopt},
    {5, SourceRef::document("d-3", "手册", 12), "把水煮沸一分钟。", 0.6, "documents", std::nullopt},
};

// The question has no passages and the answer has all five, so both forms of the sources column
// are covered.
TEST_F(ChatStoreTest, MessagesAndTheirPassagesRoundTrip) {
  const auto conversation = store->create("New conversation", "Qwen3-4B");
  ChatMessage question = message("Q", ChatMessage::Role::user, "How do I treat a burn?", 100.25);
  ChatMessage answer =
      message("A", ChatMessage::Role::assistant, "Cool it [1].", 101.5, everyKindOfPassage);
  answer.usedLibrary = false;
  answer.leadingPassageLabel = 1;
  store->save(question, conversation.id);
  store->save(answer, conversation.id);

  const auto messages = store->messages(conversation.id);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], question);
  EXPECT_EQ(messages[1], answer);
  // A message without passages stores SQL NULL rather than an empty JSON array.
  EXPECT_TRUE(storedSources("Q").isNull());

  // Optional members are left out, not written as null.
  const auto stored = nlohmann::json::parse(*storedSources("A").asText());
  EXPECT_FALSE(stored[1].contains("keywords"));
  // An empty keyword list stays an empty array, so it reads back as present but empty, unlike the
  // absent list of the passage before it.
  EXPECT_EQ(stored[2]["keywords"], nlohmann::json::array());
  EXPECT_FALSE(stored[3]["source"]["video"].contains("startSeconds"));
}

// Saving an id that already exists updates that row. Content, sources and leading label follow the
// second save, while the role and the time of the first save stay, which lets a partial answer be
// completed without moving in the conversation.
TEST_F(ChatStoreTest, SavingAgainUpdatesContentButKeepsRoleAndCreationTime) {
  const auto conversation = store->create("New conversation", std::nullopt);
  store->save(message("A", ChatMessage::Role::assistant, "Partial", 50), conversation.id);
  // Role and time differ from the first save on purpose: if the update wrote them, the checks
  // below would see a user message at 99 instead of an assistant message at 50.
  ChatMessage finished =
      message("A", ChatMessage::Role::user, "Finished [1].", 99, {everyKindOfPassage[0]});
  finished.leadingPassageLabel = 1;
  store->save(finished, conversation.id);

  const auto messages = store->messages(conversation.id);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].content, "Finished [1].");
  EXPECT_EQ(messages[0].sources, finished.sources);
  EXPECT_EQ(messages[0].leadingPassageLabel, 1);
  EXPECT_EQ(messages[0].role, ChatMessage::Role::assistant);
  EXPECT_EQ(secondsSince1970(messages[0].createdAt), 50);
}

// Inserts rows with plain SQL to get values that do not fit the expected types. Reading must not
// throw or drop a message: a value that can't be used falls back by itself, and the rest of the
// row is kept.
TEST_F(ChatStoreTest, OddRowsReadWithDefaults) {
  db().execute(
      "INSERT INTO conversations(id, title, created_at, updated_at, model) "
      "VALUES ('C', NULL, '1791676800.5', 1791676801, NULL)");
  // The source in m1 names both a page and a video, and its sources read as empty. The other two
  // rows hold text that is not JSON and a bare number in the same column, with the same result.
  db().execute(
      "INSERT INTO messages(id, conversation_id, role, content, created_at, sources_json, "
      "used_library, leading_label) VALUES "
      "('m1', 'C', 'tool', 'Kept text', 1, "
      "'[{\"label\":1,\"source\":{\"page\":{\"id\":\"p\",\"title\":\"t\",\"url\":\"u\"},"
      "\"video\":{\"id\":\"v\",\"title\":\"t\"}},\"text\":\"x\",\"score\":1,\"retriever\":"
      "\"pages\"}]', "
      "'yes', 'none'),"
      "('m2', 'C', 'assistant', 'Second', 2, 'not json', 0, 3),"
      "('m3', 'C', 'system', 'Third', 3, 42, 7, NULL)");

  const auto conversations = store->conversations();
  ASSERT_EQ(conversations.size(), 1u);
  EXPECT_EQ(conversations[0].title, "Conversation");
  EXPECT_EQ(secondsSince1970(conversations[0].createdAt), 1791676800.5);
  EXPECT_FALSE(conversations[0].model.has_value());

  const auto messages = store->messages("C");
  ASSERT_EQ(messages.size(), 3u);
  // The unknown role "tool" falls back to user, so the text remains visible in the conversation.
  EXPECT_EQ(messages[0].role, ChatMessage::Role::user);
  EXPECT_EQ(messages[0].content, "Kept text");
  EXPECT_TRUE(messages[0].sources.empty());
  // The text 'yes' reads as true here, as does the number 7 in m3; the 0 in m2 reads as false.
  EXPECT_TRUE(messages[0].usedLibrary);
  EXPECT_FALSE(messages[0].leadingPassageLabel.has_value());
  EXPECT_TRUE(messages[1].sources.empty());
  EXPECT_FALSE(messages[1].usedLibrary);
  // The label is kept although this row's sources could not be read, so a leading label can exist
  // without a matching passage.
  EXPECT_EQ(messages[1].leadingPassageLabel, 3);
  EXPECT_EQ(messages[2].role, ChatMessage::Role::system);
  EXPECT_TRUE(messages[2].sources.empty());
  EXPECT_TRUE(messages[2].usedLibrary);
}

// Order follows the update time, latest first. Renaming does not count as activity, but saving a
// message does.
TEST_F(ChatStoreTest, ConversationsAreListedByLatestActivity) {
  const auto older = store->create("Older", std::nullopt);
  const auto newer = store->create("Newer", std::nullopt);
  // Fixed times replace the real ones because two conversations created back to back could get
  // times too close to order reliably.
  db().execute("UPDATE conversations SET updated_at = 10 WHERE id = ?", {Value::text(older.id)});
  db().execute("UPDATE conversations SET updated_at = 20 WHERE id = ?", {Value::text(newer.id)});
  store->rename(older.id, "Burns");
  auto list = store->conversations();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, newer.id);
  EXPECT_EQ(list[1].title, "Burns");

  store->save(message("m", ChatMessage::Role::user, "Hello", 5), older.id);
  list = store->conversations();
  EXPECT_EQ(list[0].id, older.id);
  // The message itself is dated 5, so an update time above 20 can't have been taken from its
  // creation time.
  EXPECT_GT(list[0].updatedAt, instantFromSeconds(20));
}

// Messages sort by creation time, then by the order of saving. The ids Z, M, A run against the
// alphabet, so sorting ties by id would give A, M, Z and fail. The message dated 6 is saved last
// yet comes first.
TEST_F(ChatStoreTest, MessagesWithEqualTimesKeepTheirSavingOrder) {
  const auto conversation = store->create("New conversation", std::nullopt);
  for (const char* id : {"Z", "M", "A"}) {
    store->save(message(id, ChatMessage::Role::user, id, 7), conversation.id);
  }
  store->save(message("early", ChatMessage::Role::user, "early", 6), conversation.id);
  std::vector<std::string> ids;
  for (const auto& m : store->messages(conversation.id)) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"early", "Z", "M", "A"}));
}

TEST_F(ChatStoreTest, DeletingAConversationRemovesItsMessages) {
  const auto kept = store->create("Kept", std::nullopt);
  const auto gone = store->create("Gone", std::nullopt);
  store->save(message("k", ChatMessage::Role::user, "keep", 1), kept.id);
  store->save(message("g1", ChatMessage::Role::user, "go", 1), gone.id);
  store->save(message("g2", ChatMessage::Role::assistant, "go", 2), gone.id);
  store->deleteConversation(gone.id);
  // Deleting an id that does not exist must neither throw nor touch other rows.
  store->deleteMessage("unknown");
  // Counts the table itself, since messages left behind by a deleted conversation would not show
  // up in another conversation's list.
  EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM messages"), Value::integer(1));
  ASSERT_EQ(store->conversations().size(), 1u);
  EXPECT_EQ(store->conversations()[0].id, kept.id);

  store->deleteMessage("k");
  EXPECT_TRUE(store->messages(kept.id).empty());
}

// A failed save must leave no trace: no message row, and no change to the conversation's activity
// time.
TEST_F(ChatStoreTest, PassagesWithoutAJSONFormWriteNothing) {
  const auto conversation = store->create("New conversation", std::nullopt);
  // With the time set to 10, a save that updated the conversation before failing to encode would
  // be noticed.
  db().execute("UPDATE conversations SET updated_at = 10");
  auto broken = everyKindOfPassage;
  // JSON has no notation for NaN, so this score can't be encoded. It sits in the second passage,
  // after one that encodes without trouble.
  broken[1].score = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(
      store->save(message("A", ChatMessage::Role::assistant, "Answer", 1, broken), conversation.id),
      EncodingError);
  EXPECT_TRUE(store->messages(conversation.id).empty());
  EXPECT_EQ(store->conversations()[0].updatedAt, instantFromSeconds(10));
}

TEST_F(ChatStoreTest, NewConversationsHaveUpperCaseUUIDsAndTheirModel) {
  const auto first = store->create("New conversation", "local");
  const auto second = store->create("New conversation", std::nullopt);
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_EQ(first.id.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
  // The hyphens follow groups of 8 and 4 digits, so index 14 (8 + 1 + 4 + 1) is the version digit,
  // 4 for a random UUID.
  EXPECT_EQ(first.id[14], '4');
  const auto stored = store->conversations();
  ASSERT_EQ(stored.size(), 2u);
  for (const auto& conversation : stored) {
    // Pairs conversations by id because the two are created almost together, and their listed
    // order is not what this test is about.
    const auto& made = conversation.id == first.id ? first : second;
    EXPECT_EQ(conversation.model, made.model);
    EXPECT_EQ(conversation.title, "New conversation");
    // A double holding a present-day count of seconds moves in steps of about 2.4e-7, so the times
    // are compared with a tolerance of a microsecond.
    EXPECT_NEAR(secondsSince1970(conversation.createdAt), secondsSince1970(made.createdAt), 1e-6);
  }
}

}  // namespace
}  // namespace lh
