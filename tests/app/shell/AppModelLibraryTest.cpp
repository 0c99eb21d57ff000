// Opening, failing to open and serving a library with the real kiwix-serve on the test ZIMs.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/chat/ChatController.h"
#include "app/shell/AppModel.h"
#include "core/reference/KiwixServeService.h"
#include "tests/app/shell/AppTestSupport.h"

namespace lh {
namespace {

using Kind = ManagedProcess::State::Kind;
using test::TempDir;
using test::TestSettings;
namespace zims = test::TestZims;

// The folder exists but holds nothing, so the folders, the index file and the state checked here
// come from openLibrary itself. Nearly all of it is checked straight after the call, without
// turning the event loop: the library must be ready when openLibrary returns.
TEST(AppModelOpening, AnEmptyFolderBecomesAnEmptyLibrary) {
  TempDir dir;
  TestSettings settings;
  AppModel model(*settings, test::freePorts());
  const auto folder = dir / "empty";
  std::filesystem::create_directories(folder);

  model.openLibrary(folder);

  const LibraryLayout layout(folder);
  // The expected folders come from a layout built on the same path, so a folder added to the
  // layout is checked here too.
  for (const auto& sub : layout.folders()) EXPECT_TRUE(std::filesystem::is_directory(sub)) << sub;
  EXPECT_TRUE(LibraryLayout::isLibrary(folder));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "index" / "library.sqlite"));
  EXPECT_EQ(model.libraryState(), LibraryState::ready());
  EXPECT_EQ(model.layout(), layout);
  EXPECT_TRUE(model.database());
  EXPECT_TRUE(model.books().empty());
  EXPECT_TRUE(model.models().empty());
  EXPECT_TRUE(model.installed().empty());
  EXPECT_EQ(model.libraryGeneration(), 1);
  EXPECT_EQ(settings->libraryPath(), folder.string());
  EXPECT_TRUE(model.chat().store());
  EXPECT_TRUE(model.chat().coordinator());
  EXPECT_FALSE(model.chat().retrieverSummary().empty());
  EXPECT_TRUE(model.banners().empty());
  // Unlike the checks above, this one waits: the storage value may be filled in after openLibrary
  // has returned.
  ASSERT_TRUE(test::waitForEvents([&] { return model.storage().has_value(); }));

  // A reload counts as a new generation even though the library stays the same: 1 after opening, 2
  // now.
  model.reloadLibrary();
  EXPECT_EQ(model.libraryGeneration(), 2);
}

// Two folders with the same kind of name and the same age differ only in where they lie. The one
// in the library's staging folder goes, the one outside the library stays, and the staging folder
// itself survives the clearing.
TEST(AppModelOpening, AnUnpackingKilledInAnEarlierRunLeavesNoFolderBehind) {
  TempDir dir;
  TestSettings settings;
  const auto layout = test::makeLibrary(dir / "library");
  const auto earlier = std::filesystem::file_time_type::clock::now() - std::chrono::hours(3);
  const auto killed = layout.stagingFolder() / ".unpacking-Zx81aQ";
  test::writeFile(killed / "zim" / "fieldguide.zim", "half a book");
  // The time is set after the folder is filled, because creating "zim" inside it renews its
  // modification time and would make it look new again.
  std::filesystem::last_write_time(killed, earlier);
  const auto beside = dir / ".unpacking-Pq2Lm0";  // not in the library: not ours to remove
  std::filesystem::create_directories(beside);
  std::filesystem::last_write_time(beside, earlier);

  AppModel model(*settings, test::freePorts());
  model.openLibrary(layout.root());

  // The removal may still be under way when openLibrary returns, so it is waited for. The folder
  // that must stay is checked afterwards: checked earlier, it would be there simply because the
  // clearing had not run yet.
  EXPECT_TRUE(test::waitForEvents([&] { return !std::filesystem::exists(killed); }));
  EXPECT_TRUE(std::filesystem::exists(beside));
  EXPECT_TRUE(std::filesystem::is_directory(layout.stagingFolder()));
}

