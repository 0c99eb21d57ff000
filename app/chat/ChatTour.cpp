// The chat's states in the screenshot tour: the empty screen, an answer streaming, a grounded
// answer with its quote boxes, and the search-everything sheet with results. The demo library
// has no model, and a real small model writes no grounded text: the streaming answer comes from
// a stand-in client, and the grounded one is a conversation the tour writes with correct
// citations.

#include <QAbstractButton>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>

#include <chrono>
#include <thread>

#include "app/chat/ChatController.h"
#include "app/shell/AppModel.h"
#include "app/shell/GlobalSearchState.h"
#include "app/shell/TourSteps.h"
#include "core/assistant/LLMClient.h"
#include "core/storage/Error.h"
#include "core/storage/UUID.h"

namespace lh {
namespace {

using namespace std::chrono_literals;

// Stands in for a model in the tour: writes the start of an answer, then holds the answer open
// until it is stopped.
class TourStreamDouble final : public LLMClient {
 public:
  // Blocks its caller for as long as the answer stays open, so it has to run off the GUI thread,
  // and the stop token is its only way out.
  void stream(const std::vector<PromptMessage>&, const ChatOptions&, const TextHandler& onText,
              std::stop_token stop) const override {
    // The markers and wording matter to the tour: the "chat-streaming" step recognises the
    // finished text by "cool and dark" in the last piece.
    for (const char* piece : {"Store at least four litres of water per person per day [1]. ",
                              "Use sealed food-grade containers, ", "keep them cool and dark, "}) {
      onText(piece);
      // Longer than the controller's 50 ms `publishInterval`, which only checks for publishing
      // when a piece arrives. The first piece may come at about 0 ms and wait, the second at 80 ms
      // then shows both, and the third at 160 ms shows itself. With a shorter pause the last piece
      // could stay pending while the stream is held open, and the step waiting for it would not be
      // met.
      std::this_thread::sleep_for(80ms);
    }
    while (!stop.stop_requested()) std::this_thread::sleep_for(20ms);
    // Ends the stream as a stop: `streamEnded` keeps the text and appends the stopped mark. A
    // plain return would count as a completed answer.
    throw Cancelled();
  }
};

// `label` is the number the answer's bracketed markers refer to, so it must agree with the text
// written beside it.
RetrievedPassage tourPassage(std::int64_t label, SourceRef source, std::string text) {
  return {label, std::move(source), std::move(text), 1.0, "reference", std::nullopt};
}

// A finished conversation with an answer whose citations hold.
void writeGroundedConversation(ChatController& chat) {
  chat.newConversation();
  // `newConversation` reports no failure and does nothing without a store, so both are checked
  // before they are dereferenced below.
  if (!chat.current() || !chat.store()) return;
  // Titled by hand because only `send` derives a title from the first question, and these messages
  // go straight to the store.
  chat.rename(*chat.current(), "How long can I keep stored water?");
  ChatMessage question;
  question.id = newUUIDString();
  question.role = ChatMessage::Role::user;
  question.content = "How long can I keep stored water, and how do I make it safe?";
  question.createdAt = std::chrono::system_clock::now();
  ChatMessage answer;
  answer.id = newUUIDString();
  answer.role = ChatMessage::Role::assistant;
  answer.createdAt = question.createdAt + 1s;
  answer.sources = {
      tourPassage(1, SourceRef::zimArticle("fieldguide", "A/Water.html", "Drinking water"),
                  "Replace stored tap water every six months. Keep containers sealed and out of "
                  "sunlight."),
      tourPassage(2, SourceRef::document("demo-manual", "Household emergency manual", 14),
                  "Bring clear water to a rolling boil for one minute, then let it cool before "
                  "drinking."),
      tourPassage(3, SourceRef::video("demo-video", "Water filters explained", 125),
                  "A ceramic filter removes bacteria but not viruses."),
  };
  answer.content =
      "Replace stored tap water every six months [1]. To make doubtful water safe, bring it to "
      "a rolling boil for one minute [2]. Add a pinch of salt to improve the taste [1].";
  // Question first, so the store receives the messages in the order of the exchange.
  for (const ChatMessage& message : {question, answer}) {
    try {
      chat.store()->save(message, chat.current()->id);
    } catch (const std::exception&) {
      return;  // the tour then shows the conversation without it
    }
  }
  // Saving does not touch the messages on screen, which `newConversation` left empty. Selecting
  // again reads both back from the store, giving the two messages "chat-grounded" waits for.
  chat.select(*chat.current());
}

}  // namespace

// The steps build on each other and must keep this order. Their callbacks run after this function
// returns and hold references to the model, the window and the chat, which must outlive `steps`.
// An `enter` returns an empty string on success, otherwise the reason it failed; a `shown` returns
// null until its state is reached.
void addChatTourSteps(const TourContext& context, std::vector<TourStep>& steps) {
  AppModel& model = context.model;
  QMainWindow& window = context.window;
  ChatController& chat = model.chat();
  // A shared cell, because `enter` fills it and `leave` reads it later. Had each lambda captured a
  // plain client pointer by value, `leave` would still see the null one.
  auto savedClient = std::make_shared<std::shared_ptr<LLMClient>>();

  // The tour's earlier states may have left the library waiting for its drive: open it again.
  steps.push_back({.name = "chat-library",
                   .picture = false,
                   .enter =
                       [&model] {
                         if (model.libraryState().kind == LibraryState::Kind::ready)
                           return QString();
                         const auto layout = model.settings().libraryLayout();
                         if (!layout) return QString("no library is stored");
                         try {
                           model.openLibrary(layout->root());
                         } catch (const std::exception& error) {
                           return QString("opening the library failed: ") + error.what();
                         }
                         model.startLibraryServices();
                         return QString();
                       },
                   .shown = [&model, &window]() -> QWidget* {
                     // An open library is not enough: its services start separately, after
                     // `openLibrary`.
                     const bool ready = model.libraryState().kind == LibraryState::Kind::ready &&
                                        model.kiwixState().isRunning();
                     return ready ? &window : nullptr;
                   },
                   .deadline = 60s,
                   .settle = 0ms});
  steps.push_back({.name = "chat-empty",
                   .enter =
                       [&model, &chat] {
                         model.setSection(Section::chat);
                         // Opening a library may have selected an old conversation; a new one
                         // clears the transcript. The next step's question then goes into it.
                         chat.newConversation();
                         return QString();
                       },
                   .shown = [] { return shownWidget("chatEmptyState"); }});
  steps.push_back(
      {.name = "chat-streaming",
       .enter =
           [&chat, savedClient] {
             *savedClient = chat.client();
             // Attached before `send`, which without a client would add the "no model" message
             // instead of streaming.
             chat.attachModel(std::make_shared<TourStreamDouble>(), "Qwen3-4B-Instruct",
                              ModelProfile::qwen3);
             chat.setInput("How much water should I store per person?");
             chat.send();
             return QString();
           },
       .shown = [&chat]() -> QWidget* {
         const auto& messages = chat.messages();
         const bool streamed = !messages.empty() && messages.back().isStreaming &&
                               messages.back().content.find("cool and dark") != std::string::npos;
         return streamed ? shownWidget("screen-chat") : nullptr;
       },
       .deadline = 60s,
       .leave =
           [&chat, savedClient] {
             // Only requests the stop; the answer ends later through a queued call. The model can
             // be changed at once, since the generation holds its own client.
             chat.stop();
             if (*savedClient) {
               chat.attachModel(*savedClient, chat.modelName().value_or(""), chat.profile());
             } else {
               chat.detachModel();
             }
           }});
  // Written once the stopped answer has ended, so that it does not land in this conversation.
  auto written = std::make_shared<bool>(false);
  steps.push_back({.name = "chat-grounded",
                   .enter = [] { return QString(); },
                   .shown = [&chat, written]() -> QWidget* {
                     if (chat.isGenerating()) return nullptr;
                     // `shown` can be called repeatedly, so the flag, set before writing, allows a
                     // single attempt. The count below means something only afterwards: the
                     // stopped conversation also holds two messages, its question and its answer.
                     if (!*written) {
                       *written = true;
                       writeGroundedConversation(chat);
                     }
                     return chat.messages().size() == 2 ? shownWidget("screen-chat") : nullptr;
                   }});
  steps.push_back({.name = "search-sheet",
                   .enter =
                       [&model] {
                         model.globalSearch().setPresented(true);
                         return QString();
                       },
                   .shown = [&model]() -> QWidget* {
                     QWidget* sheet = shownWidget("globalSearchSheet");
                     if (sheet == nullptr) return nullptr;
                     auto* field = sheet->findChild<QLineEdit*>("globalSearchField");
                     // Typed only while the field is empty, so later calls do not restart the
                     // search.
                     if (field != nullptr && field->text().isEmpty()) {
                       field->setText("water");
                       // `setText` does not emit `textEdited`, which Qt reserves for user edits,
                       // so it is emitted here to act as typing.
                       emit field->textEdited(field->text());
                     }
                     // Both are needed: before a search has begun nothing is searching either, but
                     // the results are still empty.
                     const bool listed = !model.globalSearch().searching() &&
                                         !model.globalSearch().results().empty();
                     return listed ? sheet : nullptr;
                   },
                   .deadline = 30s,
                   .leave =
                       [] {
                         if (QWidget* sheet = shownWidget("globalSearchSheet")) sheet->close();
                       }});
}

}  // namespace lh
