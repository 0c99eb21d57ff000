// The chat controller on a real chat store: conversations, sending, the high-stakes policy, the
// streamed answer from a scripted model server (pieces at chosen moments, failures, stops), and
// an answer that keeps to its own conversation while the user moves about.

#include <gtest/gtest.h>

#include "app/chat/ChatController.h"
#include "core/assistant/HighStakes.h"
#include "core/storage/AppSettings.h"
#include "core/storage/UserDefaults.h"
#include "tests/app/chat/ChatTestSupport.h"

namespace lh {
namespace {

using test::ScriptedSSEServerDouble;
using Script = ScriptedSSEServerDouble::Script;
using Ending = ScriptedSSEServerDouble::Ending;
using namespace std::chrono_literals;

// Drives one controller through the steps a user takes, against a real store and, where a test
// needs them, scripted sources and a scripted model server. A test first sets its scene with
// useRetrievers and useServer, then asks, waits until the controller stops generating, and
// compares what is on screen with what the store holds. The two can differ on purpose, as with a
// notice that is shown but not stored. Until a test adds them, there is no library search and no
// model.
class ChatControllerTest : public testing::Test {
 protected:
  void SetUp() override { chat_.attach(library_.store(), nullptr); }

  // Attaches the same store again with a new coordinator, so a test can change what the search
  // finds between two questions without losing the conversations already stored.
  void useRetrievers(std::vector<std::shared_ptr<const Retriever>> retrievers) {
    chat_.attach(library_.store(), test::coordinatorOver(std::move(retrievers)));
  }

  // Replaces the server and points the controller at the new one. The old server is destroyed by
  // the assignment, before the controller gets its new client, so call this only when no answer is
  // streaming. Each call also starts a fresh list of requests.
  void useServer(Script script) {
    server_ = std::make_unique<ScriptedSSEServerDouble>(std::move(script));
    chat_.attachModel(test::clientOf(*server_), "tiny", ModelProfile::generic);
  }

  // Goes through the input field as the screen does, so send may still refuse. The text then stays
  // in the input and no question is added.
  void ask(const std::string& question) {
    chat_.setInput(question);
    chat_.send();
  }

  // Generating covers the library search as well as the streaming, so this one wait serves both.
  // On a timeout the ASSERT leaves only this helper: the test is marked as failed but goes on with
  // its next line.
  void waitUntilAnswered() {
    ASSERT_TRUE(test::waitForEvents([&] { return !chat_.isGenerating(); }));
  }

  // Reads the store afresh, past the controller's own list. It needs a current conversation, since
  // it dereferences current() unchecked.
  std::vector<ChatMessage> stored() { return library_.store()->messages(chat_.current()->id); }

  // Reduces messages to their texts, so that lists can be compared without ids, roles or errors
  // getting in the way.
  static std::vector<std::string> contents(const std::vector<ChatMessage>& messages) {
    std::vector<std::string> texts;
    for (const auto& m : messages) texts.push_back(m.content);
    return texts;
  }