// The hidden copy an import killed in an earlier run left goes when the library opens; a copy
// an import of this run is writing, and the user's own hidden files, stay.
TEST(AppModelOpening, ACopyAnImportKilledInAnEarlierRunLeftGoesWhenTheLibraryOpens) {
  TempDir dir;
  TestSettings settings;
  const auto layout = test::makeLibrary(dir / "library");
  const auto earlier = std::filesystem::file_time_type::clock::now() - std::chrono::hours(3);
  const auto killed = layout.documentsFolder() / ".field-manual.pdf.partial-1-7c2e9a41";
  test::writeFile(killed, "%PDF-1.4 the first megabytes of a manual");
  std::filesystem::last_write_time(killed, earlier);
  // Named in the same manner as the killed copy, but its time is not set back, so it counts as
  // written during this run.
  const auto running = layout.documentsFolder() / ".notes.txt.partial-7-3fa9";
  test::writeFile(running, "a copy an import of this run is writing");
  // As old as the killed copy, hidden, and with ".partial-" in its name, but followed by a word
  // instead of a number and a hexadecimal part. Matching on ".partial-" and age alone would delete
  // this file of the user's.
  const auto own = layout.documentsFolder() / ".field-manual.pdf.partial-notes";
  test::writeFile(own, "the user's");
  std::filesystem::last_write_time(own, earlier);

  AppModel model(*settings, test::freePorts());
  model.openLibrary(layout.root());

  EXPECT_TRUE(test::waitForEvents([&] { return !std::filesystem::exists(killed); }));
  EXPECT_TRUE(std::filesystem::exists(running));
  EXPECT_TRUE(std::filesystem::exists(own));
}

// The same broken library is met in two ways: openLibrary throws to its caller, while start() has
// no caller to throw to and reports a banner instead.
TEST(AppModelOpening, AFolderWhoseIndexIsAFileGivesOneBannerAndChangesNothing) {
  TempDir dir;
  TestSettings settings;
  const auto good = test::makeLibrary(dir / "good");
  const auto bad = dir / "bad";
  test::makeLibrary(bad);
  // The index folder gives way to a plain file of the same name, so no database can be created
  // below it.
  std::filesystem::remove_all(bad / "index");
  test::writeFile(bad / "index", "not a folder");
  test::writeFile(bad / "zim" / "book.zim", "x");

  // Opened directly, the error reaches the caller and the open library stays.
  {
    AppModel model(*settings, test::freePorts());
    model.openLibrary(good.root());
    // Kept to compare after the failed attempt: an equal value shows that the good library's
    // database stayed open and was not replaced.
    const auto database = model.database();
    EXPECT_ANY_THROW(model.openLibrary(bad));
    EXPECT_EQ(model.layout(), good);
    EXPECT_EQ(model.database(), database);
    // A failed opening must not count as a generation nor change the stored path, or the next
    // start would try the broken library instead of the good one.
    EXPECT_EQ(model.libraryGeneration(), 1);
    EXPECT_EQ(settings->libraryPath(), good.root().string());
  }

  // At start-up it becomes one banner and nothing is served.
  settings->setLibraryPath(bad.string());
  // With a path stored and the setup marked as completed, start() opens the library by itself;
  // this part never calls openLibrary.
  settings->setSetupCompleted(true);
  AppModel model(*settings, test::freePorts());
  bool started = false;
  model.start([&] { started = true; });
  // The callback has to come even though the library could not be opened; if it came only on
  // success, this wait would run out.
  ASSERT_TRUE(test::waitForEvents([&] { return started; }));
  EXPECT_EQ(model.banners().size(), 1u);
  EXPECT_EQ(model.libraryState(), LibraryState::none());
  EXPECT_FALSE(model.layout());
  EXPECT_EQ(model.kiwixState(), ManagedProcess::State::stopped());
  EXPECT_TRUE(test::runningHelpers().empty());
  EXPECT_TRUE(std::filesystem::is_regular_file(bad / "index"));
}

