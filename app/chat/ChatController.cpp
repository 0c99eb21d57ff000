#include "app/chat/ChatController.h"

#include <fmt/format.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <chrono>

#include "app/shell/Background.h"
#include "core/assistant/CitationVerifier.h"
#include "core/assistant/HighStakes.h"
#include "core/assistant/Prompting.h"
#include "core/storage/AppSettings.h"
#include "core/storage/Error.h"
#include "core/storage/NetworkError.h"
#include "core/storage/UUID.h"
#include "core/storage/UserFacingError.h"
#include "core/storage/WriteRefusal.h"
#include "core/text/Unicode.h"

namespace lh {

using Clock = std::chrono::steady_clock;

// One answer being prepared. Everything it needs is fixed when it starts, so that a model
// unloaded, a library switched or a conversation changed meanwhile does not reach it.
struct ChatController::Generation {
  std::string question;
  Conversation conversation;
  // The messages before the question, sent to the model as the conversation so far.
  std::vector<ChatMessage> history;
  std::shared_ptr<LLMClient> client;
  // The store of the library the question was asked in; none once that library is gone or the
  // conversation deleted, and then the answer is not stored.
  std::shared_ptr<ChatStore> store;
  std::shared_ptr<const RetrievalCoordinator> coordinator;
  bool search = true;
  std::stop_source stop;
  std::vector<RetrievedPassage> passages;
  // The answer itself; `messages` holds a copy of it while its conversation is on screen.
  ChatMessage answer;
  // Whether the answer belongs to the conversation yet (it does once the placeholder is made).
  bool answerAdded = false;
  std::string pending;
  Clock::time_point lastPublish{};
  Clock::time_point started{};
};

namespace {

// Queued onto the GUI thread; dropped when the controller is gone by then.
template <class Fn>
void postToController(const QPointer<ChatController>& guard, Fn fn) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [guard, fn = std::move(fn)]() mutable {
        if (guard) fn(*guard);
      },
      Qt::QueuedConnection);
}

ChatMessage assistantMessage(std::string content, std::vector<RetrievedPassage> sources = {},
                             bool usedLibrary = true) {
  ChatMessage message;
  message.id = newUUIDString();
  message.role = ChatMessage::Role::assistant;
  message.content = std::move(content);
  message.createdAt = std::chrono::system_clock::now();
  message.sources = std::move(sources);
  message.usedLibrary = usedLibrary;
  return message;
}

// The title a conversation takes from its first question: the question itself up to 60
// characters, else its first 57, less trailing blanks, and "…".
std::string titleFor(std::string_view question) {
  if (Unicode::characterCount(question) <= 60) return std::string(question);
  return std::string(Unicode::trimmingHorizontalWhitespace(Unicode::prefix(question, 57))) + "…";
}

bool startsWith(const std::optional<std::string>& text, std::string_view prefix) {
  return text && text->starts_with(prefix);
}

}  // namespace

std::string conversationText(const std::vector<ChatMessage>& messages) {
  std::string text;
  for (const ChatMessage& message : messages) {
    if (!text.empty() || &message != &messages.front()) text += "\n\n";
    text += message.role == ChatMessage::Role::user ? "You: " : "Larkspurhold: ";
    text += message.content;
  }
  return text;
}

ChatController::ChatController(AppSettings* settings, QObject* parent)
    : QObject(parent), settings_(settings) {
  if (settings_) searchLibrary_ = settings_->chatSearchesLibrary();
}

ChatController::~ChatController() {
  if (generation_) generation_->stop.request_stop();
}

// --- Conversations -----------------------------------------------------------------------------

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
  if (generation_) {
    // Nothing more may be written into the index of a library that is gone.
    generation_->store.reset();
    generation_->stop.request_stop();
  }
  store_.reset();
  coordinator_.reset();
  conversations_.clear();
  unstored_.clear();
  current_.reset();
  messages_.clear();
  emit conversationsChanged();
  emit messagesChanged();
}

