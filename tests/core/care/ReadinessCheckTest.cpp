/*
 * Drives the readiness drill and its separate checks, and compares status, wording and suggested
 * fix with exact expectations. The pure helpers are called directly with boundary values, while
 * the model test and the full drill run on a temporary library with dependencies built by depsFor
 * and then altered for the case. A scripted client stands in for the model server, so answers can
 * break off or hang on demand. The full run is compared with a digest of the library taken
 * beforehand, because a drill must leave files and rows as they were.
 */
#include "core/care/ReadinessCheck.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/assistant/RetrievedPassage.h"
#include "tests/core/care/CareFixtures.h"
#include "tests/support/Ports.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using test::CareLibrary;
using Status = ReadinessReport::Status;

// A double of the model server's client for what the real one will not do on demand: fail in
// the middle of an answer, stall, or talk for ever. It sends its pieces in order, then acts.
class ScriptedModelDouble : public LLMClient {
 public:
  // After the pieces are sent, finish returns normally, fail throws an error with a fixed message,
  // and stall waits until it is told to stop.
  enum class Ending { finish, fail, stall };
  ScriptedModelDouble(std::vector<std::string> pieces, Ending ending)
      : pieces_(std::move(pieces)), ending_(ending) {}
  void stream(const std::vector<PromptMessage>&, const ChatOptions& options,
              const TextHandler& onText, std::stop_token stop) const override {
    lastOptions = options;
    for (const auto& piece : pieces_) {
      // The stop is checked before a piece is counted, so piecesSent holds just the pieces that
      // were handed to the caller.
      if (stop.stop_requested()) throw Cancelled();
      ++piecesSent;
      onText(piece);
    }
    if (ending_ == Ending::fail) throw Error("the model server closed the connection");
    // A stalled answer ends only through the stop token, which is polled every 5 milliseconds. A
    // caller that never requests a stop would hang here.
    if (ending_ == Ending::stall) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      throw Cancelled();
    }
  }
  // Both records are mutable because stream() is const and still has to note what it was asked and
  // how much it sent.
  mutable ChatOptions lastOptions;
  mutable int piecesSent = 0;

 private:
  std::vector<std::string> pieces_;
  Ending ending_;
};

ReadinessCheck::Dependencies depsFor(const CareLibrary& library) {
  ReadinessCheck::Dependencies deps;
  deps.layout = library.layout;
  deps.database = library.database;
  // Nothing listens on an unused local port, so the network probe fails and the drill counts as
  // offline on a connected machine too. Server states, model and backup service keep their
  // defaults until a test sets them.
  deps.probeURL = "http://127.0.0.1:" + std::to_string(test::unusedPort()) + "/";
  return deps;
}

