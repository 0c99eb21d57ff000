// The app's side of library updates without a display: the update check and hand-off of the
// app model against nginx on loopback, the sheet's selection rules, and the queue's list model.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

#include "app/care/CareScreens.h"
#include "app/shell/AppModel.h"
#include "app/updates/DownloadsModel.h"
#include "app/updates/Updater.h"
#include "app/updates/UpdatesSheetState.h"
#include "core/documents/DocumentService.h"
#include "core/pages/PageService.h"
#include "core/storage/Checksum.h"
#include "core/storage/UserDefaults.h"
#include "core/updates/UpdateService.h"
#include "core/videos/VideoLibraryService.h"
#include "core/videos/VideoSidecar.h"
#include "tests/fixtures/NginxServer.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Ports.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
// The first tests build a sheet state, an updater or a queue model by hand and compare its answers
// and texts. The tests on the AppModelUpdates fixture drive a whole AppModel, which finishes much
// of its work later on the Qt event loop, so they start an action and then pump events through
// waitForEvents() until the result shows. A test that checks the served catalogue sets base before
// it opens a library, since the update service is built from the value base has then. The tests of
// interrupted installs lay out the files and journals of a killed process on disk first and open
// the library after that.
constexpr std::int64_t GiB = std::int64_t{1} << 30;

// Polls instead of blocking, because the work waited for reports back through this thread's event
// loop and would never finish if the thread slept. A condition that already holds returns true
// without handling any event.
bool waitForEvents(const std::function<bool()>& condition,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  // The steady clock keeps the timeout right even if the system time is changed during a run.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // The condition is tested before the deadline in each round, so a result that arrives in the
    // last round still counts. False means timed out, and callers turn it into a test failure.
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The 20 ms cap brings the loop back to the condition and the deadline even while events keep
    // arriving.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Sets no reason, so the change keeps its default one, which reasonText() words as something new.
// The path follows from the id: "a" gives "a.zim". A tier of nullopt stands for a catalogue entry
// that names none.
ManifestDiff::Change change(const std::string& id, std::optional<std::string> tier,
                            std::int64_t size = 100) {
  return {.artefact = Artefact{.id = id,
                               .kind = ArtefactKind::zim,
                               .path = id + ".zim",
                               .sizeBytes = size,
                               .tier = std::move(tier)}};
}

// Fills in the changes and leaves trust and checkedAt at their defaults, so tests about dates or
// signatures build their own UpdateCheck.
UpdateCheck checkOf(std::vector<ManifestDiff::Change> changes) {
  UpdateCheck check;
  check.diff.changes = std::move(changes);
  return check;
}

TEST(UpdatesSheetState, PreselectsFreeAndCoreAndSelectsWholeTiers) {
  UpdatesSheetState state;
  state.preselect();
  // Preselecting before any check has been set must leave an empty selection rather than fail.
  EXPECT_TRUE(state.selectedChanges().empty());
  state.setCheck(
      checkOf({change("a", "full", 10), change("b", "full", 20), change("c", "mystery", 5),
               change("d", std::nullopt, 7), change("e", "free", 1)}));
  state.preselect();
  std::vector<std::string> selected;
  for (const auto& c : state.selectedChanges()) selected.push_back(c.id());
  // "c" has an unknown tier and "d" has none, and both are preselected as core is, while the
  // full-text "a" and "b" are not. The selection comes back in the order of the check, not of the
  // sections, which would put the free "e" first.
  EXPECT_EQ(selected, (std::vector<std::string>{"c", "d", "e"}));
  const auto sections = state.sections();
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].tier, ContentTier::free);
  EXPECT_EQ(sections[1].tier, ContentTier::core);
  EXPECT_EQ(sections[1].changes.size(), 2u);  // an unknown tier counts as core
  // The header adds up its section: "a" with 10 bytes and "b" with 20 make 30.
  EXPECT_EQ(UpdatesSheetState::headerText(sections[2]), "Full text · 30 bytes");

  EXPECT_FALSE(state.allSelected(ContentTier::full));
  state.setSelected("a", true);
  // One of two ticked does not count as the whole tier, so the toggle that follows selects rather
  // than clears.
  EXPECT_FALSE(state.allSelected(ContentTier::full));
  state.toggleAll(ContentTier::full);  // ticks the other, keeps the first
  EXPECT_TRUE(state.isSelected("a") && state.isSelected("b"));
  // With both ticked, the same call now clears the tier.
  state.toggleAll(ContentTier::full);
  EXPECT_FALSE(state.isSelected("a") || state.isSelected("b"));
  // What remains is the preselection: 5 + 7 + 1 = 13 bytes, out of 10 + 20 + 5 + 7 + 1 = 43 on
  // offer. Toggling the full tier has not touched the other tiers.
  EXPECT_EQ(state.selectionText(), "Selected: 13 bytes of 43 bytes");
}

TEST(UpdatesSheetState, WarnsWhenTheSelectionLeavesTwoGigabytesOrLess) {
  UpdatesSheetState state;
  // GiB is a 64-bit value, so 3 * GiB does not overflow, and the halves come out exact: 1.5 GiB
  // for "big" and 0.5 GiB for "small".
  state.setCheck(checkOf({change("big", "core", 3 * GiB / 2), change("small", "full", GiB / 2)}));
  // Takes "big", which is core, and leaves out "small", which is full text.
  state.preselect();
  // 3 GiB free less 1.5 GiB selected leaves 1.5 GiB, which is under the limit of two.
  EXPECT_TRUE(state.freeSpaceIsShort(true, 3 * GiB));  // 1.5 GiB selected
  state.setSelected("big", false);
  state.setSelected("small", true);
  // 3 GiB less 0.5 GiB leaves 2.5 GiB, above the limit. The first argument says whether a library
  // is open; without one the answer is true however much space there is.
  EXPECT_FALSE(state.freeSpaceIsShort(true, 3 * GiB));    // 0.5 GiB selected
  EXPECT_TRUE(state.freeSpaceIsShort(false, 100 * GiB));  // no library open
}

