#include "app/chat/ChatController.h"

namespace lh {

ChatController::ChatController(QObject* parent) : QObject(parent) {}
ChatController::~ChatController() = default;

void ChatController::attach(std::shared_ptr<ChatStore> store,
                            std::shared_ptr<const RetrievalCoordinator> coordinator) {
  store_ = std::move(store);
  coordinator_ = std::move(coordinator);
  emit conversationsChanged();
}

void ChatController::newConversation() {}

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
