// The streaming client against the scripted double of the model server: the stream shapes a real
// llama-server will not produce on demand. The main paths run against the real server in the
// model-server tests.

#include "core/assistant/OpenAICompatibleClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/storage/JSONCoding.h"
#include "core/storage/NetworkError.h"
#include "core/storage/UserFacingError.h"
#include "tests/fixtures/ScriptedSSEServerDouble.h"
#include "tests/support/TestSupport.h"

namespace lh {

// GoogleTest finds this function by argument-dependent lookup when an event comparison fails, so
// it has to stand in the same namespace as ChatEvent and not in the unnamed namespace below, where
// that lookup would not reach it.
void PrintTo(const ChatEvent& event, std::ostream* out) {
  // Whatever is not Content is taken to be Reasoning. std::get throws std::bad_variant_access for
  // a further alternative, so a new kind of event needs its own branch here.
  if (const auto* text = std::get_if<ChatEvent::Content>(&event.value)) {
    *out << "content(\"" << text->text << "\")";
  } else {
    *out << "reasoning(" << std::get<ChatEvent::Reasoning>(event.value).characters << ")";
  }
}

namespace {

using nlohmann::json;
using test::ScriptedSSEServerDouble;
using Script = ScriptedSSEServerDouble::Script;
using Ending = ScriptedSSEServerDouble::Ending;

// Short names for the double's builders, so that a script reads like the stream it sends. Each
// call gives the text of one event, which can be a piece of its own or be joined to others.
const auto content = ScriptedSSEServerDouble::contentEvent;
const auto reasoning = ScriptedSSEServerDouble::reasoningEvent;
const auto done = ScriptedSSEServerDouble::doneEvent;

// PostsTheChatRequest spells out both messages again in its expected body, so a change of these
// texts has to be made there too.
const std::vector<PromptMessage> question = {{"system", "Answer from the sources."},
                                             {"user", "How long do I boil water?"}};

// What one call left behind. The events are kept beside the error because a stream can fail after
// part of the answer has been passed on; a null error means that the call returned normally.
struct Outcome {
  std::vector<ChatEvent> events;
  std::exception_ptr error;
};

// Runs one request to its end and catches whatever it throws. The events that came before an error
// thus stay in the outcome, and the function can be the body of a std::thread, where an exception
// that got out would end the program.
Outcome ask(const OpenAICompatibleClient& client, const ChatOptions& options = {},
            std::stop_token stop = {}) {
  Outcome outcome;
  try {
    client.events(
        question, options, [&](const ChatEvent& event) { outcome.events.push_back(event); }, stop);
  } catch (...) {
    outcome.error = std::current_exception();
  }
  return outcome;
}

Outcome ask(const ScriptedSSEServerDouble& server) {
  return ask(OpenAICompatibleClient(server.baseURL(), "local"));
}

// The events expected for an answer made of text alone. Pieces are not joined: {"Boil ", " the
// water"} means two events, so a test that uses this also fixes where the client splits the text.
std::vector<ChatEvent> texts(std::initializer_list<const char*> pieces) {
  std::vector<ChatEvent> events;
  for (const char* piece : pieces) events.push_back(ChatEvent::content(piece));
  return events;
}

// The description of the error an outcome ended with: "" for a normal end, else the type's word
// and the texts the caller would see.
std::string failureOf(const Outcome& outcome) {
  if (!outcome.error) return "";
  try {
    std::rethrow_exception(outcome.error);
  } catch (const UserFacingError& error) {
    return "UserFacingError: " + error.title() + " | " + error.message() + " | " +
           error.recovery().value_or("(no recovery)");
  } catch (const NetworkError& error) {
    return "NetworkError: " + std::to_string(error.urlErrorCode()) +
           (error.peerIsLoopback() ? " loopback" : " remote");
  } catch (const Cancelled&) {
    return "Cancelled";
  } catch (const std::exception& error) {
    // Handlers are tried in order, so this one has to stay last: it would also take any error
    // named above that derives from std::exception, and its texts or code would be lost. An object
    // of an unrelated type leaves failureOf as an exception and fails the test.
    return std::string("other: ") + error.what();
  }
}

// The ending expected when a reply that has begun breaks off. The same text stands for a missing
// end marker, a cut connection and a line above the size limit, since the client reports all three
// alike.
const std::string connectionLost =
    "NetworkError: " + std::to_string(URLErrorCode::networkConnectionLost) + " loopback";

// The two halves around the text of a content event. They take 39 and 5 bytes, and lineOfBytes
// subtracts both, so that the field name "data: " counts towards the size of the line.
const std::string contentStart = "data: {\"choices\":[{\"delta\":{\"content\":\"";
const std::string contentEnd = "\"}}]}";

// A content event of exactly `size` bytes, without its line end.
std::string lineOfBytes(std::size_t size) {
  // For 1 MiB this gives 1048576 - 39 - 5 = 1048532 letters. A size below 44 would wrap around in
  // the unsigned subtraction and make std::string throw, so callers have to ask for at least 44.
  return contentStart + std::string(size - contentStart.size() - contentEnd.size(), 'y') +
         contentEnd;
}

// Each row plays one script through a server of its own and checks two things: the events passed
// on and the way the call ended. The rows with an error in mid-stream show that text already
// passed on stays valid, and that the error comes after it.
TEST(OpenAICompatibleClient, TurnsScriptedStreamsIntoEvents) {
  // Letter 'a' fills the first 400 places, so the 300 characters expected in the error text are
  // all 'a'. A cut taken from the end would show 'b' instead.
  const std::string thousand = std::string(400, 'a') + std::string(600, 'b');
  struct Case {
    const char* name;
    // A row names only the fields it needs. Without .ending the body simply finishes after the
    // last piece, which the client accepts only if [DONE] came before.
    Script script;
    std::vector<ChatEvent> events;
    // Empty for a normal end, else the text from failureOf. An error object ends the stream only
    // in the row where it carries a message; {"error":{"code":1}} is skipped like any other line
    // without an answer.
    std::string failure;
  };
  // In the first row "Boil " is passed on while "<thi" is held back, because it may begin a tag.
  // The next piece completes "<think>", and the text up to "</think>" is dropped without a
  // reasoning event. In the row on running totals, 120 characters give 120, the empty piece gives
  // no event, 38 letters with "é" and "🔥" make 160, and "xy" makes 162. Those totals count
  // characters, not bytes.
  const Case cases[] = {
      {"think tags split across events inside the answer text",
       {.pieces = {content("Boil <thi"), content("nk>the user wants</thi"),
                   content("nk> the water"), content(" for 1 minute."), done()}},
       texts({"Boil ", " the water", " for 1 minute."}),
       ""},
      {"[DONE] without a blank ends the answer; nothing after it is read",
       {.pieces = {content("Done."), "data:[DONE]\n\n", content("never shown")}},
       texts({"Done."}),
       ""},
      {"[DONE] in lower case is not the end marker",
       {.pieces = {"data: [done]\n\n", content("still here"), done()}},
       texts({"still here"}),
       ""},
      {"reasoning arrives as running totals, before the content of the same delta",
       {.pieces = {reasoning(std::string(120, 'r')), reasoning(""),
                   reasoning(std::string(38, 'r') + "é🔥"),
                   ScriptedSSEServerDouble::event(
                       {{"choices",
                         {{{"delta", {{"reasoning_content", "xy"}, {"content", "Hi"}}}}}}}),
                   done()}},
       {ChatEvent::reasoning(120), ChatEvent::reasoning(160), ChatEvent::reasoning(162),
        ChatEvent::content("Hi")},
       ""},
      {"lines that are not events are skipped",
       {.pieces =
            {": keep-alive\n\n", "event: message\n", "data: {not json\n\n", "data: [1,2]\n\n",
             "data: {}\n\n", "data: {\"choices\":[]}\n\n",
             "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":null}}]}\n\n",
             "data: {\"error\":{\"code\":1}}\n\n", content("Kept."), done()}},
       texts({"Kept."}),
       ""},
      {"lines ended by CR LF or CR",
       {.pieces = {"data: {\"choices\":[{\"delta\":{\"content\":\"one\"}}]}\r\n\r\n",
                   "data: {\"choices\":[{\"delta\":{\"content\":\" two\"}}]}\r\r",
                   "data: [DONE]\r\n"}},
       texts({"one", " two"}),
       ""},
      {"the answer cut short by the token limit is complete",
       {.pieces = {content("Boil"),
                   ScriptedSSEServerDouble::event(
                       {{"choices", {{{"finish_reason", "length"}, {"delta", json::object()}}}}}),
                   done()}},
       texts({"Boil"}),
       ""},
      {"a '<' held back at the end is released by the final flush",
       {.pieces = {content("a <"), done()}},
       texts({"a ", "<"}),
       ""},
      {"[DONE] as the last line without a line break",
       {.pieces = {content("end"), "data: [DONE]"}},
       texts({"end"}),
       ""},
      {"an error object in the stream",
       {.pieces = {content("Partial"),
                   "data: {\"error\":{\"code\":500,\"message\":\"Context shift failed\"}}\n\n",
                   content("never shown")}},
       texts({"Partial"}),
       "UserFacingError: The AI model returned an error | Context shift failed | (no recovery)"},
      {"a body that ends without [DONE] is a lost connection, not a finished answer",
       {.pieces = {content("Cool the burn"), content(" under")}},
       texts({"Cool the burn", " under"}),
       connectionLost},
      {"a connection cut in the middle of the answer",
       {.pieces = {content("Cool the burn"), "data: {\"choices\":[{\"del"}, .ending = Ending::cut},
       texts({"Cool the burn"}),
       connectionLost},
      {"a line that never ends is a lost connection, not a memory filled without end",
       {.pieces = {content("Cool the burn"), "data: {\"choices\":[{\"delta\":{\"content\":\"",
                   std::string(65536, 'x')},
        .ending = Ending::endless},
       texts({"Cool the burn"}),
       connectionLost},
      {"a line of 1 MiB is still read",
       {.pieces = {lineOfBytes(1024 * 1024) + "\n", done()}},
       {ChatEvent::content(lineOfBytes(1024 * 1024)
                               .substr(contentStart.size(),
                                       1024 * 1024 - contentStart.size() - contentEnd.size()))},
       ""},
      {"a line of 1 MiB and one byte is a lost connection",
       {.pieces = {content("Cool"), lineOfBytes(1024 * 1024 + 1) + "\n", done()}},
       texts({"Cool"}),
       connectionLost},
      {"a status 500 shows the first 300 characters of the reply",
       {.status = 500, .contentType = "text/plain", .pieces = {thousand}},
       {},
       "UserFacingError: The AI model returned an error | HTTP 500: " + thousand.substr(0, 300) +
           " | Restart the model from Settings › Models. If the context is too long, start a new "
           "conversation."},
      {"the lines of an error reply are joined without breaks",
       {.status = 400,
        .contentType = "application/json",
        .pieces = {"{\"error\":{\"code\":400,\n",
                   "\"message\":\"request (2511 tokens) exceeds the "
                   "available context size (2048 tokens)\"}}\n"}},
       {},
       "UserFacingError: The AI model returned an error | HTTP 400: {\"error\":{\"code\":400,"
       "\"message\":\"request (2511 tokens) exceeds the available context size (2048 tokens)\"}} | "
       "Restart the model from Settings › Models. If the context is too long, start a new "
       "conversation."},
  };
  for (const auto& c : cases) {
    // The script is fixed when the server is made, so every row needs a new one. This also keeps
    // the requests and the connection state of one row out of the next.
    ScriptedSSEServerDouble server(c.script);
    const Outcome outcome = ask(server);
    EXPECT_EQ(outcome.events, c.events) << c.name;
    EXPECT_EQ(failureOf(outcome), c.failure) << c.name;
  }
}

