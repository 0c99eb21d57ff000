#pragma once
// The chat controller: the conversations of the open library, the messages of the one on
// screen, the composer text, the library-search switch, and the answer being prepared. It
// carries out what the user does in the chat screen (select, create, rename, delete, send, stop,
// regenerate) and turns a question into a stored answer.
//
// Answering a question: the high-stakes policy first (a fixed refusal with library search off,
// the library's own words or a refusal with it on), then retrieval, then either the field
// guide's footer (a safety-critical question led by a human-checked procedure) or the model's
// streamed answer, its citations checked when it ends. Retrieval and the stream run on a worker
// of the global thread pool with a stop token; every event hops to the GUI thread through a
// queued call, and the text shown grows at most once every `publishInterval` (the one place
// that throttles streamed text). Stopping requests the stop: during retrieval nothing is added,
// during the stream the answer keeps its text and is marked stopped.
//
// The answer being written is found by its id, never by its position: the user may switch,
// create or delete conversations while it streams. The generation keeps its own copy of the
// answer, shows it only while its conversation is on screen, and stores it, once finished,
// under the conversation it was asked in.
//
// Store failures never reach the user: an operation whose store call throws carries on with
// what it has (an empty list, an unchanged title, a message shown but not stored).
//
// Threads: GUI thread only. `coordinator()` and `client()` hand out shared objects that may be
// used from worker threads.

#include <QObject>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/assistant/ChatMessage.h"
#include "core/assistant/ChatStore.h"
#include "core/assistant/LLMClient.h"
#include "core/assistant/ModelProfile.h"
#include "core/assistant/RetrievalCoordinator.h"

namespace lh {

class AppSettings;

// The conversation as plain text, for copying and printing: "You: " before a question,
// "Larkspurhold: " before every other message, the contents as stored (markers and Markdown
// included), an empty line between messages.
std::string conversationText(const std::vector<ChatMessage>& messages);

class ChatController : public QObject {
  Q_OBJECT

 public:
  // What `retrieverSummary` says once a library is attached.
  static constexpr const char* groundedSummary =
      "Answers are grounded in your library: reference articles, saved pages and video "
      "transcripts.";
  // The unsaved answer to a question asked without a model.
  static constexpr const char* noModelError =
      "No AI model is loaded. Download a model from Settings › Models, then try again.";
  // Streamed text is shown at most this often; what arrives sooner waits for the next piece.
  static constexpr std::chrono::milliseconds publishInterval{50};
  // The history turns sent with each question.
  static constexpr std::size_t maxTurns = 6;

  // `settings` (optional; it must outlive the controller) gives and keeps the library-search
  // switch. Empty lists, no store, coordinator or client, profile qwen3.
  explicit ChatController(AppSettings* settings = nullptr, QObject* parent = nullptr);
  ~ChatController() override;

  // --- Conversations -------------------------------------------------------------------------
  // Takes the chat store and the coordinator of a newly opened library and reads its
  // conversations, newest first (none when the store cannot be read). When no conversation is
  // selected yet, selects the first. A conversation already selected stays selected.
  void attach(std::shared_ptr<ChatStore> store,
              std::shared_ptr<const RetrievalCoordinator> coordinator);
  // Lets go of the library (its drive is gone, or the user left it): no store, no coordinator,
  // no conversations, nothing selected, so nothing more is written to its index. An answer
  // being written is stopped.
  void detachLibrary();
  // Creates and selects a new, empty conversation titled "New conversation" at the top of the
  // list. Nothing without a store, or when the store cannot create it.
  void newConversation();
  // Shows `conversation`: its messages from the store (none when they cannot be read), and the
  // answer still being written for it, if any.
  void select(const Conversation& conversation);
  // Retitles a conversation with `title` trimmed of blanks; a blank title changes nothing.
  void rename(const Conversation& conversation, const std::string& title);
  // Deletes a conversation and its messages. When it was on screen, the first remaining one is
  // shown (or none).
  void deleteConversation(const Conversation& conversation);

