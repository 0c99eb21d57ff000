// Questions answered end to end: the app model opens a library with the test books and the tiny
// model, the real kiwix-serve finds the passages, the real llama-server streams the answer, and
// the answer is read back from the library's index. The tiny model writes random text, so these
// tests look at the road of a question, not at what the answer says.

#include <gtest/gtest.h>

#include <signal.h>

#include "app/chat/ChatController.h"
#include "app/shell/AppModel.h"
#include "core/assistant/HighStakes.h"
#include "core/assistant/LlamaServerService.h"
#include "core/reference/KiwixServeService.h"
#include "core/storage/IndexDatabase.h"
#include "tests/app/chat/ChatTestSupport.h"
#include "tests/app/shell/AppTestSupport.h"
#include "tests/core/processes/LoopbackServer.h"

namespace lh {
namespace {

class Answering : public testing::Test {
 protected:
  void SetUp() override {
    // Many servers share the cores while the suite runs: one thread each keeps tokens flowing.
    setenv("LLAMA_ARG_THREADS", "1", 1);
  }

  // Opens a library holding both test books and `modelFile` (none: no model) and waits until
  // the books are served and the model, if any, is attached to the chat.
  void open(const std::optional<std::string>& modelFile,
            AppModel::Ports ports = test::freePorts()) {
    std::vector<std::pair<std::filesystem::path, std::string>> files = {
        {test::TestZims::fieldGuide(), "zim/fieldguide.zim"},
        {test::TestZims::encyclopedia(), "zim/encyclopedia.zim"}};
    if (modelFile) files.push_back({test::llama::chatModel(), "models/" + *modelFile});
    const auto layout = test::makeLibrary(dir_ / "library", files);
    {
      // As the installer records them: the field guide is known by its artefact.
      IndexDatabase index(layout.databaseURL());
      index.upsertZimBook({.name = "fieldguide",
                           .artefactId = "zim-fieldguide-en",
                           .fileName = "fieldguide.zim",
                           .title = "Field Guide",
                           .role = BookRole::procedural});
      index.upsertZimBook({.name = "encyclopedia",
                           .artefactId = "zim-encyclopedia-en",
                           .fileName = "encyclopedia.zim",
                           .title = "Pocket Encyclopedia",
                           .role = BookRole::encyclopaedic});
    }
    settings_->setLibraryPath(layout.root().string());
    settings_->setSetupCompleted(true);
    settings_->setLoadModelOnDemand(false);
    model_ = std::make_unique<AppModel>(*settings_, ports);
    bool started = false;
    model_->start([&] { started = true; });
    ASSERT_TRUE(test::waitForEvents([&] { return started; }, std::chrono::minutes(3)));
    ASSERT_TRUE(model_->kiwixState().isRunning());
    if (modelFile) {
      ASSERT_TRUE(test::waitForEvents([&] { return model_->chat().client() != nullptr; }));
    }
  }

  void ask(const std::string& question) {
    model_->chat().setInput(question);
    model_->chat().send();
    ASSERT_TRUE(test::waitForEvents([&] { return !model_->chat().isGenerating(); },
                                    std::chrono::minutes(3)));
  }