TEST(UpdatesSheetState, WarnsOfASignedCatalogueDatedMoreThanADayAhead) {
  UpdateCheck check;
  // The warning measures from this moment and not from the real clock, which keeps the cases below
  // valid on whatever day the test runs.
  check.checkedAt = *parseISO8601("2026-12-17T12:00:00Z");
  // Dereferences the parse result unchecked, so the texts passed in must be valid timestamps.
  const auto at = [](const char* text) { return *parseISO8601(text); };
  const struct {
    CatalogueTrust trust;
    bool warns;
  } cases[] = {
      {CatalogueTrust::verified("k", at("2099-01-01T12:00:00Z")), true},
      {CatalogueTrust::verified("k", at("2026-12-18T12:00:01Z")), true},
      {CatalogueTrust::verified("k", at("2026-12-18T12:00:00Z")), false},  // a day ahead
      {CatalogueTrust::verified("k", at("2026-10-01T12:00:00Z")), false},
      {CatalogueTrust::unverified("mirror.lan"), false},  // no date of its own
  };
  UpdatesSheetState state;
  // Without a check there is no date to judge, so there is no warning.
  EXPECT_FALSE(state.futureDateWarning());
  for (const auto& c : cases) {
    check.trust = c.trust;
    state.setCheck(check);
    // The trust's own description is printed on failure, to show which row of the table went
    // wrong.
    EXPECT_EQ(state.futureDateWarning().has_value(), c.warns) << c.trust.detail("v");
  }
  // The loop ended on the unverified row, which gives no warning, so the 2099 row is put back
  // before the full text is compared. Both dates in the text come from the test: the catalogue's
  // from the trust, the computer's from checkedAt.
  check.trust = cases[0].trust;
  state.setCheck(check);
  EXPECT_EQ(state.futureDateWarning(),
            "This catalogue is dated 1 Jan 2099, more than a day ahead of this computer's clock "
            "(17 Dec 2026). Check the date and time of this computer. Catalogues published later "
            "are still accepted.");
}

TEST(UpdatesSheetState, ReasonLines) {
  auto model = change("m", "core");
  const std::pair<ArtefactKind, std::string> kinds[] = {
      {ArtefactKind::model, "New AI model"},
      {ArtefactKind::zim, "New reference library"},
      {ArtefactKind::videoPack, "New video pack"},
      {ArtefactKind::pagePack, "New page pack"},
      {ArtefactKind::documentPack, "New document pack"},
      {ArtefactKind::map, "New offline map"},
  };
  // The reason is still the default here, and for that one the line depends on the kind of
  // artefact.
  for (const auto& [kind, text] : kinds) {
    model.artefact.kind = kind;
    EXPECT_EQ(UpdatesSheetState::reasonText(model), text);
  }
  model.artefact.kind = ArtefactKind::model;
  // For a changed or replacing artefact the line tells what happens to the installed copy and does
  // not name the kind, so one kind is enough to test it.
  model.reason = ManifestDiff::Change::Reason::changed;
  EXPECT_EQ(UpdatesSheetState::reasonText(model), "Updated");
  model.reason = ManifestDiff::Change::Reason::replaces;
  EXPECT_EQ(UpdatesSheetState::reasonText(model),
            "Newer edition — the old one is removed after it installs");
}

TEST(Updater, ChecksOnlyWithBothARepositoryAndAKey) {
  EXPECT_FALSE(Updater().canCheck());  // no distribution build sets them
  // An empty string counts as not set, so either setting alone leaves checking off.
  EXPECT_FALSE(Updater("https://example.org/apt", "").canCheck());
  EXPECT_FALSE(Updater("", "key").canCheck());
  EXPECT_TRUE(
      Updater("https://example.org/apt", "/usr/share/keyrings/larkspurhold-archive-keyring.gpg")
          .canCheck());
}

TEST(Updater, ReadsTheInstalledSettingsFileAndIsOffWhenItIsMissingOrMalformed) {
  // The file an app package made with both settings carries (packaging/app-updates.cmake).
  const std::string written =
      "# Larkspurhold's own updates come through the system's package manager from here.\n"
      "repository=http://127.0.0.1:8790/larkspurhold\n"
      "keyring=/usr/share/keyrings/larkspurhold-archive-keyring.gpg\n";
  // The last two rows hold both settings in full and are still refused: one unknown line or a
  // repeated key turns the whole file down, instead of being skipped or letting the last value
  // win. The first row shows that a comment line is accepted.
  const struct {
    const char* name;
    std::optional<std::string> text;  // nothing: no file
    bool canCheck;
  } cases[] = {
      {"written by the package build", written, true},
      {"absent", std::nullopt, false},
      {"empty", "", false},
      {"only the repository", "repository=http://127.0.0.1:8790/larkspurhold\n", false},
      {"an empty keyring", "repository=http://127.0.0.1:8790/larkspurhold\nkeyring=\n", false},
      {"a line of something else", written + "deb http://example.org/apt stable main\n", false},
      {"the repository twice", written + "repository=http://example.org/apt\n", false},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that the "absent" row does not find the file written by the
    // row before it.
    test::TempDir dir;
    const fs::path file = dir / std::string(Updater::settingsFileName);
    if (c.text) test::writeFile(file, *c.text);
    EXPECT_EQ(Updater(file).canCheck(), c.canCheck) << c.name;
  }
  // A folder where the file should be cannot be read as one.
  test::TempDir dir;
  // The path exists but is a directory, so a mere test for existence would not be enough to turn
  // checking on.
  fs::create_directories(dir / std::string(Updater::settingsFileName));
  EXPECT_FALSE(Updater(dir / std::string(Updater::settingsFileName)).canCheck());
}