void ChatController::newConversation() {
  if (!store_) return;
  Conversation created;
  try {
    created = store_->create("New conversation", modelName_);
  } catch (const std::exception& error) {
    // Nothing changes when the store cannot create it, except on a library whose drive takes
    // no writes: there the conversation still goes on, shown and not stored as all its
    // messages are, under the library's banner that says nothing is saved. It is stored at
    // its first save once the library takes writes again.
    if (!writeRefusalOf(error)) return;
    const auto now = std::chrono::system_clock::now();
    created = Conversation{newUUIDString(), "New conversation", now, now, modelName_};
    unstored_.insert(created.id);
  }
  conversations_.insert(conversations_.begin(), created);
  current_ = created;
  messages_.clear();
  emit conversationsChanged();
  emit messagesChanged();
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
  // The answer being written is stored only when it is finished: show it from the generation.
  if (generation_ && generation_->answerAdded && generation_->conversation.id == conversation.id) {
    messages_.push_back(generation_->answer);
  }
  emit conversationsChanged();
  emit messagesChanged();
}

void ChatController::rename(const Conversation& conversation, const std::string& title) {
  const std::string trimmed(Unicode::trimmingHorizontalWhitespace(title));
  if (trimmed.empty()) return;
  if (store_) {
    try {
      store_->rename(conversation.id, trimmed);
    } catch (const std::exception&) {
      // The new title still shows; it is lost at the next launch.
    }
  }
  setTitle(conversation.id, trimmed);
}

void ChatController::deleteConversation(const Conversation& conversation) {
  if (store_) {
    try {
      store_->deleteConversation(conversation.id);
    } catch (const std::exception&) {
      // It disappears from the list; it comes back at the next launch.
    }
  }
  // An answer still being written for it has nowhere to go.
  if (generation_ && generation_->conversation.id == conversation.id) {
    generation_->store.reset();
  }
  std::erase_if(conversations_,
                [&](const Conversation& entry) { return entry.id == conversation.id; });
  if (current_ && current_->id == conversation.id) {
    current_.reset();
    messages_.clear();
    if (!conversations_.empty()) {
      select(conversations_.front());
      return;
    }
    emit messagesChanged();
  }
  emit conversationsChanged();
}

std::optional<std::string> ChatController::selectedConversationId() const {
  if (!current_) return std::nullopt;
  return current_->id;
}

void ChatController::setTitle(const std::string& conversationId, const std::string& title) {
  const auto entry = std::find_if(conversations_.begin(), conversations_.end(),
                                  [&](const Conversation& c) { return c.id == conversationId; });
  if (entry != conversations_.end()) entry->title = title;
  if (current_ && current_->id == conversationId) current_->title = title;
  emit conversationsChanged();
}

// --- The composer ------------------------------------------------------------------------------

void ChatController::setInput(std::string text) {
  if (input_ == text) return;
  input_ = std::move(text);
  emit inputChanged();
}

void ChatController::setSearchLibrary(bool on) {
  if (settings_) settings_->setChatSearchesLibrary(on);
  if (searchLibrary_ == on) return;
  searchLibrary_ = on;
  emit searchLibraryChanged(on);
}

bool ChatController::canSend() const {
  return !Unicode::trimmingHorizontalWhitespace(input_).empty() && !isGenerating() && client_;
}

void ChatController::send() {
  const std::string question(Unicode::trimmingWhitespace(input_));
  if (question.empty() || isGenerating()) return;
  setInput("");
  if (!current_) newConversation();
  if (!current_ || !store_) return;

  ChatMessage asked;
  asked.id = newUUIDString();
  asked.role = ChatMessage::Role::user;
  asked.content = question;
  asked.createdAt = std::chrono::system_clock::now();
  append(asked);
  try {
    storeIfUnstored();
    store_->save(asked, current_->id);
  } catch (const std::exception&) {
    // The question stays on screen; it is missing after a relaunch.
  }

  const auto questions = std::count_if(messages_.begin(), messages_.end(), [](const auto& m) {
    return m.role == ChatMessage::Role::user;
  });
  if (questions == 1) {
    const std::string title = titleFor(question);
    try {
      store_->rename(current_->id, title);
    } catch (const std::exception&) {
      // The title still shows; the stored one stays "New conversation".
    }
    setTitle(current_->id, title);
  }
  generate(question, *current_);
}

void ChatController::storeIfUnstored() {
  if (!current_ || !unstored_.contains(current_->id)) return;
  store_->insert(*current_);
  for (const auto& message : messages_) {
    // As when the library took writes: the note that no model answers is never stored.
    if (message.error != noModelError) store_->save(message, current_->id);
  }
  unstored_.erase(current_->id);
}

void ChatController::append(ChatMessage message) {
  messages_.push_back(std::move(message));
  emit messagesChanged();
}

// --- Answering ---------------------------------------------------------------------------------