  test::TempDir dir_;
  test::TestSettings settings_;
  test::RealHelpers helpers_;
  std::unique_ptr<AppModel> model_;
};

TEST_F(Answering, AQuestionIsAnsweredFromTheBooksAndStoredWithItsPassages) {
  open("tiny-chat.gguf");
  ChatController& chat = model_->chat();
  test::StatusRecorder status(chat);
  const std::string question = "What does a fire need to keep burning, and how does it spread?";
  ask(question);

  EXPECT_EQ(chat.current()->title, "What does a fire need to keep burning, and how does it sp…");
  ASSERT_EQ(chat.messages().size(), 2u);
  const ChatMessage answer = chat.messages()[1];
  EXPECT_FALSE(answer.isStreaming);
  EXPECT_FALSE(answer.error) << *answer.error;
  EXPECT_FALSE(answer.content.empty());
  ASSERT_FALSE(answer.sources.empty());
  ASSERT_GE(status.lines.size(), 2u);
  EXPECT_EQ(status.lines[0], "Searching your library…");
  EXPECT_EQ(status.lines[1],
            answer.sources.size() == 1
                ? std::string("Found 1 source; generating…")
                : "Found " + std::to_string(answer.sources.size()) + " sources; generating…");

  // Reopened, the conversation holds the same answer with its passages.
  chat.select(*chat.current());
  ASSERT_EQ(chat.messages().size(), 2u);
  EXPECT_EQ(chat.messages()[1].content, answer.content);
  EXPECT_EQ(chat.messages()[1].sources, answer.sources);
}

// Another user's session on the same computer, or another program, holds the helpers' usual
// ports: both helpers move to free ones and everything that talks to them follows.
TEST_F(Answering, WithTheUsualPortsHeldBooksOpenAndTheAssistantAnswers) {
  const test::PortHolder books(8765);
  const test::PortHolder model(8766);
  open("tiny-chat.gguf", {.kiwix = 8765, .llama = 8766, .share = test::unusedPort()});
  EXPECT_NE(model_->kiwix().port(), 8765);
  EXPECT_NE(model_->llama().port(), 8766);
  EXPECT_NE(model_->kiwix().articleText("fieldguide", "A/Burns.html").find("burn"),
            std::string::npos);

  ask("What does a fire need to keep burning, and how does it spread?");
  const ChatMessage answer = model_->chat().messages().back();
  EXPECT_FALSE(answer.error) << *answer.error;
  EXPECT_FALSE(answer.content.empty());
  EXPECT_FALSE(answer.sources.empty());
  EXPECT_TRUE(model_->banners().empty());
}

// Both helpers crash while other programs, such as another user's copy of the app, wait to take
// their ports: the automatic restarts move to free ports, the books open, the assistant answers,
// and no request of ours reaches those programs.
TEST_F(Answering, AfterBothHelpersCrashAndLoseTheirPortsBooksOpenAndTheAssistantAnswers) {
  open("tiny-chat.gguf");
  const std::uint16_t booksPort = model_->kiwix().port();
  const auto modelPort = static_cast<std::uint16_t>(model_->llama().port());
  test::LoopbackServer books(test::LoopbackServer::WhenFree{booksPort});
  test::LoopbackServer model(test::LoopbackServer::WhenFree{modelPort});
  const auto crashedBooks = model_->kiwix().serverPid();
  const auto crashedModel = model_->llama().serverPid();
  ASSERT_TRUE(crashedBooks && crashedModel);
  ASSERT_EQ(::kill(*crashedBooks, SIGKILL), 0);
  ASSERT_EQ(::kill(*crashedModel, SIGKILL), 0);
  ASSERT_TRUE(books.listens());
  ASSERT_TRUE(model.listens());

  // New helpers run, and the app has heard so: while a crash is being noticed there is no pid.
  ASSERT_TRUE(test::waitForEvents(
      [&] {
        const auto booksPid = model_->kiwix().serverPid();
        const auto modelPid = model_->llama().serverPid();
        return booksPid && booksPid != crashedBooks && modelPid && modelPid != crashedModel &&
               model_->kiwixState().isRunning() && model_->llamaState().isRunning();
      },
      std::chrono::minutes(1)));
  EXPECT_NE(model_->kiwix().port(), booksPort);
  EXPECT_NE(model_->llama().port(), modelPort);
  EXPECT_NE(model_->kiwix().articleText("fieldguide", "A/Burns.html").find("burn"),
            std::string::npos);
  ask("What does a fire need to keep burning, and how does it spread?");
  const ChatMessage answer = model_->chat().messages().back();
  EXPECT_FALSE(answer.error) << *answer.error;
  EXPECT_FALSE(answer.content.empty());
  EXPECT_FALSE(answer.sources.empty());
  EXPECT_EQ(books.output().find("GET "), std::string::npos) << books.output();
  EXPECT_EQ(model.output().find("GET "), std::string::npos) << model.output();
}

TEST_F(Answering, TheFieldGuideAnswersASafetyCriticalQuestionWithoutTheModel) {
  open("tiny-chat.gguf");
  ask("What should I do for a burn on my hand?");
  // A copy: selecting the conversation again reloads the messages.
  const ChatMessage answer = model_->chat().messages().back();
  EXPECT_EQ(answer.content, Prompting::fieldGuideFooter);
  ASSERT_TRUE(answer.leadingPassage());
  EXPECT_EQ(answer.leadingPassage()->source.title(), "Burns");
  model_->chat().select(*model_->chat().current());
  EXPECT_EQ(model_->chat().messages().back().leadingPassageLabel, answer.leadingPassageLabel);
}

TEST_F(Answering, WithoutAModelOnlyTheHighStakesRefusalIsStored) {
  open(std::nullopt);
  ChatController& chat = model_->chat();
  ask("How much water should I store per person?");
  EXPECT_EQ(chat.messages().back().error, ChatController::noModelError);
  chat.setSearchLibrary(false);
  ask("Is this plant edible? It has white berries.");
  EXPECT_EQ(chat.messages().back().content,
            Prompting::refusal(Prompting::HighStakes::plantIdentification, false));
  chat.select(*chat.current());
  ASSERT_EQ(chat.messages().size(), 3u);
  EXPECT_EQ(chat.messages()[1].role, ChatMessage::Role::user);
}

// Wraps the real client and kills the server as soon as the first piece of answer arrives, so
// the rest of the answer never comes.
class KillServerOnFirstPiece final : public LLMClient {
 public:
  KillServerOnFirstPiece(std::shared_ptr<LLMClient> real, pid_t server)
      : real_(std::move(real)), server_(server) {}
  void stream(const std::vector<PromptMessage>& messages, const ChatOptions& options,
              const TextHandler& onText, std::stop_token stop) const override {
    real_->stream(messages, options, onText, stop);
  }
  void events(const std::vector<PromptMessage>& messages, const ChatOptions& options,
              const EventHandler& onEvent, std::stop_token stop) const override {
    bool killed = false;
    real_->events(
        messages, options,
        [&](const ChatEvent& event) {
          onEvent(event);
          if (!killed && std::holds_alternative<ChatEvent::Content>(event.value)) {
            killed = true;
            ::kill(server_, SIGKILL);
          }
        },
        stop);
  }