TEST(DownloadsModel, ListsItemsWithTheirTextsAndSubtitle) {
  DownloadsModel model;
  EXPECT_EQ(model.subtitle(), "");
  // With an empty queue none of the three actions is on offer.
  EXPECT_FALSE(model.canPauseAll() || model.canResumeAll() || model.canClearFinished());
  // With no artefact allowed to run, the items stay queued and nothing is fetched, which keeps the
  // texts below stable.
  model.manager().maxConcurrentArtefacts = 0;
  model.enqueue({change("a", "core", 0), change("b", "core", 2'000'000)}, "v1");
  ASSERT_EQ(model.rowCount(), 2);
  // "a" was given a size of 0, which is shown as an unknown total, "?", and not as "0 KB of 0 KB".
  EXPECT_EQ(model.data(model.index(0), DownloadsModel::AmountRole).toString(), "0 KB of ?");
  EXPECT_EQ(model.data(model.index(0), DownloadsModel::StateLabelRole).toString(), "Queued");
  // Both queued items count as active, and the amount is the sum of what is left: 0 + 2,000,000
  // bytes, shown as 2 MB in decimal units.
  EXPECT_EQ(model.subtitle(), "2 active · 2 MB queued");
  // The manager knows an artefact's item by its id with "artefact:" in front.
  model.manager().pause("artefact:a");
  model.manager().pause("artefact:b");
  // Paused items no longer count as active, but their bytes still count as queued.
  EXPECT_EQ(model.subtitle(), "0 active · 2 MB queued");
  // Pausing all needs an item that is not yet paused, and resuming all needs a paused one, so with
  // both paused only the second is offered.
  EXPECT_FALSE(model.canPauseAll());
  EXPECT_TRUE(model.canResumeAll());
}

// Gives each test a temporary folder, an nginx server and an AppModel with no library open. The
// model gets its update service from a factory set here, which points it at the address in base; a
// test that leaves base empty does not use the catalogue.
class AppModelUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp leaves out the test body, but TearDown still runs, with model still null.
    if (!test::NginxServer::isInstalled()) GTEST_SKIP() << "nginx is not installed";
    // The server sits in an optional so that it is not constructed before nginx is known to be
    // installed.
    server.emplace(dir / "nginx");
    model = std::make_unique<AppModel>(
        settings, AppModel::Ports{test::unusedPort(), static_cast<int>(test::unusedPort())},
        AppServices{.makeUpdateService = [this](const LibraryLayout& layout,
                                                std::shared_ptr<IndexDatabase> database) {
          // The lambda captures this, so base and settings are read when the model asks for a
          // service and not in SetUp. Changing base later does not reach a service already made.
          // The keyring is empty, so no catalogue signature can be verified, and "1.0.0" meets the
          // minAppVersion that the tests publish.
          return std::make_shared<UpdateService>(layout, database, base, "1.0.0", nullptr,
                                                 Keyring(), settings);
        }});
  }
  void TearDown() override {
    // The pointer is null after a skipped SetUp, and also after a test that has reset the model
    // itself.
    if (model) model->shutdown();
  }

  // Publishes one map artefact in an unsigned catalogue (this address is self-hosted).
  Artefact publishMap() {
    // The size and the checksum below are both taken from this string, so the catalogue entry
    // matches the bytes the server hands out.
    const std::string tiles = "tiles of the world";
    // The server offers its root folder under "files/", so this file is fetched as
    // "files/world.pmtiles", which is base with the artefact's path added.
    test::writeFile(server->root() / "world.pmtiles", tiles);
    const Artefact map{.id = "map-world",
                       .kind = ArtefactKind::map,
                       .path = "world.pmtiles",
                       .sizeBytes = static_cast<std::int64_t>(tiles.size()),
                       .sha256 = Checksum::sha256(tiles),
                       .minAppVersion = "1.0.0",
                       .title = "World map",
                       .tier = "free"};
    // nlohmann::json turns a list of pairs that begin with a string into an object. The inner
    // braces around toJSON(map) make an array of one element, as "artefacts" must be a list.
    test::writeFile(server->root() / "manifest.json",
                    nlohmann::json{{"version", "2026.10"},
                                   {"publishedAt", "2026-10-01T00:00:00Z"},
                                   {"catalogueVersion", "c-1"},
                                   {"artefacts", {toJSON(map)}}}
                        .dump());
    return map;
  }

  // Returns whether the check came to an end in time, not whether it succeeded. A failed check
  // also calls back, so tests look at the banners and at updateCheck() for the outcome.
  bool check(bool userInitiated) {
    bool finished = false;
    model->checkForLibraryUpdates(userInitiated, [&] { finished = true; });
    return waitForEvents([&] { return finished; });
  }

  // The order of these members matters. Each is built after the ones it uses: defaults needs dir,
  // and settings needs defaults. They are destroyed in reverse, so the model goes first, while the
  // settings and the server it refers to still exist.
  test::TempDir dir;
  std::optional<test::NginxServer> server;
  UserDefaults defaults{dir / "settings.json"};
  AppSettings settings{defaults, 64ULL << 30};
  std::string base;
  std::unique_ptr<AppModel> model;
};