TEST(ReadinessCheck, QuestionAndSearchTermFollowTheLibraryText) {
  struct Case {
    std::optional<std::string> source;
    std::string question;
  };
  // No text and empty text both give the fixed question, but text of blanks alone gives the prefix
  // with nothing after it. Longer text is cut to its first eight words, with repeated spaces
  // reduced to one.
  const Case cases[] = {
      {std::nullopt, "How do I make water safe to drink?"},
      {"", "How do I make water safe to drink?"},
      {"   ", "What does my library say about: "},
      {"one  two three four five six seven eight nine ten eleven",
       "What does my library say about: one two three four five six seven eight"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadinessCheck::question(c.source), c.question);
  // "The" is passed over in favour of "Field", and single letters leave nothing usable, so the
  // term falls back to "the". Underscores don't split a word, and a first letter outside ASCII is
  // kept.
  EXPECT_EQ(ReadinessCheck::searchTerm("The Field Guide"), "Field");
  EXPECT_EQ(ReadinessCheck::searchTerm("A B C"), "the");
  EXPECT_EQ(ReadinessCheck::searchTerm("wikipedia_en_medicine_maxi"), "wikipedia_en_medicine_maxi");
  EXPECT_EQ(ReadinessCheck::searchTerm("Über Öl"), "Über");
}

TEST(ReadinessCheck, SpaceAndMemoryBoundaries) {
  // The limits are 2 GiB and 10 GiB, and each exact value already belongs to the better status:
  // one byte less than 2,147,483,648 fails, that number itself only warns.
  EXPECT_EQ(ReadinessCheck::spaceItem(2'147'483'647).status, Status::fail);
  EXPECT_EQ(ReadinessCheck::spaceItem(2'147'483'648).status, Status::warn);
  EXPECT_EQ(ReadinessCheck::spaceItem(10'737'418'239).status, Status::warn);
  EXPECT_EQ(ReadinessCheck::spaceItem(10'737'418'240).status, Status::pass);
  EXPECT_TRUE(ReadinessCheck::spaceItem(0).detail.ends_with(" free"));
  // For memory the limit falls the other way: exactly 8 GiB still warns, and one byte more passes
  // without the advice about the model.
  const auto low = ReadinessCheck::memoryItem(8'589'934'592ULL);
  EXPECT_EQ(low.status, Status::warn);
  EXPECT_NE(low.detail.find(" — keep the 4B model"), std::string::npos);
  const auto enough = ReadinessCheck::memoryItem(8'589'934'593ULL);
  EXPECT_EQ(enough.status, Status::pass);
  EXPECT_EQ(enough.detail.find("keep the"), std::string::npos);
}

TEST(ReadinessCheck, RelativeBackupDates) {
  // A fixed present makes the phrases repeatable. 25 hours back reads as "yesterday", and 95 days
  // reads as three months, without the remainder.
  const Instant now = *parseISO8601("2026-12-01T12:00:00Z");
  using namespace std::chrono;
  EXPECT_EQ(ReadinessCheck::relativeDate(now - hours(25), now), "yesterday");
  EXPECT_EQ(ReadinessCheck::relativeDate(now - days(95), now), "3 months ago");
  EXPECT_EQ(ReadinessCheck::relativeDate(now - minutes(5), now), "5 minutes ago");
  EXPECT_EQ(ReadinessCheck::backupDetail(now - days(2), "/media/usb/Larkspurhold Library", now),
            "Last verified backup 2 days ago at /media/usb/Larkspurhold Library");
}

TEST(ReadinessCheck, TheModelTestJudgesHowTheAnswerEnded) {
  CareLibrary library;
  auto deps = depsFor(library);
  deps.llamaState = ManagedProcess::State::running();
  deps.llmModelName = "Tiny";
  // The short limit lets the stalled case end after about 300 milliseconds, when the check has to
  // give up and stop the model itself.
  deps.answerIdleTimeout = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();

  struct Case {
    std::vector<std::string> pieces;
    ScriptedModelDouble::Ending ending;
    Status status;
    std::string detailStart;
    std::string fix;
  };
  // Every amber or red line the Readiness screen shows comes with a fix button.
  const Case cases[] = {
      {{"Boil it."}, ScriptedModelDouble::Ending::finish, Status::warn,
       "Model answered, but no library sources were found", "updates"},
      {{"Boil ", "it"}, ScriptedModelDouble::Ending::fail, Status::fail,
       "the model server closed the connection", "restart-llm"},
      {{"Boil "}, ScriptedModelDouble::Ending::stall, Status::fail, "The model did not answer for",
       "restart-llm"},
  };
  for (const auto& c : cases) {
    auto model = std::make_shared<ScriptedModelDouble>(c.pieces, c.ending);
    deps.llm = model;
    const auto item = ReadinessCheck(deps).modelTest(started);
    EXPECT_EQ(item.id, "ai");
    EXPECT_EQ(item.title, "AI assistant (Tiny)");
    EXPECT_EQ(item.status, c.status);
    EXPECT_TRUE(item.detail.starts_with(c.detailStart)) << item.detail;
    EXPECT_EQ(item.fix, c.fix);
    EXPECT_EQ(model->lastOptions.maxTokens, 160);
  }

  // A talkative model is read only up to the piece that brings the answer to 601 characters.
  auto talkative = std::make_shared<ScriptedModelDouble>(
      std::vector<std::string>(20, std::string(100, 'x')), ScriptedModelDouble::Ending::finish);
  deps.llm = talkative;
  EXPECT_EQ(ReadinessCheck(deps).modelTest(started).status, Status::warn);
  EXPECT_EQ(talkative->piecesSent, 7);

  // No usable model.
  deps.llamaState = ManagedProcess::State::starting();
  auto item = ReadinessCheck(deps).modelTest(started);
  // The client from the step above is still set, so the loading state must be judged before the
  // client is used. The title also leaves out the model name.
  EXPECT_EQ(item, (ReadinessReport::Item{"ai", "AI assistant", Status::warn,
                                         "Model is still loading — run again in a minute.",
                                         "restart-llm"}));
  deps.llamaState = ManagedProcess::State::running();
  deps.llm = nullptr;
  item = ReadinessCheck(deps).modelTest(started);
  EXPECT_EQ(item.detail, "No model loaded. Chat will be unavailable; search still works.");
  EXPECT_EQ(item.fix, "restart-llm");
}

// Everything the drill could change: every table's rows and every library file's digest.
std::map<std::string, std::string> stateOf(const CareLibrary& library) {
  auto state = test::treeDigests(library.layout.root());
  // The database files may change in their bytes without any row changing, so they are left out
  // and the tables are digested instead.
  state.erase("index/library.sqlite");
  state.erase("index/library.sqlite-wal");
  state.erase("index/library.sqlite-shm");
  auto& db = *library.database->db();
  for (const auto& row : db.query("SELECT name FROM sqlite_master WHERE type = 'table'")) {
    const auto table = *row.string("name");
    std::string dump;
    // A null and a value without a text form each get their own mark, so a null can't be mistaken
    // for an empty string.
    for (const auto& r : db.query("SELECT * FROM \"" + table + "\""))
      for (const auto& value : r.values())
        dump += value.asText() ? *value.asText() : value.isNull() ? "∅" : "#";
    // The prefix keeps table entries apart from file paths in the same map.
    state["table:" + table] = Checksum::sha256(dump);
  }
  return state;
}

TEST(ReadinessCheck, ADrillRunsEveryCheckInOrderAndChangesNothing) {
  CareLibrary library;
  library.put("documents/present.pdf", "p");
  library.put("maps/broken.pmtiles", "not a map");
  library.database->set("x", "some.key");
  auto deps = depsFor(library);
  // Only present.pdf exists in the library, so four of the five documents are missing, and the
  // detail stops after three names.
  deps.documents = [] {
    return std::vector<ReadinessCheck::DocumentEntry>{
        {"Present", "present.pdf"}, {"Gone 1", "g1.pdf"}, {"Gone 2", "g2.pdf"},
        {"Gone 3", "g3.pdf"}, {"Gone 4", "g4.pdf"}};
  };
  deps.kiwixState = ManagedProcess::State::running();
  const auto before = stateOf(library);

  std::vector<ReadinessReport> copies;
  const auto report = ReadinessCheck(deps).run([&](const auto& r) { copies.push_back(r); });

  EXPECT_EQ(stateOf(library), before);
  ASSERT_TRUE(report.finishedAt);
  // The callback runs once after each check, with one item more each time and no finishing time.
  // The finished report is handed over only as the return value.
  ASSERT_EQ(copies.size(), report.items.size());
  for (std::size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(copies[i].items.size(), i + 1);
    EXPECT_FALSE(copies[i].finishedAt);
  }
  std::vector<std::string> ids;
  for (const auto& item : report.items) ids.push_back(item.id);
  std::vector<std::string> expected = {"network", "binaries", "volume", "index", "books",
                                       "documents", "videos", "maps", "ai", "space", "memory"};
  // The rosetta item appears on some machines only. When present it must be third, so it is added
  // to the expected list at that place.
  if (ids.size() > 2 && ids[2] == "rosetta") expected.insert(expected.begin() + 2, "rosetta");
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(report.networkWasReachable, false);
  EXPECT_EQ(report.items[0].detail, "No internet detected: this is a real offline drill.");

  // The search result is dereferenced without a test, so the id asked for must be in the report.
  const auto item = [&](const std::string& id) {
    return *std::find_if(report.items.begin(), report.items.end(),
                         [&](const auto& i) { return i.id == id; });
  };
  EXPECT_EQ(item("index").detail, "SQLite quick_check passed");
  // Durations take part in equality and vary from run to run, so the measured one is copied into
  // the expected item.
  EXPECT_EQ(item("books"), (ReadinessReport::Item{
                               "books", "Reference books", Status::warn,
                               "No reference books installed. Add WikiMed or the Core tier so "
                               "medical and survival questions have sources.",
                               "updates", item("books").duration}));
  EXPECT_EQ(item("documents").title, "Documents (5)");
  EXPECT_EQ(item("documents").detail, "4 missing: Gone 1, Gone 2, Gone 3");
  EXPECT_EQ(item("documents").fix, "rebuild-index");
  EXPECT_EQ(item("videos").detail, "All files present");
  EXPECT_EQ(item("maps").title, "Offline maps (1)");
  EXPECT_EQ(item("maps").detail, "Unreadable: broken.pmtiles");
  EXPECT_EQ(item("ai").detail, "No model loaded. Chat will be unavailable; search still works.");
  EXPECT_TRUE(item("volume").detail.ends_with(" free"));

  // With a backup service the backup item comes after the AI item.
  deps.backupService = std::make_shared<BackupService>(library.layout, library.database);
  // An empty function means no document list at all, which must give a count of 0 and a warning,
  // not a crash.
  deps.documents = {};
  const auto withBackup = ReadinessCheck(deps).run();
  EXPECT_EQ(withBackup.items.size(), report.items.size() + 1);
  const auto backup = std::find_if(withBackup.items.begin(), withBackup.items.end(),
                                   [](const auto& i) { return i.id == "backup"; });
  // This must stop the test on failure, since the lines below dereference the iterator and step
  // back from it.
  ASSERT_NE(backup, withBackup.items.end());
  EXPECT_EQ((backup - 1)->id, "ai");
  EXPECT_EQ(backup->detail, "No backup recorded. Two is one, one is none.");
  EXPECT_EQ(backup->fix, "backup");
  const auto documents = std::find_if(withBackup.items.begin(), withBackup.items.end(),
                                      [](const auto& i) { return i.id == "documents"; });
  EXPECT_EQ(documents->title, "Documents (0)");
  EXPECT_EQ(documents->status, Status::warn);
}

TEST(ReadinessCheck, BooksFailWhenTheEngineIsNotRunning) {
  CareLibrary library;
  ZimBook book;
  book.name = "fieldguide";
  book.fileName = "fieldguide.zim";
  library.database->upsertZimBook(book);
  auto deps = depsFor(library);
  // The server state says running, yet there is no engine to ask, so the one indexed book counts
  // as unreachable and the check fails instead of warning.
  deps.kiwixState = ManagedProcess::State::running();  // but no engine given
  const auto report = ReadinessCheck(deps).run();
  const auto books = std::find_if(report.items.begin(), report.items.end(),
                                  [](const auto& i) { return i.id == "books"; });
  EXPECT_EQ(books->status, Status::fail);
  EXPECT_EQ(books->detail, "kiwix-serve is running; 1 book(s) unreachable.");
  EXPECT_EQ(books->fix, "restart-kiwix");
}

}  // namespace
}  // namespace lh
