#pragma once
// Aids for the chat controller's tests: a chat store on a real index in a temporary folder,
// retrievers made by the test (the documents, pages and videos services that would find these
// passages come later), the scripted model server for the stream shapes a real one will not
// produce on demand, and a recorder of what the controller published.

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/chat/ChatController.h"
#include "core/assistant/ChatStore.h"
#include "core/assistant/OpenAICompatibleClient.h"
#include "core/assistant/Retriever.h"
#include "core/storage/Error.h"
#include "core/storage/IndexDatabase.h"
#include "tests/app/shell/AppTestSupport.h"
#include "tests/fixtures/ScriptedSSEServerDouble.h"
#include "tests/support/TestSupport.h"

namespace lh::test {

// Stands in for a retriever of documents, saved pages or videos, whose services come later:
// gives fixed passages, or holds the search until it is stopped.
class RetrieverDouble final : public Retriever {
 public:
  RetrieverDouble(std::string name, std::vector<RetrievedPassage> passages,
                  bool holdUntilStopped = false)
      : name_(std::move(name)), passages_(std::move(passages)), hold_(holdUntilStopped) {}

  const std::string& name() const override { return name_; }
  std::vector<RetrievedPassage> search(std::string_view, int, std::stop_token stop) const override {
    ++calls;
    if (hold_) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      throw Cancelled();
    }
    return passages_;
  }

  mutable std::atomic<int> calls{0};

 private:
  std::string name_;
  std::vector<RetrievedPassage> passages_;
  bool hold_;
};

inline RetrievedPassage passage(std::string retriever, SourceRef source, std::string text,
                                std::optional<std::vector<std::string>> keywords = std::nullopt) {
  return {0, std::move(source), std::move(text), 1.0, std::move(retriever), std::move(keywords)};
}

// A coordinator over the given retrievers, with the standard limits.
inline std::shared_ptr<const RetrievalCoordinator> coordinatorOver(
    std::vector<std::shared_ptr<const Retriever>> retrievers) {
  auto coordinator = std::make_shared<RetrievalCoordinator>();
  coordinator->retrievers = std::move(retrievers);
  return coordinator;
}

// A chat store on a real index in a temporary folder.
class ChatLibrary {
 public:
  std::shared_ptr<ChatStore> store() const { return store_; }

 private:
  TempDir dir_;
  std::shared_ptr<IndexDatabase> index_ = std::make_shared<IndexDatabase>(dir_ / "library.sqlite");
  std::shared_ptr<ChatStore> store_ = std::make_shared<ChatStore>(*index_);
};

// Every status line the controller showed, in order.
class StatusRecorder {
 public:
  explicit StatusRecorder(ChatController& chat) {
    QObject::connect(&chat, &ChatController::statusLineChanged, &context_, [this, &chat] {
      if (chat.statusLine()) lines.push_back(*chat.statusLine());
    });
  }
  std::vector<std::string> lines;

 private:
  QObject context_;
};

inline std::shared_ptr<LLMClient> clientOf(const ScriptedSSEServerDouble& server) {
  return std::make_shared<OpenAICompatibleClient>(server.baseURL(), "local");
}

}  // namespace lh::test