TEST_F(AppModelUpdates, WithoutALibraryOnlyTheUserIsToldToChooseOne) {
  // A background check without a library ends quietly, yet still calls back, or this wait would
  // run into its timeout.
  ASSERT_TRUE(check(false));
  EXPECT_TRUE(model->banners().empty());
  ASSERT_TRUE(check(true));
  ASSERT_EQ(model->banners().size(), 1u);
  EXPECT_EQ(model->banners()[0].title(), "No library");
  EXPECT_EQ(model->banners()[0].message(), "Choose a library folder first.");
}

TEST_F(AppModelUpdates, ACheckShowsTheSheetAndTheChosenChangeIsDownloadedAndTakenIntoUse) {
  // Must come before openLibrary(), where the update service gets its address.
  base = server->url("files/");
  const auto map = publishMap();
  // A partial of an earlier check's artefact that nothing wants any more goes; the world map's
  // own partial would stay.
  model->openLibrary(dir / "library");
  settings.setSetupCompleted(true);  // past the first-run wizard, which shows its own rows
  // The published catalogue has no such artefact, so the check should sweep this partial away.
  test::writeFile(model->layout()->stagingFolder() / "zim-old-old.zim.part", "x");
  ASSERT_TRUE(check(false));
  EXPECT_FALSE(fs::exists(model->layout()->stagingFolder() / "zim-old-old.zim.part"));
  ASSERT_TRUE(model->updateCheck());
  // The fixture's keyring is empty and the catalogue unsigned: the check goes through, but is
  // marked as unverified.
  EXPECT_FALSE(model->updateCheck()->trust.isVerified());
  // The sheet opens even though the user did not ask for this check, because it found something to
  // offer.
  EXPECT_TRUE(model->showUpdateSheet());
  EXPECT_FALSE(model->isCheckingUpdates());

  // An empty choice is ignored and does not send the user to an empty downloads screen.
  model->downloadUpdates({});
  EXPECT_NE(model->section(), Section::downloads);
  // Taken before the download starts, since the wait further down counts generations from here.
  const auto generation = model->libraryGeneration();
  model->downloadUpdates(model->updateCheck()->diff.changes);
  EXPECT_EQ(model->section(), Section::downloads);
  auto* downloads = model->downloadsModel();
  ASSERT_TRUE(downloads);
  // The list is tested for emptiness before its first item is read, as the item may not be there
  // on the first rounds.
  ASSERT_TRUE(waitForEvents([&] {
    return !downloads->manager().items().empty() &&
           downloads->manager().items()[0].state.kind == DownloadItem::State::Case::completed;
  }));
  EXPECT_EQ(test::readFile(model->layout()->mapsFolder() / "world.pmtiles"), "tiles of the world");
  // A map is taken into use by a reload and one more generation for the map screen.
  ASSERT_TRUE(waitForEvents([&] { return model->libraryGeneration() >= generation + 2; }));
  ASSERT_EQ(model->installed().size(), 1u);
  EXPECT_EQ(model->installed()[0].id, map.id);

  // Checked again while the server is gone: only a banner, and the last check stays.
  server->stop();
  // Closed by hand, so that the last line of the test can show that a failed check does not open
  // it again.
  model->setShowUpdateSheet(false);
  // The same failure is silent for a background check and gives a banner when the user asked.
  ASSERT_TRUE(check(false));
  EXPECT_TRUE(model->banners().empty());
  ASSERT_TRUE(check(true));
  EXPECT_EQ(model->banners().size(), 1u);
  EXPECT_TRUE(model->updateCheck());
  EXPECT_FALSE(model->isCheckingUpdates());
  EXPECT_FALSE(model->showUpdateSheet());
}

// A pack update that a killed process left half done is undone when the library opens.
TEST_F(AppModelUpdates, OpeningALibraryRollsBackAnInterruptedPackUpdate) {
  base = server->url("files/");
  // A second layout object for the folder the model opens below, so the test can prepare the
  // library before the model sees it.
  const LibraryLayout layout(dir / "library");
  layout.createIfNeeded();
  const auto pages = layout.folder(ArtefactKind::pagePack);
  // Not a page: the saved pages' own pass at opening indexes (and renames) loose ".html" files.
  test::writeFile(pages / "style.css", "old style");
  {
    // The inner scope closes this connection before the model opens the same database. The record
    // makes style.css the property of pages-a, the pack that the interrupted install of pages-b
    // was replacing.
    IndexDatabase database(layout.databaseURL());
    database.upsertArtefact(InstalledArtefact{.id = "pages-a",
                                              .kind = ArtefactKind::pagePack,
                                              .path = "a.tar.gz",
                                              .fileName = "style.css"});
  }
  // Killed after the old page went aside and a new entry came in.
  fs::create_directories(layout.stagingFolder());
  // Moving a file aside means putting it in staging under its name with ".previous-" in front; the
  // rollback has to find it there.
  fs::rename(pages / "style.css", layout.stagingFolder() / ".previous-style.css");
  test::writeFile(pages / "new-only" / "y.html", "new y");
  // The journal lists the entries of the new pack first, then details on lines that start with a
  // slash, and closes with "/end". Here style.css is also named as put aside, so the rollback
  // restores it, while new-only has no earlier version and is simply removed.
  test::writeFile(layout.stagingFolder() / ".installing-pages-b",
                  "style.css\nnew-only\n/artefact pages-b\n/kind page-pack\n"
                  "/installed-at 1797500000.5\n/aside style.css\n/replaced-kind page-pack\n/end\n");

  model->openLibrary(layout.root());
  // The journal's disappearance is the sign that the rollback is done, so the files are compared
  // only after it.
  EXPECT_TRUE(
      waitForEvents([&] { return !fs::exists(layout.stagingFolder() / ".installing-pages-b"); }));
  EXPECT_EQ(test::readFile(pages / "style.css"), "old style");
  EXPECT_FALSE(fs::exists(pages / "new-only"));
  EXPECT_FALSE(fs::exists(layout.stagingFolder() / ".previous-style.css"));
}