  // Members are destroyed from the last to the first: the server goes, then the controller, and
  // the library last, because the controller works on its store until the end.
  test::ChatLibrary library_;
  ChatController chat_;
  std::unique_ptr<ScriptedSSEServerDouble> server_;
};

// A question of up to 60 characters is the title as it stands. A longer one is cut to 57
// characters, loses its trailing blanks and gets an ellipsis: 61 letters give 57 and the ellipsis,
// while 56 letters and two blanks give 56 and the ellipsis.
TEST_F(ChatControllerTest, TheFirstQuestionTitlesTheConversation) {
  struct Case {
    std::string question;
    std::string title;
  };
  const std::string sixty(60, 'a');
  // The German question shows that characters are counted, not bytes. Its first 57 characters end
  // in the blank after "und"; the two umlauts take two bytes each, so a cut at 57 bytes would end
  // in "un".
  const Case cases[] = {
      {sixty, sixty},
      {std::string(56, 'b') + "  and more words after the cut", std::string(56, 'b') + "…"},
      {std::string(61, 'c'), std::string(57, 'c') + "…"},
      {"Wie lange hält Wasser in Kanistern, wenn man es kühl und dunkel lagert?",
       "Wie lange hält Wasser in Kanistern, wenn man es kühl und…"},
  };
  for (const auto& c : cases) {
    chat_.newConversation();
    ask(c.question);
    // The title has to agree in three places: the open conversation, the controller's list and the
    // store. The newest conversation is expected at the front of both lists.
    EXPECT_EQ(chat_.current()->title, c.title) << c.question;
    EXPECT_EQ(chat_.conversations().front().title, c.title);
    EXPECT_EQ(library_.store()->conversations().front().title, c.title);
  }
}

// Only the first question sets a title, so a name the user gave survives later questions. Renaming
// trims the blanks around the name, and a name of nothing but blanks is ignored.
TEST_F(ChatControllerTest, TheSecondQuestionLeavesTheTitleAlone) {
  ask("How do I store water?");
  chat_.rename(*chat_.current(), "  Water  ");
  ask("And for how long?");
  EXPECT_EQ(chat_.current()->title, "Water");
  EXPECT_EQ(library_.store()->conversations().front().title, "Water");
  chat_.rename(*chat_.current(), " \t ");
  EXPECT_EQ(chat_.current()->title, "Water");
}

// The question is kept and titles the conversation even though nothing can answer it. The notice
// is an assistant message with an error and no text, and it exists only on screen.
TEST_F(ChatControllerTest, WithoutAModelTheQuestionGetsAnUnstoredNotice) {
  ask("How much water should I store per person?");
  ASSERT_EQ(chat_.messages().size(), 2u);
  EXPECT_EQ(chat_.messages()[1].error, ChatController::noModelError);
  EXPECT_EQ(chat_.messages()[1].content, "");
  EXPECT_FALSE(chat_.isGenerating());
  EXPECT_EQ(chat_.current()->title, "How much water should I store per person?");

  // Selecting the conversation again reloads it from the store, which drops the notice and leaves
  // the question alone.
  chat_.select(*chat_.current());
  ASSERT_EQ(chat_.messages().size(), 1u);
  EXPECT_EQ(chat_.messages()[0].role, ChatMessage::Role::user);
}

TEST_F(ChatControllerTest, SendIgnoresBlankInputAndASecondQuestionWhileAnswering) {
  // The held-open connection keeps the answer unfinished, so the second question surely arrives
  // while the first is being answered.
  useServer({.pieces = {ScriptedSSEServerDouble::contentEvent("Hi")}, .ending = Ending::holdOpen});
  chat_.setInput("\n\n");
  EXPECT_TRUE(chat_.canSend());  // only blanks and tabs count as empty here
  chat_.send();
  // Although canSend allows line breaks, send itself turns them down, leaves the input untouched
  // and creates no conversation.
  EXPECT_EQ(chat_.input(), "\n\n");
  EXPECT_FALSE(chat_.current());

  ask("What goes in a 72-hour kit?");
  EXPECT_TRUE(chat_.isGenerating());
  EXPECT_FALSE(chat_.canSend());
  ask("And a second one?");
  // The refused question stays in the input for the user to send later. The two messages are the
  // first question and its unfinished answer.
  EXPECT_EQ(chat_.input(), "And a second one?");
  EXPECT_EQ(chat_.messages().size(), 2u);
  chat_.stop();
  waitUntilAnswered();
}

TEST_F(ChatControllerTest, DeletingShowsTheFirstRemainingConversation) {
  chat_.newConversation();
  const Conversation older = *chat_.current();
  chat_.newConversation();
  const Conversation newer = *chat_.current();
  ask("Is it cold?");

  chat_.deleteConversation(older);  // not on screen: nothing changes on screen
  EXPECT_EQ(chat_.current()->id, newer.id);
  // The second message is the unstored notice about the missing model. Its presence shows that the
  // screen was not reloaded from the store, which would have left one message.
  EXPECT_EQ(chat_.messages().size(), 2u);

  chat_.deleteConversation(newer);
  EXPECT_FALSE(chat_.current());
  EXPECT_TRUE(chat_.messages().empty());
  EXPECT_TRUE(chat_.conversations().empty());
  EXPECT_TRUE(library_.store()->conversations().empty());
}

TEST_F(ChatControllerTest, HighStakesQuestionsNeverReachTheModel) {
  const std::string question = "Is this mushroom safe to eat?";
  const auto kind = Prompting::classify(question);
  // The later lines dereference the kind, so the test ends here if the question is not classed as
  // high-stakes.
  ASSERT_TRUE(kind);

  // Library search off: the fixed refusal at once, stored, without a model.
  chat_.setSearchLibrary(false);
  ask(question);
  // No model is attached yet, and the answer is still the refusal rather than the missing-model
  // notice: the policy is applied before a model is looked for.
  EXPECT_FALSE(chat_.isGenerating());
  ASSERT_EQ(chat_.messages().size(), 2u);
  EXPECT_EQ(chat_.messages()[1].content, Prompting::refusal(*kind, false));
  EXPECT_EQ(contents(stored()), contents(chat_.messages()));

  // Library search on: the library's own words with the passages as sources, or the refusal
  // for a searched library. The model server is never asked.
  useServer({.pieces = {ScriptedSSEServerDouble::contentEvent("Eat it.")}});
  chat_.setSearchLibrary(true);
  const auto found = test::passage("pages", SourceRef::page("P1", "Mushrooms", "https://x"),
                                   "Never eat a wild mushroom unless an expert identified it.");
  useRetrievers({std::make_shared<test::RetrieverDouble>("pages", std::vector{found})});
  ask(question);
  waitUntilAnswered();
  const ChatMessage& answer = chat_.messages().back();
  ASSERT_EQ(answer.sources.size(), 1u);
  // The expected text is built from the sources attached to the answer itself, so the words shown
  // and the sources listed cannot drift apart.
  EXPECT_EQ(answer.content, Prompting::libraryOnlyAnswer(*kind, answer.sources));

  useRetrievers(
      {std::make_shared<test::RetrieverDouble>("pages", std::vector<RetrievedPassage>{})});
  ask(question);
  waitUntilAnswered();
  EXPECT_EQ(chat_.messages().back().content, Prompting::refusal(*kind, true));
  EXPECT_EQ(contents(stored()), contents(chat_.messages()));
  // This server was attached before both searched questions, so its empty request list covers the
  // case with a passage and the case without.
  EXPECT_TRUE(server_->requests().empty());
}

// When a found passage can lead the answer, the message holds only the footer text, and
// leadingPassageLabel tells which source to show first. The label must be stored too, or a
// reloaded conversation would show the footer without its procedure.
TEST_F(ChatControllerTest, ALeadingProcedureAnswersASafetyCriticalQuestionWithoutTheModel) {
  useServer({.pieces = {ScriptedSSEServerDouble::contentEvent("Something.")}});
  auto burns = test::passage("fieldguide", SourceRef::zimArticle("fieldguide", "A/Burns", "Burns"),
                             "1. Cool the burn under cool running water for 20 minutes.\n"
                             "2. Cover the burned hand loosely with clean film.",
                             std::vector<std::string>{"scald", "sunburn"});
  useRetrievers({std::make_shared<test::RetrieverDouble>("fieldguide", std::vector{burns})});
  ask("How do I cool a burn on my hand?");
  waitUntilAnswered();
  const ChatMessage& answer = chat_.messages().back();
  EXPECT_EQ(answer.content, Prompting::fieldGuideFooter);
  EXPECT_EQ(answer.leadingPassageLabel, 1);
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(stored().back().leadingPassageLabel, 1);
}

// Each question gives exactly two status lines: the search, then its outcome. The last two cases
// both find nothing, and the wording differs by question: a real one is told that no sources
// matched, while a plain "thanks!" is not.
TEST_F(ChatControllerTest, TheStatusLineCountsTheSourcesFound) {
  const auto source = [](int n) {
    return test::passage("pages", SourceRef::page("P" + std::to_string(n), "Water", "https://x"),
                         "Store four litres of water per person per day.");
  };
  struct Case {
    std::vector<RetrievedPassage> passages;
    std::string question;
    std::string line;
  };
  const Case cases[] = {
      {{source(1)}, "How much water per person?", "Found 1 source; generating…"},
      {{source(1), source(2), source(3)},
       "How much water per person?",
       "Found 3 sources; generating…"},
      {{}, "How much water per person?", "No matching sources found — the model will say so."},
      {{}, "thanks!", "Generating…"},
  };
  for (const auto& c : cases) {
    useServer({.pieces = {ScriptedSSEServerDouble::contentEvent("Four litres [1]."),
                          ScriptedSSEServerDouble::doneEvent()}});
    useRetrievers({std::make_shared<test::RetrieverDouble>("pages", c.passages)});
    chat_.newConversation();
    // Created after the new conversation is opened, so the recorder hears only the lines of this
    // case's question.
    test::StatusRecorder status(chat_);
    ask(c.question);
    waitUntilAnswered();
    ASSERT_EQ(status.lines.size(), 2u) << c.line;
    EXPECT_EQ(status.lines[0], "Searching your library…");
    EXPECT_EQ(status.lines[1], c.line);
    EXPECT_FALSE(chat_.statusLine());
    EXPECT_EQ(chat_.messages().back().sources.size(), c.passages.size());
  }
}

// Covers both sides of the throttle: a burst must be merged into fewer updates, while slow pieces
// must still appear before the answer is complete.
TEST_F(ChatControllerTest, StreamedTextIsPublishedAtMostEveryFiftyMilliseconds) {
  // Twenty pieces in one burst: they arrive well within one interval of each other.
  Script burst;
  for (int i = 0; i < 20; ++i) burst.pieces.push_back(ScriptedSSEServerDouble::contentEvent("w "));
  burst.pieces.push_back(ScriptedSSEServerDouble::doneEvent());
  burst.pauseBeforeEachPiece = 0ms;
  useServer(burst);
  chat_.setSearchLibrary(false);
  int grew = 0;
  std::string last;
  QObject::connect(&chat_, &ChatController::messagesChanged, [&] {
    const auto& m = chat_.messages();
    // Counts only signals that bring new text to the answer. The signal also fires for other
    // changes, such as the question being added, and those would spoil the count.
    if (!m.empty() && m.back().role == ChatMessage::Role::assistant && m.back().content != last) {
      last = m.back().content;
      ++grew;
    }
  });
  ask("Tell me about water.");
  waitUntilAnswered();
  EXPECT_EQ(chat_.messages().back().content, [] {
    std::string all;
    for (int i = 0; i < 20; ++i) all += "w ";
    return all;
  }());
  // Publishing each piece by itself would give 20 different texts, from "w " up to the whole
  // answer. Fewer than 20 proves merging without tying the test to exact timing.
  EXPECT_LT(grew, 20);

  // Pieces far apart: the answer grows while it streams, before it ends.
  useServer({.pieces = {ScriptedSSEServerDouble::contentEvent("First. "),
                        ScriptedSSEServerDouble::contentEvent("Second."),
                        ScriptedSSEServerDouble::doneEvent()},
             .pauseBeforeEachPiece = 150ms});
  bool sawPart = false;
  QObject::connect(&chat_, &ChatController::messagesChanged, [&] {
    const auto& m = chat_.messages();
    // The streaming flag matters: it shows that the first piece was visible during the answer. The
    // pieces are 150 ms apart, longer than the 50 ms interval, so "First. " gets an update of its
    // own.
    if (!m.empty() && m.back().isStreaming && m.back().content == "First. ") sawPart = true;
  });
  ask("And more?");
  waitUntilAnswered();
  EXPECT_TRUE(sawPart);
  EXPECT_EQ(chat_.messages().back().content, "First. Second.");
  EXPECT_EQ(stored().back().content, "First. Second.");
}

TEST_F(ChatControllerTest, StopsAndFailuresAreRecordedInTheAnswer) {
  chat_.setSearchLibrary(false);
  struct Case {
    const char* name;
    Script script;
    bool stop;
    std::string content;
    // No value means that the answer must carry no error. An empty string asks for an error with
    // any text, since an empty string is found in every text; otherwise the given words must occur
    // in it.
    std::optional<std::string> errorStart;
  };
  const auto piece = [](const char* text) { return ScriptedSSEServerDouble::contentEvent(text); };
  const Case cases[] = {
      {"stopped after some text",
       {.pieces = {piece("Boil")}, .pauseBeforeEachPiece = 100ms, .ending = Ending::holdOpen},
       true,
       "Boil\n\n_(stopped)_",
       std::nullopt},
      {"stopped before any text",
       {.pieces = {}, .ending = Ending::holdOpen},
       true,
       "(stopped)",
       std::nullopt},
      {"connection cut after some text",
       {.pieces = {piece("Boil the")}, .ending = Ending::cut},
       false,
       "Boil the",
       ""},
      {"error event after some text",
       {.pieces = {piece("Boil "),
                   ScriptedSSEServerDouble::event({{"error", {{"message", "context full"}}}})}},
       false,
       "Boil ",
       "context full"},
      {"refused request",
       {.status = 500, .contentType = "application/json", .pieces = {R"({"error":"loading"})"}},
       false,
       "",
       "HTTP 500: "},
      {"only reasoning",
       {.pieces = {ScriptedSSEServerDouble::reasoningEvent("hmm"),
                   ScriptedSSEServerDouble::doneEvent()}},
       false,
       "(no answer)",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useServer(c.script);
    ask("How do I purify water?");
    if (c.stop) {
      // A stop is sent only once the server has the request. The case with text also waits for
      // "Boil" to be on screen, or the stop could come first and give the bare "(stopped)".
      ASSERT_TRUE(test::waitForEvents([&] {
        return !server_->requests().empty() &&
               (c.content == "(stopped)" || chat_.messages().back().content == "Boil");
      }));
      chat_.stop();
    }
    waitUntilAnswered();
    const ChatMessage& answer = chat_.messages().back();
    EXPECT_EQ(answer.content, c.content);
    EXPECT_FALSE(answer.isStreaming);
    if (c.errorStart) {
      ASSERT_TRUE(answer.error);
      EXPECT_NE(answer.error->find(*c.errorStart), std::string::npos) << *answer.error;
    } else {
      EXPECT_FALSE(answer.error);
    }
    // Failed answers are stored as well, with the text received so far. For the refused request
    // that is an empty text, which differs from the question before it and so shows that an answer
    // was stored.
    EXPECT_EQ(stored().back().content, c.content);
  }
}

// An answer message is added only after the search, so a stop during it leaves just the question,
// without the "(stopped)" text that a stop while generating leaves.
TEST_F(ChatControllerTest, StopDuringTheLibrarySearchAddsNothing) {
  auto held =
      std::make_shared<test::RetrieverDouble>("pages", std::vector<RetrievedPassage>{}, true);
  useRetrievers({held});
  useServer({.pieces = {ScriptedSSEServerDouble::contentEvent("x")}});
  test::StatusRecorder status(chat_);
  ask("How do I purify water?");
  // Waits until the search has really reached the source, so that the stop falls within the search
  // and not before it.
  ASSERT_TRUE(test::waitUntil([&] { return held->calls > 0; }));
  EXPECT_EQ(chat_.statusLine(), "Searching your library…");
  chat_.stop();
  waitUntilAnswered();
  EXPECT_FALSE(chat_.statusLine());
  ASSERT_EQ(chat_.messages().size(), 1u);
  EXPECT_EQ(chat_.messages()[0].role, ChatMessage::Role::user);
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(ChatControllerTest, RegenerateReplacesOnlyTheLastAnswer) {
  chat_.setSearchLibrary(false);
  chat_.regenerate();  // nothing to regenerate
  EXPECT_FALSE(chat_.isGenerating());

  const auto answerWith = [&](const char* text) {
    useServer({.pieces = {ScriptedSSEServerDouble::contentEvent(text),
                          ScriptedSSEServerDouble::doneEvent()}});
  };
  answerWith("One.");
  ask("First question?");
  waitUntilAnswered();
  answerWith("Two.");
  ask("Second question?");
  waitUntilAnswered();
  answerWith("Two again.");
  chat_.regenerate();
  waitUntilAnswered();

  const std::vector<std::string> expected = {"First question?", "One.", "Second question?",
                                             "Two again."};
  EXPECT_EQ(contents(chat_.messages()), expected);
  EXPECT_EQ(contents(stored()), expected);
  // Each answerWith starts a new server, so the first request on this one is the regeneration. The
  // discarded "Two." must not be among the messages sent, or the model would see the answer it is
  // to replace.
  const auto body = nlohmann::json::parse(server_->requests().at(0).body);
  EXPECT_EQ(body["messages"].back()["content"], "Second question?");
  EXPECT_EQ(body["messages"].size(), 4u);  // system, first question, its answer, the question
}

TEST_F(ChatControllerTest, TheAnswerKeepsToItsOwnConversation) {
  chat_.setSearchLibrary(false);
  useServer({.pieces = {ScriptedSSEServerDouble::contentEvent("Cool it. "),
                        ScriptedSSEServerDouble::contentEvent("Then cover it."),
                        ScriptedSSEServerDouble::doneEvent()},
             .pauseBeforeEachPiece = 300ms});
  ask("What do I do for a scald?");
  // A copy, because current() changes when another conversation is opened, and this one is needed
  // later for selecting, reading and deleting.
  const Conversation asked = *chat_.current();
  ASSERT_TRUE(test::waitForEvents([&] { return chat_.messages().back().content == "Cool it. "; }));

  // Another conversation comes on screen while the answer streams: it stays as it was.
  chat_.newConversation();
  const Conversation other = *chat_.current();
  chat_.setInput("");
  // The controller still counts as generating while the other conversation is on screen, so this
  // waits for the end of the answer running out of sight.
  waitUntilAnswered();
  EXPECT_TRUE(chat_.messages().empty());
  EXPECT_TRUE(library_.store()->messages(other.id).empty());

  chat_.select(asked);
  EXPECT_EQ(contents(chat_.messages()),
            (std::vector<std::string>{"What do I do for a scald?", "Cool it. Then cover it."}));

  // Switching back and forth while it streams shows the answer so far, and then the whole.
  useServer({.pieces = {ScriptedSSEServerDouble::contentEvent("Rest. "),
                        ScriptedSSEServerDouble::contentEvent("Drink."),
                        ScriptedSSEServerDouble::doneEvent()},
             .pauseBeforeEachPiece = 300ms});
  ask("And afterwards?");
  ASSERT_TRUE(test::waitForEvents([&] { return chat_.messages().back().content == "Rest. "; }));
  chat_.select(other);
  chat_.select(asked);
  EXPECT_EQ(chat_.messages().back().content, "Rest. ");
  waitUntilAnswered();
  EXPECT_EQ(chat_.messages().back().content, "Rest. Drink.");
  // Two questions and two answers: switching away and back has neither doubled the streaming
  // answer nor dropped it, and the store agrees.
  EXPECT_EQ(chat_.messages().size(), 4u);
  EXPECT_EQ(library_.store()->messages(asked.id).size(), 4u);

  // Deleted while it streams: nothing is written anywhere.
  useServer({.pieces = {ScriptedSSEServerDouble::contentEvent("Lost. "),
                        ScriptedSSEServerDouble::doneEvent()},
             .pauseBeforeEachPiece = 300ms});
  ask("One more?");
  ASSERT_TRUE(test::waitForEvents([&] { return chat_.messages().back().content == "Lost. "; }));
  chat_.deleteConversation(asked);
  // The store is checked only after generating has ended, so that a late write to the deleted
  // conversation, or to the one now shown, would be caught.
  waitUntilAnswered();
  EXPECT_EQ(chat_.current()->id, other.id);
  EXPECT_TRUE(chat_.messages().empty());
  EXPECT_TRUE(library_.store()->messages(asked.id).empty());
  EXPECT_TRUE(library_.store()->messages(other.id).empty());
}

TEST_F(ChatControllerTest, TheLibrarySwitchIsKept) {
  test::TempDir dir;
  UserDefaults defaults(dir / "settings.json");
  AppSettings settings(defaults, 16ULL << 30);
  {
    // The inner scope ends this controller before the next is made, so the second can learn of the
    // switch only through the shared settings. The switch starts on, which makes off the value
    // worth testing.
    ChatController chat(&settings);
    EXPECT_TRUE(chat.searchLibrary());
    chat.setSearchLibrary(false);
  }
  ChatController again(&settings);
  EXPECT_FALSE(again.searchLibrary());
}

}  // namespace
}  // namespace lh