// Linked "pages" and "staging" folders leave the library usable, with a banner for each, while a
// linked index folder or index file makes opening fail. In each case nothing may be written
// through the link, which the digests of the targets show.
TEST(AppModelOpening, ALibraryFolderThatIsALinkGetsABannerNamingIt) {
  TempDir dir;
  TestSettings settings;
  const auto layout = test::makeLibrary(dir / "library");
  const auto victim = dir / "victim";
  test::writeFile(victim / "keep.txt", "the user's own");
  for (const auto* name : {"pages", "staging"}) {
    std::filesystem::remove_all(layout.root() / name);
    // A relative link is resolved from the folder that holds it, here the library's root, so
    // "../victim" leads to the victim folder beside the library.
    std::filesystem::create_symlink("../victim", layout.root() / name);
  }
  const auto before = test::treeDigest(victim);

  AppModel model(*settings, test::freePorts());
  model.openLibrary(layout.root());
  EXPECT_EQ(model.libraryState(), LibraryState::ready());
  // Only banners with this title are collected, so others would not upset the count. They are
  // sorted because their order is not part of what is tested: "pages" then comes before "staging".
  std::vector<std::string> named;
  for (const auto& banner : model.banners()) {
    if (banner.title() == "A library folder is a link") named.push_back(banner.message());
  }
  ASSERT_EQ(named.size(), 2u);
  std::sort(named.begin(), named.end());
  EXPECT_TRUE(named[0].starts_with("\u201cpages\u201d")) << named[0];
  EXPECT_TRUE(named[1].starts_with("\u201cstaging\u201d")) << named[1];

  // The index is used at every step: a library whose index is a link does not open.
  std::filesystem::rename(layout.indexFolder(), dir / "index-elsewhere");
  // The index was moved, not damaged, so the link still leads to it and the refusal is due to the
  // link, not to a missing index.
  std::filesystem::create_symlink(dir / "index-elsewhere", layout.indexFolder());
  // A fresh model has no library open, so an empty layout after the refusal shows that nothing was
  // left half opened.
  AppModel another(*settings, test::freePorts());
  EXPECT_THROW(another.openLibrary(layout.root()), UserFacingError);
  EXPECT_FALSE(another.layout());
  EXPECT_EQ(test::treeDigest(victim), before);

  // So does one whose index file leads to another database of the user's, which opening would
  // have migrated and written into.
  std::filesystem::remove(layout.indexFolder());
  // Removing the link left its target alone. The index is now a real folder in which only the
  // database file is a link, so a check of the folder alone would let it through.
  std::filesystem::create_directory(layout.indexFolder());
  std::filesystem::create_symlink(dir / "index-elsewhere" / "library.sqlite", layout.databaseURL());
  const auto elsewhere = test::treeDigest(dir / "index-elsewhere");
  // The exception is caught here because its title and message are checked as well. If nothing is
  // thrown, ADD_FAILURE records it; an exception of another type leaves the test body and fails
  // the test.
  try {
    another.openLibrary(layout.root());
    ADD_FAILURE() << "opened through the link";
  } catch (const UserFacingError& refusal) {
    EXPECT_EQ(refusal.title(), "A library file is a link");
    EXPECT_TRUE(refusal.message().starts_with("\u201cindex/library.sqlite\u201d"))
        << refusal.message();
  }
  EXPECT_FALSE(another.layout());
  EXPECT_EQ(test::treeDigest(dir / "index-elsewhere"), elsewhere);
}

// Each test creates its model as a local of the test body, so the model is destroyed before these
// members, and the settings and the folder it was given outlive it.
class AppModelReferenceBooks : public testing::Test {
 protected:
  TempDir dir_;
  TestSettings settings_;
  test::RealHelpers helpers_;
};