// A pack whose install a kill cut short: its artefact and the files it holds.
struct Pack {
  // The size is left unset here; stagePack() fills it in once the archive exists.
  Artefact artefact;
  // Pairs of file name and content. The names have no folder part, so after an install each is
  // found directly in the folder of the pack's kind.
  std::vector<std::pair<std::string, std::string>> files;
};

// Packs of documents, saved pages and videos, one each.
std::vector<Pack> packsOfEveryKind() {
  return {
      {{.id = "docs-water", .kind = ArtefactKind::documentPack, .path = "water.tar"},
       {{"water-storage.txt", "Store four litres of water per person per day.\n"}}},
      {{.id = "pages-fire", .kind = ArtefactKind::pagePack, .path = "fire.tar"},
       {{"fire.html",
         "<html><head><title>Banking a fire</title></head><body>Cover the embers.</body></html>"}}},
      {{.id = "videos-knots", .kind = ArtefactKind::videoPack, .path = "knots.tar"},
       {{"knots.mp4", "not really a video"},
        {"knots.json",
         VideoSidecar{.id = "knots", .title = "Tying knots", .fileName = "knots.mp4"}.encode()}}},
  };
}

// The pack's archive in staging, as a download leaves it, and its artefact with that size.
std::pair<fs::path, Artefact> stagePack(const LibraryLayout& layout, const Pack& pack) {
  // Holds the loose files while tar reads them and is deleted on return; the archive itself lies
  // in the library's staging folder and stays.
  test::TempDir content;
  std::string names;
  for (const auto& [name, text] : pack.files) {
    test::writeFile(content / name, text);
    // Each name is quoted for the shell and brings its own leading space, so the list can be added
    // straight after the -C folder.
    names += " '" + name + "'";
  }
  auto artefact = pack.artefact;
  const auto staged = layout.stagingFolder() / (artefact.id + ".part");
  // With -C the archive stores bare names such as "fire.html" and not the path of the temporary
  // folder.
  const std::string command =
      "tar -cf '" + staged.string() + "' -C '" + content.path().string() + "'" + names;
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and this function has
  // to return one.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  // The size is known only now, as tar adds headers and padding to the contents.
  artefact.sizeBytes = static_cast<std::int64_t>(fs::file_size(staged));
  return std::pair(staged, artefact);
}

// Installs each pack in a child process that is killed once the journal is written and every
// entry has moved in, before the record: the entries and the journal stay in the library.
void killInstallsMidway(const LibraryLayout& layout, AppSettings& settings,
                        const std::vector<Pack>& packs) {
  for (const auto& pack : packs) {
    // The archive is made before the fork, so the child has nothing to do but install it.
    const auto [staged, artefact] = stagePack(layout, pack);
    const pid_t child = ::fork();
    if (child == 0) {
      // The child opens its own database after the fork, because an SQLite connection must not be
      // carried across one.
      UpdateService doomed(layout, std::make_shared<IndexDatabase>(layout.databaseURL()), "",
                           "1.0.0", nullptr, Keyring(), settings);
      int steps = 0;
      // One step for the journal and one for each file: a pack with one file is killed at step 2,
      // the video pack with its two files at step 3.
      const auto last = static_cast<int>(pack.files.size()) + 1;
      doomed.afterInstallStepForTests = [&steps, last] {
        // SIGKILL cannot be caught, so no destructor or handler gets to tidy up, just as in a real
        // kill.
        if (++steps == last) ::raise(SIGKILL);
      };
      // No exception may leave the child, or it would go on running the test program as a second
      // copy. An install that throws or runs to its end reaches _exit(1) instead, which the parent
      // notices as an exit without a signal.
      try {
        doomed.install(staged, artefact, std::nullopt, "v");
      } catch (...) {
      }
      ::_exit(1);
    }
    int status = 0;
    // Waits for this very child, so its writes are over before the files are looked at and the
    // next pack begins.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << pack.artefact.id;
    for (const auto& [name, text] : pack.files) {
      // Confirms that the entries really are in the library; otherwise their absence later on
      // would prove nothing about the rollback.
      ASSERT_TRUE(fs::exists(layout.folder(pack.artefact.kind) / name)) << name;
    }
  }
}

// The user's own loose files beside the packs', one in each of their folders, which the
// library's passes do take in.
void putOwnLooseFiles(const LibraryLayout& layout) {
  // Documents are compared by file name in the tests, pages and videos by title, so those two
  // carry a title of their own.
  test::writeFile(layout.documentsFolder() / "own-notes.txt", "Check the well every spring.\n");
  test::writeFile(layout.pagesFolder() / "own.html",
                  "<html><head><title>Own page</title></head><body>Mine.</body></html>");
  test::writeFile(layout.videosFolder() / "own.mp4", "not really a video either");
  // The sidecar names its video file in fileName and supplies the title that the tests look for.
  test::writeFile(layout.videosFolder() / "own.json",
                  VideoSidecar{.id = "own", .title = "Own video", .fileName = "own.mp4"}.encode());
}

