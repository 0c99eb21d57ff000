// A filled library on a drive that takes no writes, as the app opens it: a real small drive (a
// tmpfs, or an exFAT stick through exfat-fuse, in a private mount namespace;
// tests/support/FillableDrive.h) filled to its last block, or remounted read-only, with real
// kiwix-serve and llama-server. Everything the library holds is read, searched and asked about;
// every write says why it cannot be made and changes nothing; once the drive takes writes again, so
// does the app.

#include <gtest/gtest.h>

#include <QThreadPool>

#include <algorithm>
#include <set>

#include "app/chat/ChatController.h"
#include "app/scenarios/ScenariosScreen.h"
#include "app/shell/AppModel.h"
#include "core/assistant/ChatStore.h"
#include "core/assistant/LlamaServerService.h"
#include "core/care/BackupService.h"
#include "core/documents/DocumentService.h"
#include "core/maps/MapsService.h"
#include "core/pages/PageService.h"
#include "core/reference/KiwixServeService.h"
#include "core/storage/WriteRefusal.h"
#include "tests/app/shell/AppTestSupport.h"
#include "tests/fixtures/TestMaps.h"
#include "tests/support/FillableDrive.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

const std::string tick = "power-outage:torch";

std::set<std::string> documentFiles(const LibraryLayout& layout) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(layout.documentsFolder())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

bool showsSomethingWentWrong(const AppModel& model) {
  return std::any_of(
      model.banners().begin(), model.banners().end(),
      [](const UserFacingError& banner) { return banner.title() == "Something went wrong"; });
}

// Imports `file` through the app model and waits until the import has ended.
void import(AppModel& model, const fs::path& file) {
  bool done = false;
  model.importDocuments({file}, [&] { done = true; });
  ASSERT_TRUE(test::waitForEvents([&] { return done; }));
}

// The library as the app leaves it when it quits: its passes ended and its index closed.
void quit(std::unique_ptr<AppModel>& model) {
  model.reset();
  QThreadPool::globalInstance()->waitForDone();
  // The results of the passes, posted to the event loop, still hold the services they ran on.
  QCoreApplication::sendPostedEvents();
}

// A library filled while its drive took writes: a book, a model, a map, a saved page, a
// document, a ticked scenario item and a conversation, left as the app leaves them when it quits.
void fillLibrary(const fs::path& folder, const fs::path& userFiles) {
  test::writeFile(userFiles / "filters.html",
                  "<html><head><title>Water filters</title></head><body><p>Sand and charcoal "
                  "filter water.</p></body></html>");
  test::makeLibrary(folder, {{test::TestZims::fieldGuide(), "zim/fieldguide.zim"},
                             {test::llama::chatModel(), "models/tiny-chat.gguf"},
                             {test::TestMaps::world(), "maps/world.pmtiles"},
                             {userFiles / "filters.html", "pages/filters.html"}});
  test::TestSettings settings;
  auto model = std::make_unique<AppModel>(*settings, test::freePorts());
  model->openLibrary(folder);
  // The saved page placed in its folder joins the index in the opening's pass.
  ASSERT_TRUE(test::waitForEvents([&] { return model->pageService()->allPages().size() == 1; }));
  test::writeFile(userFiles / "water.txt", "Boil water for one minute before drinking it.");
  import(*model, userFiles / "water.txt");
  ASSERT_EQ(model->documentService()->allDocuments().size(), 1u);
  model->scenariosScreen().setChecked(tick, true);
  {
    ChatStore store(*model->database());
    const auto conversation = store.create("Water", std::nullopt);
    ChatMessage asked;
    asked.id = "asked";
    asked.content = "Is it safe?";
    store.save(asked, conversation.id);
  }
  quit(model);
}

class LibraryOnUnwritableDrive
    : public ::testing::TestWithParam<std::tuple<test::DriveKind, WriteRefusal>> {};