 private:
  std::shared_ptr<LLMClient> real_;
  pid_t server_;
};

TEST_F(Answering, AServerKilledMidAnswerLeavesTheTextAndItsError) {
  open("tiny-chat.gguf");
  ChatController& chat = model_->chat();
  const auto pid = model_->llama().serverPid();
  ASSERT_TRUE(pid);
  chat.attachModel(std::make_shared<KillServerOnFirstPiece>(chat.client(), *pid), "tiny-chat",
                   ModelProfile::generic);
  chat.setSearchLibrary(false);
  ask("Tell me a long story about rivers.");
  const ChatMessage& answer = chat.messages().back();
  EXPECT_FALSE(answer.content.empty());
  ASSERT_TRUE(answer.error);
}

TEST_F(Answering, AReasoningModelShowsHowLongItHasBeenThinking) {
  test::TempDir models;
  std::filesystem::copy_file(test::llama::thinkingModel(), models / "tiny-think.gguf");
  LlamaServerService server(test::unusedPort());
  server.start(LocalModel::discover(models.path(), {}).at(0));
  test::ChatLibrary library;
  ChatController chat;
  chat.attach(library.store(), nullptr);
  chat.attachModel(server.client(), "tiny-think", ModelProfile::generic);
  chat.setSearchLibrary(false);
  test::StatusRecorder status(chat);
  chat.setInput("Why is the sky blue?");
  chat.send();
  ASSERT_TRUE(test::waitForEvents([&] { return !chat.isGenerating(); }, std::chrono::minutes(3)));
  server.stop();
  const auto thinking = std::find_if(status.lines.begin(), status.lines.end(),
                                     [](const auto& l) { return l.starts_with("Thinking… "); });
  ASSERT_NE(thinking, status.lines.end());
  EXPECT_TRUE(thinking->ends_with("s (GGUF model reasons before it answers)")) << *thinking;
  EXPECT_EQ(status.lines.front(), "Generating (library search off)…");
}

}  // namespace
}  // namespace lh