// Leftovers from elsewhere in staging, so that recovery takes a moment to list it.
void crowdStaging(const LibraryLayout& layout) {
  for (int number = 0; number < 10'000; ++number) {
    // The temporary stream creates an empty file and closes it again within the statement.
    std::ofstream(layout.stagingFolder() / ("leftover-" + std::to_string(number)));
  }
}

// A pack install killed after its entries came in and before its record leaves them with its
// journal. The library's opening passes take loose files of the documents, saved pages and
// videos folders into the index; they wait for recovery, so those entries are rolled back and
// never indexed, the user's own loose files are, and the next install of each pack goes ahead.
TEST_F(AppModelUpdates, OpeningRollsBackKilledPackInstallsBeforeItIndexesLooseFiles) {
  const auto packs = packsOfEveryKind();
  // This and the two lambdas below ask the model afresh on each call, so they can be polled while
  // the index fills. Sets are used because the order of the entries does not matter here.
  const auto documents = [&] {
    std::set<std::string> names;
    for (const auto& d : model->documentService()->allDocuments()) names.insert(d.fileName);
    return names;
  };
  const auto pages = [&] {
    std::set<std::string> titles;
    for (const auto& p : model->pageService()->allPages()) titles.insert(p.title);
    return titles;
  };
  const auto videos = [&] {
    std::set<std::string> titles;
    for (const auto& v : model->videoLibrary()->videos()) titles.insert(v.title);
    return titles;
  };
  const LibraryLayout layout(dir / "library");
  layout.createIfNeeded();
  // A temporary: the database is opened and closed again on this line, before the first child is
  // forked.
  IndexDatabase(layout.databaseURL());
  killInstallsMidway(layout, settings, packs);
  putOwnLooseFiles(layout);
  crowdStaging(layout);

  model->openLibrary(layout.root());
  // Each kind must have at least one entry before the comparison. This alone would also be met by
  // a wrongly indexed pack file, hence the exact sets below.
  ASSERT_TRUE(
      waitForEvents([&] { return !documents().empty() && !pages().empty() && !videos().empty(); }));
  // The wait above ends with the first entry of each kind, so remaining work gets time to finish
  // before the sets are compared; a pack file indexed late would then show up.
  ASSERT_TRUE(test::settle());
  using Names = std::set<std::string>;
  EXPECT_EQ(documents(), Names{"own-notes.txt"});
  EXPECT_EQ(pages(), Names{"Own page"});
  EXPECT_EQ(videos(), Names{"Own video"});
  for (const auto& pack : packs) {
    SCOPED_TRACE(pack.artefact.id);
    EXPECT_FALSE(fs::exists(layout.stagingFolder() / InstallJournal::fileName(pack.artefact.id)));
    for (const auto& [name, text] : pack.files) {
      EXPECT_FALSE(fs::exists(layout.folder(pack.artefact.kind) / name)) << name;
    }
    // The pack is staged anew and installed for real, to show that nothing left by the killed
    // attempt stands in its way.
    const auto [staged, artefact] = stagePack(layout, pack);
    try {
      model->updateService()->install(staged, artefact, std::nullopt, "v");
    } catch (const UserFacingError& error) {
      // Reports the message the user would see and carries on, so one refused pack does not hide
      // the result of the others.
      ADD_FAILURE() << error.title() << ": " << error.message();
    }
  }
}

// Rebuild Index pressed as soon as the library opens, while the installs a kill cut short are
// still being resolved: the rebuild waits for them as the opening passes do, so the packs'
// entries are rolled back and only the user's own files are indexed.
TEST_F(AppModelUpdates, ARebuildStartedAtOnceWaitsForKilledPackInstallsToBeResolved) {
  const auto packs = packsOfEveryKind();
  const LibraryLayout layout(dir / "library");
  layout.createIfNeeded();
  IndexDatabase(layout.databaseURL());
  killInstallsMidway(layout, settings, packs);
  putOwnLooseFiles(layout);
  crowdStaging(layout);

  model->openLibrary(layout.root());
  MaintenanceScreen screen(*model);
  // No events are handled between opening the library and this call, so the rebuild is asked for
  // while the opening work is still under way.
  screen.rebuildIndex();
  // The status is set at once, before the rebuild has done anything.
  EXPECT_EQ(screen.rebuildStatus(), "Starting…");
  ASSERT_TRUE(waitForEvents([&] { return !screen.rebuilding(); }));
  ASSERT_TRUE(test::settle());
  // The opening passes, which start with it, may take the user's files in first: the counts
  // are theirs to share, so only the outcome is checked here.
  ASSERT_TRUE(screen.rebuildStatus());
  // Only the beginning is compared, since the counts after it can differ from run to run.
  EXPECT_TRUE(screen.rebuildStatus()->starts_with("Rebuilt: ")) << *screen.rebuildStatus();
  EXPECT_TRUE(screen.rebuildProblemLines().empty());
  for (const auto& pack : packs) {
    SCOPED_TRACE(pack.artefact.id);
    EXPECT_FALSE(fs::exists(layout.stagingFolder() / InstallJournal::fileName(pack.artefact.id)));
    for (const auto& [name, text] : pack.files) {
      EXPECT_FALSE(fs::exists(layout.folder(pack.artefact.kind) / name)) << name;
    }
  }
  // The index must hold the user's files and nothing from the packs, just as after a plain
  // opening.
  std::set<std::string> documents;
  for (const auto& d : model->documentService()->allDocuments()) documents.insert(d.fileName);
  EXPECT_EQ(documents, std::set<std::string>{"own-notes.txt"});
  std::set<std::string> pages;
  for (const auto& p : model->pageService()->allPages()) pages.insert(p.title);
  EXPECT_EQ(pages, std::set<std::string>{"Own page"});
  std::set<std::string> videos;
  for (const auto& v : model->videoLibrary()->videos()) videos.insert(v.title);
  EXPECT_EQ(videos, std::set<std::string>{"Own video"});
}