// Splits come at every possible place here: inside "data:", inside the tags, between line breaks
// and inside the bytes of "é" and "🔥". The client has to put lines together before it decodes
// them.
TEST(OpenAICompatibleClient, ReadsAStreamThatTricklesInByteByByte) {
  const std::string body = content("Boil <think>plan</think>the water ") + reasoning("ré") +
                           content("for 1 minute 🔥.") + done();
  // The pause keeps the bytes apart on their way. Written without it, many of them could reach the
  // client in a single read, and the splits would hardly be tested.
  Script script{.pauseBeforeEachPiece = std::chrono::milliseconds(1)};
  for (const char byte : body) script.pieces.emplace_back(1, byte);
  ScriptedSSEServerDouble server(script);
  const Outcome outcome = ask(server);
  EXPECT_EQ(failureOf(outcome), "");
  // One content event stays one event although it came in many reads, and the thought inside its
  // tags is cut out without splitting it. "ré" counts as 2 characters though it has 3 bytes.
  EXPECT_EQ(outcome.events,
            (std::vector<ChatEvent>{ChatEvent::content("Boil the water "), ChatEvent::reasoning(2),
                                    ChatEvent::content("for 1 minute 🔥.")}));
}

TEST(OpenAICompatibleClient, PostsTheChatRequest) {
  ScriptedSSEServerDouble server({.pieces = {done()}});
  ChatOptions options(ModelProfile::museGlimmer);
  // The values are given as text, but "true" has to leave as a JSON boolean and "low" as a JSON
  // string, as the expected body shows.
  options.templateKwargs = {{"enable_thinking", "true"}, {"reasoning_strength", "low"}};
  ASSERT_EQ(failureOf(ask(OpenAICompatibleClient(server.baseURL(), "local"), options)), "");

  // Stops the test before the first request is read by index, and also shows that a finished
  // answer leads to no second request.
  ASSERT_EQ(server.requests().size(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/chat/completions");
  // The whole pair is compared, so the match depends on the double recording header names in lower
  // case.
  EXPECT_NE(std::find(request.headers.begin(), request.headers.end(),
                      std::pair<std::string, std::string>{"content-type", "application/json"}),
            request.headers.end());
  const json body = json::parse(request.body);
  // Both sides are parsed before they are compared, so the order of keys and the white space do
  // not matter, while a missing or additional key fails the test.
  EXPECT_EQ(body, json::parse(R"({
    "model": "local",
    "messages": [{"role": "system", "content": "Answer from the sources."},
                 {"role": "user", "content": "How long do I boil water?"}],
    "stream": true, "temperature": 0.7, "top_p": 0.95, "top_k": 64, "max_tokens": 1024,
    "repeat_penalty": 1.05, "frequency_penalty": 0.0, "presence_penalty": 0.0,
    "chat_template_kwargs": {"enable_thinking": true, "reasoning_strength": "low"}})"));
}

TEST(OpenAICompatibleClient, LeavesOutUnsetOptionsAndKeepsTheBasePath) {
  ScriptedSSEServerDouble server({.pieces = {done()}});
  // The base URL has a path here and no slash at its end. The client has to add the slash and keep
  // "llm", which gives /llm/v1/chat/completions.
  const OpenAICompatibleClient client(
      OpenAICompatibleClient::loopbackBaseURL(server.port()) + "llm", "local");
  ASSERT_EQ(failureOf(ask(client, ChatOptions(ModelProfile::generic))), "");
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/llm/v1/chat/completions");
  const json body = json::parse(request.body);
  // An option that is not set must be absent: contains() is also true for a key whose value is
  // null, so sending null would fail here.
  EXPECT_FALSE(body.contains("chat_template_kwargs"));
  EXPECT_FALSE(body.contains("top_k"));
}

TEST(OpenAICompatibleClient, SendsNothingWhenTheBodyCannotBeWritten) {
  ScriptedSSEServerDouble server({.pieces = {done()}});
  ChatOptions options;
  // JSON has no way to write NaN, and nlohmann/json alone would put null in its place. The client
  // is expected to refuse the value before it sends anything.
  options.temperature = std::numeric_limits<double>::quiet_NaN();
  const Outcome outcome = ask(OpenAICompatibleClient(server.baseURL(), "local"), options);
  EXPECT_NE(failureOf(outcome).find("other: "), std::string::npos);
  // failureOf puts this error in its "other" group, so the exact type is checked separately.
  EXPECT_THROW(std::rethrow_exception(outcome.error), EncodingError);
  EXPECT_TRUE(server.requests().empty());
}

TEST(OpenAICompatibleClient, StopWhileTheAnswerStreamsCancelsTheRequest) {
  // After its one piece the server neither sends more nor closes, so nothing but the stop request
  // can end the call.
  ScriptedSSEServerDouble server({.pieces = {content("First piece.")}, .ending = Ending::holdOpen});
  std::stop_source stop;
  Outcome outcome;
  try {
    OpenAICompatibleClient(server.baseURL(), "local")
        .events(
            question, {},
            [&](const ChatEvent& event) {
              outcome.events.push_back(event);
              // The stop is requested from inside the handler, while the client is still
              // delivering the event, so no second thread is needed. No further event may follow,
              // and the call has to end with Cancelled and not with a normal return.
              stop.request_stop();
            },
            stop.get_token());
  } catch (...) {
    outcome.error = std::current_exception();
  }
  EXPECT_EQ(outcome.events, texts({"First piece."}));
  EXPECT_EQ(failureOf(outcome), "Cancelled");
  // The server notices the closed connection a little after the client has returned, hence the
  // wait. It shows that cancelling really drops the connection, so that a model server would not
  // go on producing the answer.
  EXPECT_TRUE(test::waitUntil([&] { return server.clientClosedConnection(); }));
}

TEST(OpenAICompatibleClient, StopWhileTheServerIsSilentEndsAtOnce) {
  ScriptedSSEServerDouble server({.ending = Ending::holdOpen});
  const OpenAICompatibleClient client(server.baseURL(), "local");
  std::stop_source stop;
  Outcome outcome;
  // The call blocks while the server is silent, so it runs on its own thread. The client, the stop
  // source and the outcome are declared before the thread because it uses them by reference.
  std::thread request([&] { outcome = ask(client, {}, stop.get_token()); });
  // Without this wait the stop could come before the request was sent, and the test would no
  // longer cover a client that is waiting for a reply.
  EXPECT_TRUE(test::waitUntil([&] { return !server.requests().empty(); }));
  stop.request_stop();
  // Returns only once the client has left its wait. It also makes the outcome readable here, since
  // the other thread has finished writing it.
  request.join();
  EXPECT_EQ(failureOf(outcome), "Cancelled");
  EXPECT_TRUE(test::waitUntil([&] { return server.clientClosedConnection(); }));
}

int portWithoutListener() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed structure leaves the port at 0, which asks the system for a free one. getsockname
  // then reads the number it chose, and because listen is never called, a connection to that port
  // is refused.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

TEST(OpenAICompatibleClient, AServerThatIsNotListeningIsAConnectionFailure) {
  const OpenAICompatibleClient client(
      OpenAICompatibleClient::loopbackBaseURL(portWithoutListener()), "local");
  // A connection that never came about has its own code, different from the one for a reply that
  // broke off.
  EXPECT_EQ(failureOf(ask(client)),
            "NetworkError: " + std::to_string(URLErrorCode::cannotConnectToHost) + " loopback");
}

TEST(OpenAICompatibleClient, StreamPassesOnlyTheAnswerText) {
  ScriptedSSEServerDouble server({.pieces = {reasoning("thinking"), content("Boil "),
                                             reasoning("more"), content("it."), done()}});
  // The handler gets a view, which does not own its text, so each piece is appended at once.
  std::string answer;
  OpenAICompatibleClient(server.baseURL(), "local")
      .stream(question, {}, [&](std::string_view piece) { answer += piece; }, {});
  EXPECT_EQ(answer, "Boil it.");
}

// A client that implements only `stream`, as a model without reasoning reports would.
class StreamOnlyClientDouble : public LLMClient {
 public:
  // Only this method is overridden, so a call of events() runs the base class version, which has
  // to be built on stream().
  void stream(const std::vector<PromptMessage>&, const ChatOptions&, const TextHandler& onText,
              std::stop_token) const override {
    onText("one ");
    onText("two");
    // Thrown after two pieces, so that the test sees both the text passed on and the error. No
    // recovery text is given, which failureOf shows as "(no recovery)".
    throw UserFacingError("The AI model returned an error", "stopped");
  }
};

TEST(LLMClient, EventsOfAStreamOnlyClientAreItsTextPiecesAndItsError) {
  Outcome outcome;
  try {
    StreamOnlyClientDouble().events(
        question, {}, [&](const ChatEvent& event) { outcome.events.push_back(event); }, {});
  } catch (...) {
    outcome.error = std::current_exception();
  }
  // Each call of onText becomes one content event, in the same order and not joined, and the
  // exception passes through events() unchanged.
  EXPECT_EQ(outcome.events, texts({"one ", "two"}));
  EXPECT_EQ(failureOf(outcome),
            "UserFacingError: The AI model returned an error | stopped | (no recovery)");
}

}  // namespace
}  // namespace lh
