#pragma once
// The chat controller: the conversations of the open library, the model the chat talks to and
// the retrieval coordinator that grounds its answers. This unit holds what the app model
// drives (attaching a library, attaching and detaching the model, the status line); sending
// messages and the chat screen build on it.
//
// Store failures never reach the user: an operation whose store call throws carries on with
// what it has (an empty list, no new conversation).
//
// Threads: GUI thread only. `coordinator()` and `client()` hand out shared objects that may be
// used from worker threads.

#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/assistant/ChatMessage.h"
#include "core/assistant/ChatStore.h"
#include "core/assistant/LLMClient.h"
#include "core/assistant/ModelProfile.h"
#include "core/assistant/RetrievalCoordinator.h"

namespace lh {

class ChatController : public QObject {
  Q_OBJECT

 public:
  // What `retrieverSummary` says once a library is attached.
  static constexpr const char* groundedSummary =
      "Answers are grounded in your library: reference articles, saved pages and video "
      "transcripts.";

  // Empty conversation lists, no store, coordinator or client, profile qwen3.
  explicit ChatController(QObject* parent = nullptr);
  ~ChatController() override;

  // Takes the chat store and the coordinator of a newly opened library and reads its
  // conversations, newest first (none when the store cannot be read). When no conversation is
  // selected yet, selects the first. A conversation already selected stays selected.
  void attach(std::shared_ptr<ChatStore> store,
              std::shared_ptr<const RetrievalCoordinator> coordinator);
  // Lets go of the library (its drive is gone, or the user left it): no store, no coordinator,
  // no conversations, nothing selected, so nothing more is written to its index.
  void detachLibrary();
  // Creates and selects a new, empty conversation titled "New conversation" at the top of the
  // list. Nothing without a store, or when the store cannot create it.
  void newConversation();
  // Shows `conversation`: its messages from the store (none when they cannot be read).
  void select(const Conversation& conversation);

  const std::vector<Conversation>& conversations() const { return conversations_; }
  const std::optional<Conversation>& current() const { return current_; }
  std::optional<std::string> selectedConversationId() const;
  const std::vector<ChatMessage>& messages() const { return messages_; }

  std::shared_ptr<LLMClient> client() const { return client_; }
  const std::optional<std::string>& modelName() const { return modelName_; }
  ModelProfile profile() const { return profile_; }
  // Attaches a model: its client, display name and profile.
  void attachModel(std::shared_ptr<LLMClient> client, std::string modelName, ModelProfile profile);
  // Detaches the model: no client, no name, profile qwen3.
  void detachModel();

  std::shared_ptr<const RetrievalCoordinator> coordinator() const { return coordinator_; }
  std::shared_ptr<ChatStore> store() const { return store_; }

  const std::optional<std::string>& statusLine() const { return statusLine_; }
  void setStatusLine(std::optional<std::string> line);
  // What the answers are grounded in; "" until a library is attached.
  const std::string& retrieverSummary() const { return retrieverSummary_; }

 signals:
  // conversations, current or messages changed.
  void conversationsChanged();
  void modelChanged();
  void statusLineChanged();
  void retrieverSummaryChanged();

 private:
  std::shared_ptr<ChatStore> store_;
  std::shared_ptr<const RetrievalCoordinator> coordinator_;
  std::vector<Conversation> conversations_;
  std::optional<Conversation> current_;
  std::vector<ChatMessage> messages_;
  std::shared_ptr<LLMClient> client_;
  std::optional<std::string> modelName_;
  ModelProfile profile_ = ModelProfile::qwen3;
  std::optional<std::string> statusLine_;
  std::string retrieverSummary_;
};

}  // namespace lh