// A pack's files are listed and searched as soon as it is installed, not only after the library
// is next opened: the documents, the saved pages and the videos each take theirs in.
// At launch the stored library is checked only when the user left the switch on and has been
// through the first-run wizard.
TEST_F(AppModelUpdates, ALaunchChecksOnlyWhenTheSwitchIsOnAndSetupIsDone) {
  base = server->url("files/");
  publishMap();
  // Opening the library stores it in settings, which the models launched below share. That is how
  // they find it without being told.
  model->openLibrary(dir / "library");
  model->shutdown();
  // The first model is gone before another opens the same library; TearDown then finds a null
  // pointer and does nothing.
  model.reset();
  struct Case {
    bool autoCheck, setupCompleted, checks;
  };
  // Both conditions are needed: each of the last two rows fails exactly one of them and must not
  // check.
  for (const auto& c :
       {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
    SCOPED_TRACE(testing::Message()
                 << "switch " << c.autoCheck << ", setup done " << c.setupCompleted);
    settings.setAutoCheckUpdates(c.autoCheck);
    settings.setSetupCompleted(c.setupCompleted);
    AppModel launched(
        settings, AppModel::Ports{test::unusedPort(), static_cast<int>(test::unusedPort())},
        AppServices{.makeUpdateService = [this](const LibraryLayout& layout,
                                                std::shared_ptr<IndexDatabase> database) {
          return std::make_shared<UpdateService>(layout, database, base, "1.0.0", nullptr,
                                                 Keyring(), settings);
        }});
    bool started = false;
    // The library is open as soon as start() returns, which the next line relies on; the callback
    // comes later.
    launched.start([&] { started = true; });
    ASSERT_TRUE(launched.layout());
    // The check waits for the library's helpers, and has run when the start is done.
    ASSERT_TRUE(waitForEvents([&] { return started; }));
    EXPECT_EQ(launched.updateCheck().has_value(), c.checks);
    EXPECT_FALSE(launched.isCheckingUpdates());
    // TearDown looks after the fixture's model alone, so this one is shut down here, before it is
    // destroyed and the next case opens the library.
    launched.shutdown();
  }
}

// Another library gets its own check and its own care services: nothing of the last one is
// offered or worked on.
TEST_F(AppModelUpdates, ANewLibraryForgetsTheLastCheckAndTheClosedLibrarysServices) {
  base = server->url("files/");
  publishMap();
  model->openLibrary(dir / "library");
  ASSERT_TRUE(check(false));
  ASSERT_TRUE(model->updateCheck());
  ASSERT_TRUE(model->backupService());
  ASSERT_TRUE(model->maintenance());
  // Leaves the model without a library, so the services of the closed one must be gone and not
  // merely idle.
  model->startNewLibrary();
  EXPECT_FALSE(model->updateCheck());
  EXPECT_FALSE(model->backupService());
  EXPECT_FALSE(model->maintenance());

  // The check is run again so that there is one to forget; this time the other library is opened
  // directly, without startNewLibrary() in between.
  model->openLibrary(dir / "library");
  ASSERT_TRUE(check(false));
  model->openLibrary(dir / "other");
  EXPECT_FALSE(model->updateCheck());
}

TEST_F(AppModelUpdates, InstalledPacksJoinTheIndexAtOnce) {
  base = server->url("files/");
  // Hides the Pack of the outer scope within this test. It holds just an id and a kind, as the
  // artefact is described later from the finished archive.
  struct Pack {
    std::string id;
    ArtefactKind kind;
    std::vector<std::pair<std::string, std::string>> files;
  };
  const std::vector<Pack> packs = {
      {"docs-water",
       ArtefactKind::documentPack,
       {{"water-storage.txt", "Store four litres of water per person per day.\n"}}},
      {"pages-fire",
       ArtefactKind::pagePack,
       {{"fire.html",
         "<html><head><title>Banking a fire</title></head><body>Cover the embers "
         "with ash.</body></html>"}}},
      {"videos-knots",
       ArtefactKind::videoPack,
       {{"knots.mp4", "not really a video"},
        {"knots.json",
         VideoSidecar{.id = "knots", .title = "Tying knots", .fileName = "knots.mp4"}.encode()}}},
  };
  nlohmann::json artefacts = nlohmann::json::array();
  for (const auto& pack : packs) {
    test::TempDir content;
    std::string names;
    for (const auto& [name, text] : pack.files) {
      test::writeFile(content / name, text);
      names += " '" + name + "'";
    }
    // Goes into the server's root and not into staging as in stagePack(), so these packs pass
    // through the check, the download and the install.
    const auto archive = server->root() / (pack.id + ".tar");
    const std::string command =
        "tar -cf '" + archive.string() + "' -C '" + content.path().string() + "'" + names;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The archive is read back because the catalogue must state the size and checksum of the tar
    // file, not of the files in it.
    const std::string bytes = test::readFile(archive);
    artefacts.push_back(toJSON(Artefact{.id = pack.id,
                                        .kind = pack.kind,
                                        .path = pack.id + ".tar",
                                        .sizeBytes = static_cast<std::int64_t>(bytes.size()),
                                        .sha256 = Checksum::sha256(bytes),
                                        .minAppVersion = "1.0.0",
                                        .title = pack.id,
                                        .tier = "free"}));
  }
  test::writeFile(server->root() / "manifest.json",
                  nlohmann::json{{"version", "2026.10"},
                                 {"publishedAt", "2026-10-01T00:00:00Z"},
                                 {"catalogueVersion", "c-1"},
                                 {"artefacts", artefacts}}
                      .dump());
  model->openLibrary(dir / "library");
  ASSERT_TRUE(check(false));
  model->downloadUpdates(model->updateCheck()->diff.changes);
  // All the packs must be recorded as installed before the lists are looked at.
  ASSERT_TRUE(waitForEvents([&] { return model->installed().size() == packs.size(); }));

  // These return vectors and not sets, so that a file indexed twice would make the comparison
  // fail.
  const auto documents = [&] {
    std::vector<std::string> titles;
    for (const auto& d : model->documentService()->allDocuments()) titles.push_back(d.fileName);
    return titles;
  };
  const auto pages = [&] {
    std::vector<std::string> titles;
    for (const auto& p : model->pageService()->allPages()) titles.push_back(p.title);
    return titles;
  };
  const auto videos = [&] {
    std::vector<std::string> titles;
    for (const auto& v : model->videoLibrary()->videos()) titles.push_back(v.title);
    return titles;
  };
  using Titles = std::vector<std::string>;
  // Waits for equality, since the index may take a file in a little after its pack counts as
  // installed. The library is not opened again in between. On a timeout the number of entries
  // found is printed.
  EXPECT_TRUE(waitForEvents([&] { return documents() == Titles{"water-storage.txt"}; }))
      << documents().size();
  EXPECT_TRUE(waitForEvents([&] { return pages() == Titles{"Banking a fire"}; })) << pages().size();
  EXPECT_TRUE(waitForEvents([&] { return videos() == Titles{"Tying knots"}; })) << videos().size();
}

TEST_F(AppModelUpdates, TheFullWorldMapArrivesAsAFileItemOfTheQueue) {
  const std::string tiles(300'000, 't');
  test::writeFile(server->root() / "planet.pmtiles", tiles);
  model->openLibrary(dir / "library");
  // The file is saved under a different name from the one on the server, planet.pmtiles.
  const auto destination = model->layout()->mapsFolder() / "world-full.pmtiles";
  test::writeFile(destination, "the old map");
  auto& queue = model->downloads();
  // The failing case has to come first: it checks that the old map is still there, and the second
  // case overwrites it.
  const struct {
    std::string path;
    std::optional<std::string> failure;  // the failed item's label
  } cases[] = {
      {"files/missing.pmtiles", "Download failed"},
      {"files/planet.pmtiles", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    queue.enqueueFile(server->url(c.path), destination, static_cast<std::int64_t>(tiles.size()),
                      "World map — full street detail");
    // enqueueFile() is not given an id, yet the item has the world map's in both cases, although
    // the addresses differ. So the id does not depend on where the file comes from.
    EXPECT_TRUE(queue.isUnfinished(AppModel::worldMapItemId));
    EXPECT_TRUE(model->isDownloadingWorldMap());
    ASSERT_TRUE(waitForEvents([&] { return !model->isDownloadingWorldMap(); }));
    const auto& item = model->downloadsModel()->manager().items().at(0);
    EXPECT_EQ(item.id, AppModel::worldMapItemId);
    EXPECT_EQ(item.title, "World map — full street detail");
    if (c.failure) {
      EXPECT_EQ(item.state.label(), *c.failure);
      EXPECT_EQ(test::readFile(destination), "the old map");  // a failed fetch keeps the old one
    } else {
      EXPECT_EQ(item.state.kind, DownloadItem::State::Case::completed);
      EXPECT_EQ(test::readFile(destination), tiles);
    }
    EXPECT_FALSE(queue.isUnfinished(AppModel::worldMapItemId));
    // The finished item is removed so that the next case can queue the same id afresh and find it
    // at position 0.
    model->downloadsModel()->manager().remove(AppModel::worldMapItemId);
  }
  // An id the queue has never held counts as not unfinished, rather than as an error.
  EXPECT_FALSE(queue.isUnfinished("file:nothing.pmtiles"));
}

TEST_F(AppModelUpdates, OpeningALibraryReleasesVideosLeftQueuedOrDownloading) {
  {
    // This block stands for an earlier session. Its connection closes at the end of the scope,
    // before the model opens the library.
    LibraryLayout layout(dir / "library");
    layout.createIfNeeded();
    IndexDatabase database(layout.databaseURL());
    // Two states that belong to a running queue and two that are final, with one row each, so the
    // result shows which are reset.
    for (const auto& [id, status] : std::vector<std::pair<std::string, std::string>>{
             {"a", "queued"}, {"b", "downloading"}, {"c", "downloaded"}, {"d", "failed"}}) {
      database.db()->execute("INSERT INTO videos(id, title, status) VALUES (?, ?, ?)",
                             {SQLiteDatabase::Value::text(id), SQLiteDatabase::Value::text(id),
                              SQLiteDatabase::Value::text(status)});
    }
  }
  model->openLibrary(dir / "library");
  std::map<std::string, std::string> statuses;
  // Read straight after openLibrary() without handling events, so the reset has to be complete
  // when that call returns.
  for (const auto& row : model->database()->db()->query("SELECT id, status FROM videos")) {
    statuses[row.string("id").value_or("")] = row.string("status").value_or("");
  }
  // "queued" and "downloading" go back to "indexed", as no download survives from the earlier
  // session to finish them; "downloaded" and "failed" stay as they were.
  EXPECT_EQ(statuses,
            (std::map<std::string, std::string>{
                {"a", "indexed"}, {"b", "indexed"}, {"c", "downloaded"}, {"d", "failed"}}));
}

}  // namespace
}  // namespace lh
