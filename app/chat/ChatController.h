#pragma once
// The chat controller: the conversations of the open library, the model the chat talks to and
// the retrieval coordinator that grounds its answers. This unit holds what the app model
// drives (attaching a library, attaching and detaching the model, the status line); sending
// messages and the chat screen build on it.
//
// Threads: GUI thread only. `coordinator()` and `client()` hand out shared objects that may be
// used from worker threads.

#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/assistant/ChatStore.h"
#include "core/assistant/LLMClient.h"
#include "core/assistant/ModelProfile.h"
#include "core/assistant/RetrievalCoordinator.h"

namespace lh {

class ChatController : public QObject {
  Q_OBJECT

 public:
  // Empty conversation lists, no store, coordinator or client, profile qwen3.
  explicit ChatController(QObject* parent = nullptr);
  ~ChatController() override;

  // Takes the chat store and the coordinator of a newly opened library, loads its conversations
  // newest first and selects the first.
  void attach(std::shared_ptr<ChatStore> store, std::shared_ptr<const RetrievalCoordinator> coordinator);
  // Creates and selects a new, empty conversation at the top of the list.
  void newConversation();

  const std::vector<Conversation>& conversations() const { return conversations_; }
  const std::optional<std::string>& selectedConversationId() const { return selectedId_; }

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
  // What the answers are grounded in.
  const std::string& retrieverSummary() const { return retrieverSummary_; }

 signals:
  void conversationsChanged();
  void modelChanged();
  void statusLineChanged();
  void retrieverSummaryChanged();

 private:
  std::shared_ptr<ChatStore> store_;
  std::shared_ptr<const RetrievalCoordinator> coordinator_;
  std::vector<Conversation> conversations_;
  std::optional<std::string> selectedId_;
  std::shared_ptr<LLMClient> client_;
  std::optional<std::string> modelName_;
  ModelProfile profile_ = ModelProfile::qwen3;
  std::optional<std::string> statusLine_;
  std::string retrieverSummary_;
};

}  // namespace lh