// Five files go in: two good books, two damaged ones and an unfinished ".part" download. The good
// ones are served and get rows, the damaged ones are listed with a reason, and the download
// appears in neither list.
TEST_F(AppModelReferenceBooks, ServesTheGoodBooksListsTheDamagedOnesAndWritesTheirRows) {
  const auto layout = test::makeLibrary(
      dir_ / "lib", {{zims::fieldGuide(), "zim/fieldguide.zim"},
                     {zims::encyclopedia(), "zim/Encyclo.ZIM"},
                     {zims::fieldGuide(), "zim/partial.zim.part"},
                     {zims::damaged("truncated.zim"), "zim/truncated.zim"},
                     {zims::damaged("damaged-body.zim"), "zim/damaged-body.zim"}});
  // This row exists before the start, with a title and an artefact id of its own, to show that
  // syncing adds what is missing, such as the article count, without overwriting them. The
  // temporary database object is gone at the end of the statement, before the model opens the same
  // file.
  IndexDatabase(layout.databaseURL())
      .upsertZimBook({.name = "fieldguide",
                      .artefactId = "zim-fieldguide-test",
                      .fileName = "fieldguide.zim",
                      .title = "My Field Guide"});
  settings_->setLibraryPath(layout.root().string());
  settings_->setSetupCompleted(true);

  AppModel model(*settings_, test::freePorts());
  // The states are recorded from the signal, connected before start(), because the final state
  // alone would not show that the server was first reported as starting.
  std::vector<Kind> kiwixStates;
  QObject::connect(&model, &AppModel::kiwixStateChanged,
                   [&] { kiwixStates.push_back(model.kiwixState().kind()); });
  bool started = false;
  model.start([&] { started = true; });
  ASSERT_TRUE(test::waitForEvents([&] { return started; }));

  EXPECT_TRUE(model.banners().empty());
  ASSERT_TRUE(test::waitForEvents([&] { return model.kiwixState().isRunning(); }));
  // Only the first and last states are fixed; further changes between them are allowed.
  ASSERT_GE(kiwixStates.size(), 2u);
  EXPECT_EQ(kiwixStates.front(), Kind::starting);
  EXPECT_EQ(kiwixStates.back(), Kind::running);

  std::vector<std::string> served;
  for (const auto& book : model.referenceBooks()) served.push_back(book.name);
  std::sort(served.begin(), served.end());
  // kiwix-serve names a book after its file, lower-cased.
  EXPECT_EQ(served, (std::vector<std::string>{"encyclo", "fieldguide"}));

  // The order is checked too: "damaged-body.zim" comes first although the library was given
  // "truncated.zim" before it.
  ASSERT_EQ(model.damagedBooks().size(), 2u);
  EXPECT_EQ(model.damagedBooks()[0].file, "damaged-body.zim");
  EXPECT_EQ(model.damagedBooks()[1].file, "truncated.zim");
  for (const auto& damaged : model.damagedBooks()) EXPECT_FALSE(damaged.reason.empty());
  // Being listed as damaged does not by itself prove that a file was withheld from the server, so
  // the served files are checked separately.
  for (const auto& file : model.kiwix().servedFiles()) {
    EXPECT_NE(file.filename(), "truncated.zim");
    EXPECT_NE(file.filename(), "damaged-body.zim");
  }

  ASSERT_EQ(model.books().size(), 2u);
  const auto row = [&](const std::string& name) {
    const auto it = std::find_if(model.books().begin(), model.books().end(),
                                 [&](const ZimBook& book) { return book.name == name; });
    // A missing row is recorded as a failure and an empty book is returned, so the checks below
    // fail in turn instead of dereferencing end().
    EXPECT_NE(it, model.books().end()) << name;
    return it == model.books().end() ? ZimBook{} : *it;
  };
  const auto guide = row("fieldguide");
  EXPECT_EQ(guide.title, "My Field Guide");
  EXPECT_EQ(guide.artefactId, "zim-fieldguide-test");
  EXPECT_TRUE(guide.articleCount.has_value());
  const auto encyclopedia = row("encyclo");
  // The name is lower-cased to match the server's, but the file name keeps the case it has on
  // disk, which matters where file names are case-sensitive.
  EXPECT_EQ(encyclopedia.fileName, "Encyclo.ZIM");
  EXPECT_TRUE(encyclopedia.title.has_value());
  // No row was prepared for this book, so its title comes from the sync, and it has no artefact to
  // be tied to.
  EXPECT_FALSE(encyclopedia.artefactId.has_value());
  // Read through a second database object, which shows that the rows reached the file and are not
  // merely held by the model.
  EXPECT_EQ(IndexDatabase(layout.databaseURL()).zimBooks().size(), 2u);
}