void ChatController::generate(const std::string& question, const Conversation& conversation) {
  const auto highStakes = Prompting::classify(question);
  if (highStakes && !searchLibrary_) {
    // A fixed reply, with or without a model: these questions never reach it.
    const ChatMessage refusal = assistantMessage(Prompting::refusal(*highStakes, false));
    append(refusal);
    if (store_) {
      try {
        store_->save(refusal, conversation.id);
      } catch (const std::exception&) {
        // Shown, not stored.
      }
    }
    return;
  }
  if (!client_) {
    ChatMessage missing = assistantMessage("");
    missing.error = noModelError;
    append(std::move(missing));  // not stored: it says nothing about the question
    return;
  }

  auto generation = std::make_shared<Generation>();
  generation->question = question;
  generation->conversation = conversation;
  generation->history.assign(messages_.begin(),
                             messages_.empty() ? messages_.end() : std::prev(messages_.end()));
  generation->client = client_;
  generation->store = store_;
  generation->coordinator = coordinator_;
  generation->search = searchLibrary_;
  setGeneration(generation);
  setStatusLine(generation->search ? "Searching your library…"
                                   : "Generating (library search off)…");

  if (!generation->search || !generation->coordinator) {
    retrieved(generation, {});
    return;
  }
  runInBackground(
      this,
      [coordinator = generation->coordinator, question, stop = generation->stop.get_token()](
          std::stop_token) { return coordinator->retrieve(question, stop); },
      [this, generation](Outcome<std::vector<RetrievedPassage>>& outcome) {
        // retrieve never fails; an error here would be a fault of the worker itself.
        retrieved(generation,
                  outcome.ok() ? std::move(outcome.value()) : std::vector<RetrievedPassage>{});
      });
}

void ChatController::retrieved(const std::shared_ptr<Generation>& generation,
                               std::vector<RetrievedPassage> passages) {
  if (generation->stop.stop_requested()) {
    // Stopped while searching: nothing is added.
    if (generation_ == generation) {
      setGeneration(nullptr);
      setStatusLine(std::nullopt);
    }
    return;
  }
  generation->passages = std::move(passages);
  const auto& found = generation->passages;

  if (const auto highStakes = Prompting::classify(generation->question)) {
    generation->answer =
        assistantMessage(found.empty() ? Prompting::refusal(*highStakes, true)
                                       : Prompting::libraryOnlyAnswer(*highStakes, found),
                         found);
    generation->answerAdded = true;
    finish(generation);
    return;
  }

  ChatMessage& answer = generation->answer;
  answer = assistantMessage("", found, generation->search);
  const auto lead = RetrievalCoordinator::fieldGuideLead(found, generation->question);
  if (lead) answer.leadingPassageLabel = lead->label;
  if (lead && Prompting::isSafetyCritical(generation->question)) {
    // The human-checked procedure shown above is the answer; the model is not asked.
    answer.content = std::string(Prompting::fieldGuideFooter);
    generation->answerAdded = true;
    finish(generation);
    return;
  }

  answer.isStreaming = true;
  generation->answerAdded = true;
  if (current_ && current_->id == generation->conversation.id) append(answer);

  if (generation->search) {
    if (!found.empty()) {
      setStatusLine(fmt::format("Found {} source{}; generating…", found.size(),
                                found.size() == 1 ? "" : "s"));
    } else if (RetrievalCoordinator::hasSearchTerms(generation->question)) {
      setStatusLine("No matching sources found — the model will say so.");
    } else {
      setStatusLine("Generating…");
    }
  }
  startStream(generation);
}

void ChatController::startStream(const std::shared_ptr<Generation>& generation) {
  auto prompt =
      Prompting::messages(generation->history, generation->question, generation->passages,
                          generation->search, maxTurns, generation->answer.leadingPassageLabel);
  generation->pending.clear();
  generation->started = generation->lastPublish = Clock::now();
  const ChatOptions options(profile_);
  QPointer<ChatController> guard(this);
  runInBackground(
      this,
      [guard, generation, prompt = std::move(prompt), options,
       stop = generation->stop.get_token()](std::stop_token) {
        generation->client->events(
            prompt, options,
            [&](const ChatEvent& event) {
              postToController(guard, [generation, event](ChatController& controller) {
                controller.received(generation, event);
              });
            },
            stop);
      },
      // Queued after every event the stream posted, so it sees all of their text.
      [this, generation](Outcome<Done>& outcome) { streamEnded(generation, outcome.error()); });
}

