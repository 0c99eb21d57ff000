// The app model's own rules, without helper programs: the banner queue, the remembered section,
// when setup shows, which folder becomes the library, which model loads, the model display
// name, and the scenario ticks kept in the index.

#include <gtest/gtest.h>

#include <set>

#include "app/scenarios/ScenariosScreen.h"
#include "app/shell/AppModel.h"
#include "app/shell/ModelDisplayName.h"
#include "tests/app/shell/AppTestSupport.h"

namespace lh {
namespace {

using test::TempDir;
using test::TestSettings;

// These tests drive an AppModel, a ScenariosScreen and two static or free functions directly,
// mostly through tables whose cases each get fresh settings, a fresh model and, where needed, a
// fresh folder, so nothing carries over from one case to the next. Stored settings and index
// records are put in place before the model is built or the library opened, because that is when
// they are read. What the app writes is checked through the same settings or through a second
// IndexDatabase on the library's file, not through the model's own view. Settings and folders are
// declared before the model so that they outlive it.
UserFacingError banner(const std::string& title, std::optional<std::string> recovery = {}) {
  return UserFacingError(title, "message", std::move(recovery));
}

TEST(AppModelBanners, KeepAtMostThreeNewestFirstAndEqualOnesOnce) {
  struct Case {
    const char* name;
    // Listed in the order of reporting, oldest first, while `expected` is newest first. An empty
    // optional stands for an outcome without an error, which must leave the list alone.
    std::vector<std::optional<UserFacingError>> reported;
    std::vector<UserFacingError> expected;
  };
  const std::vector<Case> cases = {
      {"none changes nothing", {std::nullopt}, {}},
      {"one", {banner("A")}, {banner("A")}},
      {"newest first", {banner("A"), banner("B")}, {banner("B"), banner("A")}},
      {"a repeat keeps its old place",
       {banner("A"), banner("B"), banner("A")},
       {banner("B"), banner("A")}},
      {"a fourth pushes out the oldest",
       {banner("A"), banner("B"), banner("C"), banner("D")},
       {banner("D"), banner("C"), banner("B")}},
      {"recovery texts tell banners apart",
       {banner("A"), banner("A", "do this")},
       {banner("A", "do this"), banner("A")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestSettings settings;
    AppModel model(*settings, test::freePorts());
    // With A, B, A the second A is dropped because an equal banner is still listed, giving B, A;
    // moving it to the front would give A, B. With A, B, C, D the list is full at C, B, A, so D
    // goes in front and A falls off the end.
    for (const auto& error : c.reported) model.report(error);
    EXPECT_EQ(model.banners(), c.expected);
  }
}

TEST(AppModelBanners, DismissingRemovesOnlyThatBanner) {
  TestSettings settings;
  AppModel model(*settings, test::freePorts());
  for (const auto* title : {"A", "B", "C"}) model.report(banner(title));
  // The banner to remove is found by equality: this is a newly built error, not the reported
  // object. The list goes from C, B, A to C, A, keeping its order.
  model.dismissBanner(banner("B"));
  EXPECT_EQ(model.banners(), (std::vector{banner("C"), banner("A")}));
}

TEST(AppModelSections, StartInTheRememberedSectionOnlyForRawValues) {
  struct Case {
    std::optional<std::string> stored;
    Section expected;
  };
  // Text that names no section, such as "reference", falls back to chat, just as a missing value
  // does.
  const std::vector<Case> cases = {
      {"pages", Section::pages}, {"library", Section::library}, {"reference", Section::chat},
      {"Chat", Section::chat},   {std::nullopt, Section::chat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(nothing)"));
    TestSettings settings;
    // Stored before the model is built, since the section is checked right after construction
    // without a call to start(). With no value the key stays absent.
    if (c.stored) settings->defaults().set("lastSection", *c.stored);
    AppModel model(*settings, test::freePorts());
    EXPECT_EQ(model.section(), c.expected);
  }
}

TEST(AppModelSections, ChoosingASectionRemembersItsRawValue) {
  TestSettings settings;
  {
    AppModel model(*settings, test::freePorts());
    model.setSection(Section::library);
    // Read while the first model is still alive, so the choice has to be written at once and not
    // when the model is destroyed.
    EXPECT_EQ(settings->defaults().string("lastSection"), "library");
  }
  // The first model is gone by now; the section can reach this one only through the shared
  // settings.
  AppModel next(*settings, test::freePorts());
  EXPECT_EQ(next.section(), Section::library);
}

TEST(AppModelSetup, NeedsSetupExceptWhileWaitingForTheStoredLibraryOrWithACompletedLibrary) {
  struct Case {
    const char* name;
    // Runs after the model is built, so a setting changed here counts only if needsSetup() reads
    // the settings afresh. It returns void because the ASSERT macros need that.
    std::function<void(AppModel&, AppSettings&, const TempDir&)> arrange;
    bool expected;
  };
  // Brings the model to the waiting state: the "drive" folder is never created, so start() finds
  // the stored library's volume missing. The suffix changes only how the path is written, not
  // which folder it names.
  const auto absentDrive = [](AppModel& model, AppSettings& settings, const TempDir& dir,
                              const std::string& suffix) {
    settings.setLibraryPath((dir.path() / "drive" / "Library").string() + suffix);
    settings.setSetupCompleted(true);
    bool started = false;
    model.start([&] { started = true; });
    // No event loop runs in between, so start() must have called back before returning.
    ASSERT_TRUE(started);
    ASSERT_EQ(model.libraryState().kind, LibraryState::Kind::volumeMissing);
  };
  const std::vector<Case> cases = {
      {"nothing stored", [](AppModel&, AppSettings&, const TempDir&) {}, true},
      {"waiting for the stored library's drive",
       [&](AppModel& model, AppSettings& settings, const TempDir& dir) {
         absentDrive(model, settings, dir, "");
       },
       false},
      {"waiting, the stored path written with a trailing separator",
       [&](AppModel& model, AppSettings& settings, const TempDir& dir) {
         // The stored text now ends in "/Library/", yet it must still count as the library being
         // waited for; a plain text comparison against a path without the separator would show
         // setup.
         absentDrive(model, settings, dir, "/");
       },
       false},
      {"waiting for a library other than the stored one",
       [&](AppModel& model, AppSettings& settings, const TempDir& dir) {
         absentDrive(model, settings, dir, "");
         // Changed after start(), so the model still waits for the old path while the settings
         // name another.
         settings.setLibraryPath((dir.path() / "elsewhere").string());
       },
       true},
      {"waiting with no path, a library stored",
       [&](AppModel& model, AppSettings& settings, const TempDir& dir) {
         absentDrive(model, settings, dir, "");
         // This leaves the model waiting with an empty path, which does not match the stored one,
         // so setup shows although it was completed.
         model.stopLibraryProcesses({});
         ASSERT_EQ(model.libraryState(), LibraryState::volumeMissing(""));
       },
       true},
      {"waiting with no path, nothing stored, setup not completed",
       [](AppModel& model, AppSettings& settings, const TempDir&) {
         settings.setSetupCompleted(false);
         // Here the empty path agrees with there being no stored library, so setup stays hidden
         // even though it was never completed: waiting outranks the completed flag.
         model.stopLibraryProcesses({});
         ASSERT_EQ(model.libraryState(), LibraryState::volumeMissing(""));
         ASSERT_FALSE(settings.libraryPath());
       },
       false},
      {"stored folder lost its marker, setup not completed",
       [](AppModel& model, AppSettings& settings, const TempDir& dir) {
         std::filesystem::create_directories(dir.path() / "plain");
         settings.setLibraryPath((dir.path() / "plain").string());
         model.start();
         ASSERT_EQ(model.libraryState().kind, LibraryState::Kind::none);
       },
       true},
      {"library open, setup not completed",
       [](AppModel& model, AppSettings& settings, const TempDir& dir) {
         model.openLibrary(dir.path() / "lib");
         // Set after opening, so whatever opening does to the flag cannot decide the case.
         settings.setSetupCompleted(false);
       },
       true},
      {"library open, setup completed",
       [](AppModel& model, AppSettings& settings, const TempDir& dir) {
         model.openLibrary(dir.path() / "lib");
         settings.setSetupCompleted(true);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestSettings settings;
    TempDir dir;
    AppModel model(*settings, test::freePorts());
    c.arrange(model, *settings, dir);
    EXPECT_EQ(model.needsSetup(), c.expected);
  }
}

TEST(AppModelLibraryFolder, ChoosesTheFolderOrItsLarkspurholdLibraryChild) {
  TempDir dir;
  const auto library = dir / "library";
  test::makeLibrary(library);
  const auto named = dir / "Larkspurhold Library";
  // This folder has content but was not made as a library, so only its name can make it acceptable
  // as it is.
  test::writeFile(named / "notes.txt", "x");
  const auto empty = dir / "empty";
  std::filesystem::create_directories(empty);
  const auto hiddenOnly = dir / "hidden";
  // Hidden entries do not count as content: a folder holding just these is still used directly,
  // like an empty one.
  test::writeFile(hiddenOnly / ".DS_Store", "x");
  std::filesystem::create_directories(hiddenOnly / ".Trashes");
  const auto visible = dir / "visible";
  test::writeFile(visible / "photo.jpg", "x");
  const auto folderOnly = dir / "folder-only";
  // A visible subfolder counts as content just as a file does, so the library goes into a child
  // folder instead of among the user's things.
  std::filesystem::create_directories(folderOnly / "Music");

  struct Case {
    std::filesystem::path chosen;
    std::filesystem::path expected;
  };
  const std::vector<Case> cases = {
      {library, library},
      {named, named},
      {empty, empty},
      {hiddenOnly, hiddenOnly},
      {visible, visible / "Larkspurhold Library"},
      {folderOnly, folderOnly / "Larkspurhold Library"},
      {dir / "missing", dir / "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    EXPECT_EQ(AppModel::libraryFolder(c.chosen), c.expected);
  }
}

TEST(AppModelActiveModel, ChosenFileThenDefaultArtefactThenFirstModel) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::optional<std::string> chosen;
    bool defaultInstalled;  // "b-default.gguf" recorded as the default model's artefact
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"chosen file present", {"a.gguf", "b-default.gguf", "c.gguf"}, "c.gguf", true, "c.gguf"},
      {"chosen file gone: the default",
       {"a.gguf", "b-default.gguf"},
       "gone.gguf",
       true,
       "b-default.gguf"},
      {"nothing chosen: the default",
       {"a.gguf", "b-default.gguf"},
       std::nullopt,
       true,
       "b-default.gguf"},
      {"no default: the first", {"c.gguf", "a.gguf"}, "gone.gguf", false, "a.gguf"},
      {"no models", {}, "a.gguf", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TestSettings settings;
    const auto layout = test::makeLibrary(dir / "lib");
    // Written in the listed order, c.gguf before a.gguf in one case, yet a.gguf is expected there:
    // the first model does not depend on which file was written first.
    for (const auto& file : c.files) test::writeFile(layout.modelsFolder() / file, "GGUF");
    // The record is made even in the case without files, where no model may be active: a recorded
    // artefact does not stand in for a file on disk.
    if (c.defaultInstalled) {
      IndexDatabase(layout.databaseURL())
          .upsertArtefact({.id = "model-qwen3-4b-q4_k_m",
                           .kind = ArtefactKind::model,
                           .fileName = "b-default.gguf"});
    }
    settings->setSelectedModelFile(c.chosen);
    AppModel model(*settings, test::freePorts());
    model.openLibrary(layout.root());
    const auto active = model.activeModel();
    if (c.expected) {
      ASSERT_TRUE(active);
      EXPECT_EQ(active->fileURL.filename(), *c.expected);
    } else {
      EXPECT_FALSE(active);
    }
  }
}

TEST(ModelDisplayName, RemovesTheListedTagsThenTurnsDashesIntoBlanks) {
  struct Case {
    const char* file;
    const char* expected;
  };
  // Tags go together with their dash, so "Model-UD-Q4_K_XL.gguf" ends as "Model" without trailing
  // blanks. Underscores and dots in what remains are kept, and the suffix is removed only in lower
  // case.
  const std::vector<Case> cases = {
      {"Qwen3-4B-Instruct-2507-Q4_K_M.gguf", "Qwen3 4B"},
      {"Muse-Glimmer-30B-KQuant-Dynamic-Q4_K_XL.gguf", "Muse Glimmer 30B"},
      {"Llama-3.2-3B-instruct-q4_k_m.gguf", "Llama 3.2 3B"},
      {"Model-UD-Q4_K_XL.gguf", "Model"},
      {"Model-Q8_0.gguf", "Model"},
      {"plain-name", "plain name"},
      // Only the upper-case spellings of these two are listed: the others stay.
      {"Model-q5_k_m.gguf", "Model q5_k_m"},
      {"Model-q6_k.gguf", "Model q6_k"},
      {"Model.GGUF", "Model.GGUF"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(modelDisplayName(c.file), c.expected);
  }
}

TEST(ScenariosScreen, ResetRemovesOnlyThatScenariosKeys) {
  struct Case {
    std::set<std::string> ticked;
    std::string reset;
    std::set<std::string> left;
  };
  // A key belongs to a scenario when it starts with the identifier and a colon, compared by case.
  // Resetting "a" therefore keeps "ab:1", where no colon follows, and "b:a:1", where the match is
  // not at the start. An empty identifier removes ":1" alone, not every key.
  const std::vector<Case> cases = {
      {{"a:1", "a:2", "ab:1", "b:a:1"}, "a", {"ab:1", "b:a:1"}},
      {{"A:1", "a:1"}, "a", {"A:1"}},
      {{"a:1"}, "", {"a:1"}},
      {{":1", "a:1"}, "", {"a:1"}},
      {{}, "a", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reset);
    ScenariosScreen screen;
    for (const auto& key : c.ticked) screen.setChecked(key, true);
    screen.reset(c.reset);
    EXPECT_EQ(screen.checked(), c.left);
  }
}

TEST(ScenariosScreen, TicksAreKeptInTheOpenLibrarysIndexOnly) {
  TempDir dir;
  TestSettings settings;
  const auto layout = test::makeLibrary(dir / "lib");
  IndexDatabase(layout.databaseURL()).setStringSet({"water:1"}, ScenariosScreen::checkedKey);

  AppModel model(*settings, test::freePorts());
  // The same screen object is used before, during and after the library is open, so opening or
  // leaving one must not replace it.
  auto& screen = model.scenariosScreen();
  screen.setChecked("memory:1", true);  // no library yet: in memory only
  model.openLibrary(layout.root());
  // Opening replaces the ticks in memory with the stored set instead of merging them: "memory:1"
  // is gone.
  EXPECT_EQ(screen.checked(), (std::set<std::string>{"water:1"}));

  screen.setChecked("fire:1", true);
  screen.setChecked("water:1", false);
  // Each change is written as it is made: the stored set goes from water to fire and water, then
  // to fire alone.
  EXPECT_EQ(IndexDatabase(layout.databaseURL()).stringSet(ScenariosScreen::checkedKey),
            (std::set<std::string>{"fire:1"}));

  // Ticking a key that is ticked already still writes the whole set.
  IndexDatabase(layout.databaseURL()).set(std::nullopt, ScenariosScreen::checkedKey);
  // The stored value has just been cleared behind the screen's back, while its own set still holds
  // "fire:1". Skipping the write because nothing changed would leave the index empty.
  screen.setChecked("fire:1", true);
  EXPECT_EQ(IndexDatabase(layout.databaseURL()).stringSet(ScenariosScreen::checkedKey),
            (std::set<std::string>{"fire:1"}));

  // Once the user leaves the library, ticks no longer reach its index.
  model.startNewLibrary();
  screen.setChecked("after:1", true);
  // The old index must keep exactly its last set: neither the new tick nor an emptied set may
  // reach it.
  EXPECT_EQ(IndexDatabase(layout.databaseURL()).stringSet(ScenariosScreen::checkedKey),
            (std::set<std::string>{"fire:1"}));
}

}  // namespace
}  // namespace lh