// The automatic update check at start-up begins once the books are served, not before.
TEST_F(AppModelReferenceBooks, TheAutomaticUpdateCheckWaitsForTheServedBooks) {
  const auto layout = test::makeLibrary(dir_ / "lib", {{zims::fieldGuide(), "zim/fieldguide.zim"}});
  settings_->setLibraryPath(layout.root().string());
  settings_->setSetupCompleted(true);
  settings_->setAutoCheckUpdates(true);
  // Nothing answers there: the check fails, silently, as a check by the app itself does.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::unusedPort()) + "/";
  ::setenv("LARKSPURHOLD_UPDATES_URL", nowhere.c_str(), 1);
  AppModel model(*settings_, test::freePorts());
  // Empty means that no check began, false that it began before any book was served. The
  // comparison with true below fails for both.
  std::optional<bool> servedWhenChecking;
  QObject::connect(&model, &AppModel::isCheckingUpdatesChanged, [&](bool checking) {
    // Only the first check counts; a later one must not turn an early start into a pass.
    if (checking && !servedWhenChecking) servedWhenChecking = !model.referenceBooks().empty();
  });
  bool started = false;
  model.start([&] { started = true; });
  ASSERT_TRUE(test::waitForEvents([&] { return started; }));
  ::unsetenv("LARKSPURHOLD_UPDATES_URL");

  EXPECT_EQ(servedWhenChecking, true);
  // The check is already over when start() calls back, so the address set in the environment was
  // needed only until then.
  EXPECT_FALSE(model.isCheckingUpdates());
  EXPECT_TRUE(model.banners().empty());
}

// Served books and rows are kept apart: once the only file is gone, referenceBooks() is empty
// while books() still holds its one row, and an empty folder is no error.
TEST_F(AppModelReferenceBooks, AnEmptyZimFolderStopsTheServerAndKeepsTheRows) {
  const auto layout = test::makeLibrary(dir_ / "lib", {{zims::fieldGuide(), "zim/fieldguide.zim"}});
  AppModel model(*settings_, test::freePorts());
  model.openLibrary(layout.root());
  bool synced = false;
  model.syncReferenceBooks([&] { synced = true; });
  ASSERT_TRUE(test::waitForEvents([&] { return synced; }));
  ASSERT_EQ(model.referenceBooks().size(), 1u);
  ASSERT_EQ(model.books().size(), 1u);

  std::filesystem::remove(layout.zimFolder() / "fieldguide.zim");
  // Reset first: left true by the first sync, it would end the next wait at once, before the
  // second sync had done anything.
  synced = false;
  model.syncReferenceBooks([&] { synced = true; });
  ASSERT_TRUE(test::waitForEvents([&] { return synced; }));
  EXPECT_FALSE(model.kiwix().isRunning());
  EXPECT_TRUE(model.referenceBooks().empty());
  EXPECT_EQ(model.books().size(), 1u);
  EXPECT_TRUE(model.banners().empty());
}

// Being overtaken is not a failure: the restart gives way without a banner, and the server ends up
// running with the books of the last request.
TEST_F(AppModelReferenceBooks, ARestartOvertakenByASyncEndsServingWithoutABanner) {
  const auto layout = test::makeLibrary(
      dir_ / "lib",
      {{zims::fieldGuide(), "zim/fieldguide.zim"}, {zims::encyclopedia(), "zim/encyclopedia.zim"}});
  AppModel model(*settings_, test::freePorts());
  model.openLibrary(layout.root());
  bool first = false;
  model.syncReferenceBooks([&] { first = true; });
  ASSERT_TRUE(test::waitForEvents([&] { return first; }));
  ASSERT_TRUE(model.kiwix().isRunning());

  // Three requests close together: the restart is asked to stop, the first sync never runs,
  // the last one decides.
  int ended = 0;
  model.restartHelper(false, [&] { ++ended; });
  model.syncReferenceBooks([&] { ++ended; });
  // Deleted between the two syncs, so the last request has one book to serve where the restart had
  // two. Finding "fieldguide" alone shows that the last request decided.
  std::filesystem::remove(layout.zimFolder() / "encyclopedia.zim");
  model.syncReferenceBooks([&] { ++ended; });
  // Each of the three requests must call back, including those that were overtaken; otherwise the
  // count never reaches 3 and a caller would wait for ever.
  ASSERT_TRUE(test::waitForEvents([&] { return ended == 3; }));

  EXPECT_TRUE(model.banners().empty());
  EXPECT_TRUE(model.kiwix().isRunning());
  ASSERT_EQ(model.referenceBooks().size(), 1u);
  EXPECT_EQ(model.referenceBooks()[0].name, "fieldguide");
}