TEST_P(LibraryOnUnwritableDrive, IsReadSearchedAndAskedRefusesEveryWriteAndTakesWritesAgain) {
  test::TempDir work;
  LH_WITH_FILLABLE_DRIVE(drive, std::get<test::DriveKind>(GetParam()), work.path());
  const WriteRefusal refusal = std::get<WriteRefusal>(GetParam());
  const fs::path folder = drive->root() / "Library";
  const fs::path userFiles = work / "user";
  fs::create_directories(userFiles);
  test::RealHelpers helpers;
  fillLibrary(folder, userFiles);
  if (HasFatalFailure()) return;
  if (refusal == WriteRefusal::driveFull) {
    drive->fill();
  } else {
    drive->makeReadOnly();
  }

  test::TestSettings settings;
  settings->setLibraryPath(folder.string());
  settings->setSetupCompleted(true);
  settings->setLoadModelOnDemand(false);
  AppModel model(*settings, test::freePorts());
  model.writeCheckInterval = std::chrono::milliseconds(50);
  bool started = false;
  model.start([&] { started = true; });
  ASSERT_TRUE(test::waitForEvents([&] { return started; }));

  // Open for reading, with one banner that says why.
  ASSERT_EQ(model.libraryState(), LibraryState::ready());
  EXPECT_EQ(model.writeRefusal(), refusal);
  EXPECT_EQ(model.banners(), std::vector<UserFacingError>{libraryRefusal(refusal)});

  // The books are served, the documents and pages searched, the map listed, the ticks and the
  // conversations shown.
  EXPECT_TRUE(model.kiwix().isRunning());
  EXPECT_EQ(model.referenceBooks().size(), 1u);
  EXPECT_EQ(model.documentService()->search("boil water", 10, false).size(), 1u);
  EXPECT_EQ(model.pageService()->search("charcoal", 10, false).size(), 1u);
  EXPECT_EQ(model.mapsService()->maps().size(), 1u);
  EXPECT_EQ(model.scenariosScreen().checked(), std::set<std::string>{tick});
  ASSERT_TRUE(test::waitForEvents([&] { return model.chat().client() != nullptr; }));
  ASSERT_EQ(model.chat().conversations().size(), 1u);

  // The assistant answers a new question; the conversation is shown, and not stored. (The
  // tiny model's answer is stopped once it shows: its length says nothing here.)
  model.chat().newConversation();
  model.chat().setInput("How long should water boil?");
  model.chat().send();
  const auto& messages = model.chat().messages();
  ASSERT_TRUE(test::waitForEvents(
      [&] { return messages.size() == 2 && !messages.back().content.empty(); }));
  model.chat().stop();
  ASSERT_TRUE(test::waitForEvents([&] { return !model.chat().isGenerating(); }));
  EXPECT_EQ(messages.front().content, "How long should water boil?");
  EXPECT_EQ(messages.back().role, ChatMessage::Role::assistant);
  EXPECT_FALSE(messages.back().error);
  EXPECT_EQ(ChatStore(*model.database()).conversations().size(), 1u);

  // A backup copies the library to another drive, its index with it.
  const fs::path backup = work / "stick" / "Larkspurhold Library";
  const auto backedUp = model.backupService()->backup(backup);
  EXPECT_EQ(backedUp.error, std::nullopt);
  EXPECT_TRUE(backedUp.mismatches.empty());
  EXPECT_EQ(IndexDatabase(backup / "index" / "library.sqlite")
                .db()
                ->scalar("SELECT count(*) FROM documents"),
            SQLiteDatabase::Value::integer(1));

  // Every write says why it cannot be made, and changes nothing.
  const auto filesBefore = documentFiles(*model.layout());
  test::writeFile(userFiles / "knots.txt", "A bowline makes a fixed loop at the end of a rope.");
  model.dismissBanner(libraryRefusal(refusal));
  import(model, userFiles / "knots.txt");
  EXPECT_EQ(model.banners(), std::vector<UserFacingError>{libraryRefusal(refusal)});
  EXPECT_EQ(documentFiles(*model.layout()), filesBefore);
  EXPECT_EQ(model.documentService()->allDocuments().size(), 1u);
  model.scenariosScreen().setChecked(tick, false);
  EXPECT_EQ(model.database()->stringSet(ScenariosScreen::checkedKey), std::set<std::string>{tick});
  EXPECT_FALSE(showsSomethingWentWrong(model));

  // Writable again: the library opens again for writing and the banner goes.
  if (refusal == WriteRefusal::driveFull) {
    drive->makeRoom();
  } else {
    drive->makeWritable();
  }
  ASSERT_TRUE(test::waitForEvents([&] { return !model.writeRefusal(); }));
  EXPECT_TRUE(model.banners().empty());
  EXPECT_EQ(model.database()->readOnlyBecause(), std::nullopt);
  import(model, userFiles / "knots.txt");
  EXPECT_EQ(model.documentService()->allDocuments().size(), 2u);
  EXPECT_TRUE(model.banners().empty());
  EXPECT_TRUE(model.kiwix().isRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Drives, LibraryOnUnwritableDrive,
    ::testing::Combine(test::everyDriveKind(),
                       ::testing::Values(WriteRefusal::driveFull, WriteRefusal::driveReadOnly)),
    [](const ::testing::TestParamInfo<std::tuple<test::DriveKind, WriteRefusal>>& info) {
      return std::string(std::get<WriteRefusal>(info.param) == WriteRefusal::driveFull
                             ? "Full"
                             : "ReadOnly") +
             "On" + test::nameOf(std::get<test::DriveKind>(info.param));
    });

class LibraryOnDriveThatFillsWhileOpen : public ::testing::TestWithParam<test::DriveKind> {};

TEST_P(LibraryOnDriveThatFillsWhileOpen, RefusesWritesUntilThereIsRoomAgain) {
  test::TempDir work;
  LH_WITH_FILLABLE_DRIVE(drive, GetParam(), work.path());
  const fs::path folder = drive->root() / "Library";
  const fs::path userFiles = work / "user";
  fs::create_directories(userFiles);
  test::makeLibrary(folder);
  test::TestSettings settings;
  AppModel model(*settings, test::freePorts());
  model.writeCheckInterval = std::chrono::milliseconds(50);
  model.openLibrary(folder);
  ASSERT_EQ(model.writeRefusal(), std::nullopt);

  // Downloads filled the stick while the app was open: the next import is refused by the drive.
  drive->fill();
  test::writeFile(userFiles / "water.txt", "Boil water for one minute before drinking it.");
  import(model, userFiles / "water.txt");
  ASSERT_TRUE(test::waitForEvents([&] { return model.writeRefusal() == WriteRefusal::driveFull; }));
  EXPECT_EQ(model.banners(), std::vector<UserFacingError>{libraryRefusal(WriteRefusal::driveFull)});
  EXPECT_TRUE(model.documentService()->allDocuments().empty());
  EXPECT_TRUE(documentFiles(*model.layout()).empty()) << "a half-written copy was left";
  // A conversation begun now is shown, not stored.
  model.chat().newConversation();
  model.chat().setInput("How long should water boil?");
  model.chat().send();
  ASSERT_TRUE(model.chat().current());
  EXPECT_TRUE(ChatStore(*model.database()).conversations().empty());

  drive->makeRoom();
  ASSERT_TRUE(test::waitForEvents([&] { return !model.writeRefusal(); }));
  EXPECT_TRUE(model.banners().empty());
  import(model, userFiles / "water.txt");
  EXPECT_EQ(model.documentService()->allDocuments().size(), 1u);
  // Going on with it stores it, with what it held before.
  model.chat().setInput("And at altitude?");
  model.chat().send();
  ChatStore store(*model.database());
  ASSERT_EQ(store.conversations().size(), 1u);
  std::vector<std::string> questions;
  for (const auto& message : store.messages(store.conversations().front().id)) {
    if (message.role == ChatMessage::Role::user) questions.push_back(message.content);
  }
  EXPECT_EQ(questions,
            (std::vector<std::string>{"How long should water boil?", "And at altitude?"}));
}

INSTANTIATE_TEST_SUITE_P(Drives, LibraryOnDriveThatFillsWhileOpen, test::everyDriveKind(),
                         test::DriveKindName());

}  // namespace
}  // namespace lh
