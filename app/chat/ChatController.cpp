#include "app/chat/ChatController.h"

namespace lh {

ChatController::ChatController(QObject* parent) : QObject(parent) {}
ChatController::~ChatController() = default;

void ChatController::attach(std::shared_ptr<ChatStore> store,
                            std::shared_ptr<const RetrievalCoordinator> coordinator) {
  store_ = std::move(store);
  coordinator_ = std::move(coordinator);
  conversations_.clear();
  if (store_) {
    try {
      conversations_ = store_->conversations();
    } catch (const std::exception&) {
      // An unreadable history shows as an empty list; the library itself still opens.
    }
  }
  if (!current_ && !conversations_.empty()) {
    select(conversations_.front());
  }
  emit conversationsChanged();
  retrieverSummary_ = groundedSummary;
  emit retrieverSummaryChanged();
}

void ChatController::detachLibrary() {
  store_.reset();
  coordinator_.reset();
  conversations_.clear();
  current_.reset();
  messages_.clear();
  emit conversationsChanged();
}

void ChatController::newConversation() {
  if (!store_) return;
  Conversation created;
  try {
    created = store_->create("New conversation", modelName_);
  } catch (const std::exception&) {
    return;  // nothing changes when the store cannot create it
  }
  conversations_.insert(conversations_.begin(), created);
  current_ = created;
  messages_.clear();
  emit conversationsChanged();
}

void ChatController::select(const Conversation& conversation) {
  current_ = conversation;
  messages_.clear();
  if (store_) {
    try {
      messages_ = store_->messages(conversation.id);
    } catch (const std::exception&) {
      // Shown as an empty transcript.
    }
  }
  emit conversationsChanged();
}

std::optional<std::string> ChatController::selectedConversationId() const {
  if (!current_) return std::nullopt;
  return current_->id;
}

void ChatController::attachModel(std::shared_ptr<LLMClient> client, std::string modelName,
                                 ModelProfile profile) {
  client_ = std::move(client);
  modelName_ = std::move(modelName);
  profile_ = profile;
  emit modelChanged();
}

void ChatController::detachModel() {
  client_.reset();
  modelName_.reset();
  profile_ = ModelProfile::qwen3;
  emit modelChanged();
}

void ChatController::setStatusLine(std::optional<std::string> line) {
  statusLine_ = std::move(line);
  emit statusLineChanged();
}

}  // namespace lh