// The model is held by a pointer so that it can be destroyed in mid-test and the helpers counted
// afterwards.
TEST_F(AppModelReferenceBooks, DestroyingTheModelLeavesNoHelperRunning) {
  const auto layout = test::makeLibrary(dir_ / "lib", {{zims::fieldGuide(), "zim/fieldguide.zim"}});
  auto model = std::make_unique<AppModel>(*settings_, test::freePorts());
  model->openLibrary(layout.root());
  bool synced = false;
  model->syncReferenceBooks([&] { synced = true; });
  ASSERT_TRUE(test::waitForEvents([&] { return synced; }));
  // The server must be seen running first, or the empty list at the end would prove nothing.
  ASSERT_EQ(test::runningHelpers(), (std::vector<std::string>{"kiwix-serve"}));
  // A sync still under way when the app quits is stopped too.
  model->restartHelper(false);
  model.reset();
  // Checked without waiting: the helper has to be gone by the time the destructor returns.
  EXPECT_TRUE(test::runningHelpers().empty());
}

// kiwix-serve failing on a book in a way that names no file (kiwix_serve_double.py, which the
// real server cannot be made to do on demand), then serving again: after a restart without that
// book, and in another library.
TEST(AppModelHelperFailure, TheBannerGoesOnceTheBooksAreServedAgain) {
  // Each way back to serving starts afresh, with its own folders, settings and model, so no banner
  // carries over from the first pass to the second.
  for (const bool anotherLibrary : {false, true}) {
    SCOPED_TRACE(anotherLibrary ? "another library" : "restart");
    TempDir dir;
    TestSettings settings;
    TempDir doubleDir;
    // Declared before the model, so it is destroyed after it and the double's program stays in
    // place for as long as the model may start it.
    const test::BinFolder bin(test::pythonProgram(doubleDir.path(), "kiwix-serve-double",
                                                  test::fixturesDir() / "kiwix_serve_double.py"));
    // Both files are the same sound book, so neither is set aside as damaged. It is the name
    // "unnamed-failure.zim" that makes the double fail.
    const auto failing =
        test::makeLibrary(dir / "failing", {{zims::fieldGuide(), "zim/fieldguide.zim"},
                                            {zims::fieldGuide(), "zim/unnamed-failure.zim"}});
    AppModel model(*settings, test::freePorts());
    model.openLibrary(failing.root());
    bool synced = false;
    model.syncReferenceBooks([&] { synced = true; });
    ASSERT_TRUE(test::waitForEvents([&] { return synced; }));
    ASSERT_EQ(model.banners().size(), 1u);
    // Copied, because reporting another error below changes the list it was taken from.
    const UserFacingError failure = model.banners().front();
    EXPECT_EQ(failure.title(), "kiwix-serve failed to start");
    const std::string recovery = failure.recovery().value_or("");
    // The first check wants the text absent, the next two want it present: the advice must send
    // the user to the Help menu and to Maintenance, not to Settings.
    EXPECT_EQ(recovery.find("Settings \u203a Diagnostics"), std::string::npos) << recovery;
    EXPECT_NE(recovery.find("Help \u203a Export Diagnostics\u2026"), std::string::npos) << recovery;
    EXPECT_NE(recovery.find("Maintenance"), std::string::npos) << recovery;
    // An unrelated banner, added to show that serving again removes the server's own failure and
    // does not simply clear the list.
    const UserFacingError other("Download failed", "The mirror did not answer.");
    model.report(other);

    bool served = false;
    if (anotherLibrary) {
      const auto good =
          test::makeLibrary(dir / "good", {{zims::fieldGuide(), "zim/fieldguide.zim"}});
      model.openLibrary(good.root());
      model.syncReferenceBooks([&] { served = true; });
    } else {
      std::filesystem::remove(failing.zimFolder() / "unnamed-failure.zim");
      model.restartHelper(false, [&] { served = true; });
    }
    // The callback alone is not enough: the failed sync above called back too, so the server must
    // also be running.
    ASSERT_TRUE(test::waitForEvents([&] { return served && model.kiwixState().isRunning(); }));
    // Comparing the whole list shows three things at once: the failure is gone, the unrelated
    // banner is still there, and nothing new was added.
    EXPECT_EQ(model.banners(), std::vector<UserFacingError>{other});
  }
}

}  // namespace
}  // namespace lh