void ChatController::received(const std::shared_ptr<Generation>& generation,
                              const ChatEvent& event) {
  ChatMessage& answer = generation->answer;
  if (std::holds_alternative<ChatEvent::Reasoning>(event.value)) {
    if (!answer.content.empty()) return;
    const std::chrono::duration<double> thinking = Clock::now() - generation->started;
    setStatusLine(fmt::format("Thinking… {:.0f}s ({} reasons before it answers)", thinking.count(),
                              displayName(profile_)));
    return;
  }
  if (startsWith(statusLine_, "Thinking")) setStatusLine("Writing the answer…");
  generation->pending += std::get<ChatEvent::Content>(event.value).text;
  const auto now = Clock::now();
  if (now - generation->lastPublish > publishInterval) {
    answer.content += std::exchange(generation->pending, {});
    generation->lastPublish = now;
    show(*generation);
  }
}

void ChatController::streamEnded(const std::shared_ptr<Generation>& generation,
                                 std::exception_ptr error) {
  ChatMessage& answer = generation->answer;
  answer.content += std::exchange(generation->pending, {});
  if (!error) {
    if (!generation->passages.empty()) {
      auto checked = CitationVerifier::verify(answer.content, generation->passages);
      if (!checked.corrections.empty()) answer.content = std::move(checked.text);
    }
    finish(generation);
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const Cancelled&) {
    answer.content += answer.content.empty() ? "(stopped)" : "\n\n_(stopped)_";
  } catch (const NetworkError& failure) {
    if (failure.urlErrorCode() == URLErrorCode::cancelled) {
      answer.content += "\n\n_(stopped)_";
    } else {
      const auto shown = UserFacingError::from(failure);
      answer.error = shown.message() + (shown.recovery() ? " " + *shown.recovery() : "");
    }
  } catch (...) {
    const auto shown = UserFacingError::from(std::current_exception());
    answer.error = shown.message() + (shown.recovery() ? " " + *shown.recovery() : "");
  }
  finish(generation);
}

void ChatController::finish(const std::shared_ptr<Generation>& generation) {
  ChatMessage& answer = generation->answer;
  answer.isStreaming = false;
  if (answer.content.empty() && !answer.error) answer.content = "(no answer)";
  const bool onScreen = current_ && current_->id == generation->conversation.id;
  const bool shown = std::any_of(messages_.begin(), messages_.end(),
                                 [&](const ChatMessage& m) { return m.id == answer.id; });
  if (onScreen && !shown) {
    append(answer);
  } else {
    show(*generation);
  }
  if (generation->store) {
    try {
      generation->store->save(answer, generation->conversation.id);
    } catch (const std::exception&) {
      // Shown, not stored.
    }
  }
  if (generation_ == generation) {
    setGeneration(nullptr);
    setStatusLine(std::nullopt);
  }
}

void ChatController::show(const Generation& generation) {
  if (!current_ || current_->id != generation.conversation.id) return;
  const auto found = std::find_if(messages_.begin(), messages_.end(), [&](const ChatMessage& m) {
    return m.id == generation.answer.id;
  });
  if (found == messages_.end()) return;
  *found = generation.answer;
  emit messagesChanged();
}

void ChatController::regenerate() {
  if (isGenerating() || !current_) return;
  const auto lastAnswer = std::find_if(messages_.rbegin(), messages_.rend(), [](const auto& m) {
    return m.role == ChatMessage::Role::assistant;
  });
  if (lastAnswer == messages_.rend()) return;
  const auto question = std::find_if(std::next(lastAnswer), messages_.rend(), [](const auto& m) {
    return m.role == ChatMessage::Role::user;
  });
  if (question == messages_.rend()) return;
  const std::string asked = question->content;
  const std::string removed = lastAnswer->id;
  messages_.erase(std::next(lastAnswer).base());
  emit messagesChanged();
  if (store_) {
    try {
      store_->deleteMessage(removed);
    } catch (const std::exception&) {
      // It comes back after a relaunch, above the new answer.
    }
  }
  generate(asked, *current_);
}

void ChatController::stop() {
  if (generation_) generation_->stop.request_stop();
}

void ChatController::setGeneration(std::shared_ptr<Generation> generation) {
  const bool was = isGenerating();
  generation_ = std::move(generation);
  if (was != isGenerating()) emit generatingChanged(isGenerating());
}

void ChatController::setStatusLine(std::optional<std::string> line) {
  statusLine_ = std::move(line);
  emit statusLineChanged();
}

// --- The model ---------------------------------------------------------------------------------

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

}  // namespace lh