  const std::vector<Conversation>& conversations() const { return conversations_; }
  const std::optional<Conversation>& current() const { return current_; }
  std::optional<std::string> selectedConversationId() const;
  const std::vector<ChatMessage>& messages() const { return messages_; }

  // --- The composer --------------------------------------------------------------------------
  const std::string& input() const { return input_; }
  void setInput(std::string text);
  bool searchLibrary() const { return searchLibrary_; }
  // Also stored in the settings, so the switch keeps its position across launches.
  void setSearchLibrary(bool on);
  // Text that is not only blanks, no answer being prepared, and a model.
  bool canSend() const;
  // Sends the composer text (see the .cpp for the steps): the user message, the title of a
  // conversation's first question, then the answer.
  void send();

  // --- Answering -----------------------------------------------------------------------------
  // Answers `question` in `conversation` (which should be the one on screen). Returns at once.
  void generate(const std::string& question, const Conversation& conversation);
  // Asks the last question again in place of the last answer.
  void regenerate();
  // Stops the answer being prepared; nothing when none is.
  void stop();
  bool isGenerating() const { return generation_ != nullptr; }
  const std::optional<std::string>& statusLine() const { return statusLine_; }
  void setStatusLine(std::optional<std::string> line);
  // What the answers are grounded in; "" until a library is attached.
  const std::string& retrieverSummary() const { return retrieverSummary_; }

  // --- The model -----------------------------------------------------------------------------
  std::shared_ptr<LLMClient> client() const { return client_; }
  const std::optional<std::string>& modelName() const { return modelName_; }
  ModelProfile profile() const { return profile_; }
  // Attaches a model: its client, display name and profile. An answer being written keeps the
  // client it started with.
  void attachModel(std::shared_ptr<LLMClient> client, std::string modelName, ModelProfile profile);
  // Detaches the model: no client, no name, profile qwen3.
  void detachModel();

  std::shared_ptr<const RetrievalCoordinator> coordinator() const { return coordinator_; }
  std::shared_ptr<ChatStore> store() const { return store_; }

 signals:
  // conversations or current changed (and with them, the messages).
  void conversationsChanged();
  // messages changed: a message was added or removed, or the streaming answer grew.
  void messagesChanged();
  void inputChanged();
  void searchLibraryChanged(bool on);
  void generatingChanged(bool generating);
  void modelChanged();
  void statusLineChanged();
  void retrieverSummaryChanged();

 private:
  struct Generation;

  void setGeneration(std::shared_ptr<Generation> generation);
  void append(ChatMessage message);
  void retrieved(const std::shared_ptr<Generation>& generation,
                 std::vector<RetrievedPassage> passages);
  void startStream(const std::shared_ptr<Generation>& generation);
  void received(const std::shared_ptr<Generation>& generation, const ChatEvent& event);
  void streamEnded(const std::shared_ptr<Generation>& generation, std::exception_ptr error);
  void finish(const std::shared_ptr<Generation>& generation);
  // Copies the generation's answer into `messages` when it is shown there.
  void show(const Generation& generation);
  void setTitle(const std::string& conversationId, const std::string& title);
  // Stores the current conversation, with the messages it shows, when it was begun while the
  // library took no writes; throws the store's error while it still takes none.
  void storeIfUnstored();

  AppSettings* settings_ = nullptr;
  std::shared_ptr<ChatStore> store_;
  std::shared_ptr<const RetrievalCoordinator> coordinator_;
  std::vector<Conversation> conversations_;
  std::optional<Conversation> current_;
  std::set<std::string> unstored_;  // ids of conversations begun while the library took no writes
  std::vector<ChatMessage> messages_;
  std::string input_;
  bool searchLibrary_ = true;
  std::shared_ptr<LLMClient> client_;
  std::optional<std::string> modelName_;
  ModelProfile profile_ = ModelProfile::qwen3;
  std::optional<std::string> statusLine_;
  std::string retrieverSummary_;
  std::shared_ptr<Generation> generation_;
};

}  // namespace lh
