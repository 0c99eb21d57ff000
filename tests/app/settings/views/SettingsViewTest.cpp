// The settings view over the real app model and library folders: the General tab's states,
// switching libraries (and reporting a folder that cannot be opened), the AI Model tab's memory
// and model rows, and the Updates and About tabs.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include "app/settings/SettingsView.h"
#include "app/shell/AppModel.h"
#include "core/storage/AppSettings.h"
#include "core/storage/ByteFormat.h"
#include "core/storage/UserDefaults.h"
#include "tests/fixtures/TestMaps.h"
#include "tests/support/Ports.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

// Drives a settings view through its named child widgets and checks both directions: what the
// widgets show for a given model state, and what a click changes in the settings or the model. The
// fixture gives each test its own temporary folder, so settings files and libraries do not mix
// between tests. Lookups run pending events first so that queued rebuilds show, and states that
// arrive later are polled with `settle`. The directly built views are told a memory size, which
// keeps the memory rows independent of the test machine.
constexpr std::uint64_t GiB = 1ULL << 30;

class Settings : public testing::Test {
 protected:
  Settings()
      : defaults(folder / "settings.json"),
        settings(defaults, 16 * GiB),
        model(settings, {test::unusedPort(), test::unusedPort()}) {}

  template <class T>
  T* find(QWidget& view, const char* name) {
    // Runs a rebuild the view may have queued before searching. The result is null when no child
    // has both this name and this type, which the tests use to prove absence. Look a widget up
    // again after a model change, since a rebuild can replace it.
    QCoreApplication::processEvents();
    return view.findChild<T*>(QLatin1String(name));
  }
  QString labelText(QWidget& view, const char* name) {
    auto* label = find<QLabel>(view, name);
    // A missing label yields a marker instead of a null dereference, so a failed comparison can be
    // told from an empty label.
    return label ? label->text() : QStringLiteral("<none>");
  }
  bool settle(const std::function<bool()>& condition) {
    return test::waitUntil([&] {
      // With no event loop running, `processEvents` alone leaves objects passed to `deleteLater`
      // alive, and a replaced widget could still be found by name. Flushing them before the
      // condition is tested keeps stale widgets out.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
      return condition();
    });
  }

  // Declaration order is construction order: the folder must exist before the settings file path
  // is built from it, and each later member uses the one before. Destruction runs in reverse, so
  // the model goes before the settings it refers to.
  test::TempDir folder;
  UserDefaults defaults;
  AppSettings settings;
  AppModel model;
};

TEST_F(Settings, WithoutALibraryTheGeneralTabSaysSoAndOffersNothingToRemove) {
  SettingsView view(model, 16 * GiB);
  EXPECT_EQ(labelText(view, "libraryLocation"), "—");
  EXPECT_EQ(find<QLabel>(view, "librarySize"), nullptr);
  EXPECT_EQ(labelText(view, "worldMapStatus"), "None");
  EXPECT_FALSE(find<QPushButton>(view, "downloadWorldMap")->isEnabled());
  EXPECT_NE(find<QProgressBar>(view, "storageSpinner"), nullptr);
  EXPECT_NE(find<QLabel>(view, "nothingInstalled"), nullptr);

  auto* threshold = find<QComboBox>(view, "batchConfirm");
  ASSERT_EQ(threshold->count(), 5);
  // The thresholds are binary sizes: 500 × 1024² = 524,288,000 here and 20 × 1024³ =
  // 21,474,836,480 in the last item.
  EXPECT_EQ(threshold->itemData(0).toLongLong(), 524'288'000LL);
  EXPECT_EQ(threshold->itemData(4).toLongLong(), 21'474'836'480LL);
  EXPECT_EQ(threshold->currentData().toLongLong(), 2'147'483'648LL);  // never changed
  // Emitting the signal by hand does not move the current index, which still stands at 2 GiB. The
  // stored 5 × 1024³ = 5,368,709,120 therefore has to come from the index passed along.
  emit threshold->activated(3);
  EXPECT_EQ(settings.batchConfirmBytes(), 5'368'709'120LL);
  auto* quality = find<QComboBox>(view, "defaultQuality");
  EXPECT_EQ(quality->currentText(), "480p");
}

TEST_F(Settings, AClosedSettingsWindowCatchesUpWhenOpenedAgain) {
  SettingsWindow window(model);
  window.show();
  auto* view = window.findChild<SettingsView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(labelText(*view, "libraryLocation"), "—");

  // `view` is used again below, so closing must only hide the window and leave its view alive.
  window.close();
  model.openLibrary(folder / "Larkspurhold Library");
  ASSERT_TRUE(model.layout());
  // If the view had been rebuilt, its old label might still await deletion and be found first,
  // hiding the rebuild. Flushing makes the next check meaningful.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(labelText(*view, "libraryLocation"), "—");  // not rebuilt while closed

  window.show();
  EXPECT_TRUE(settle([&] {
    return labelText(*view, "libraryLocation").toStdString() ==
           (folder / "Larkspurhold Library").string();
  }));
}

TEST_F(Settings, TheWorldMapRowCountsOnlyARealWorldOverview) {
  model.openLibrary(folder / "Larkspurhold Library");
  ASSERT_TRUE(model.layout());
  // A region cut from the planet starts at zoom 0 too; it is not a world overview.
  std::filesystem::copy_file(test::TestMaps::region(), model.layout()->mapsFolder() / "denver.pmtiles");
  SettingsView view(model, 16 * GiB);
  model.bumpLibraryGeneration();
  EXPECT_EQ(labelText(view, "worldMapStatus"), "None");
  EXPECT_TRUE(find<QPushButton>(view, "downloadWorldMap")->isEnabled());

  std::filesystem::copy_file(test::TestMaps::world(), model.layout()->mapsFolder() / "world.pmtiles");
  // The file was copied in without the model's knowledge; the bump announces the change to the
  // view that already exists.
  model.bumpLibraryGeneration();
  EXPECT_TRUE(settle([&] {
    return labelText(view, "worldMapStatus") == "World overview (countries, cities, main roads)";
  }));
  EXPECT_EQ(labelText(view, "libraryLocation").toStdString(),
            (folder / "Larkspurhold Library").string());
  // The storage report arrives from the background and fills the rows.
  EXPECT_TRUE(settle([&] { return find<QLabel>(view, "librarySize") != nullptr; }));
}

TEST_F(Settings, ChoosingADifferentLibraryPicksTheFolderAndReportsAFailedOpen) {
  model.openLibrary(folder / "first");
  // Set beforehand so that the loop proves a successful switch does not bring setup back, and the
  // last step proves a failed one does.
  settings.setSetupCompleted(true);
  SettingsView view(model, 16 * GiB);

  test::writeFile(folder / "busy" / "notes.txt", "x");  // visible entries: a child library
  std::filesystem::create_directories(folder / "empty");
  struct Case {
    std::filesystem::path chosen;
    // The expected library root: a folder with visible content gets a child library beside that
    // content, while an empty folder becomes the root itself.
    std::filesystem::path opened;
  };
  const Case cases[] = {{folder / "busy", folder / "busy" / "Larkspurhold Library"},
                        {folder / "empty", folder / "empty"}};
  for (const auto& c : cases) {
    view.chooseFolder = [&] { return std::optional(c.chosen); };
    find<QPushButton>(view, "chooseLibrary")->click();
    ASSERT_TRUE(model.layout());
    EXPECT_EQ(model.layout()->root(), c.opened);
    EXPECT_TRUE(settings.setupCompleted());
    EXPECT_FALSE(model.needsSetup());
  }

  // Cancelling changes nothing.
  view.chooseFolder = [] { return std::optional<std::filesystem::path>(); };
  find<QPushButton>(view, "chooseLibrary")->click();
  EXPECT_EQ(model.layout()->root(), folder / "empty");

  // A folder that cannot be made: the error is shown and setup comes back.
  test::writeFile(folder / "plain-file", "x");
  // The parent is a regular file, so creating the folder fails whatever rights the test runs with.
  view.chooseFolder = [&] { return std::optional(folder / "plain-file" / "inside"); };
  find<QPushButton>(view, "chooseLibrary")->click();
  // The library opened before is not kept as a fallback once the new one fails.
  EXPECT_FALSE(model.layout());
  EXPECT_TRUE(model.needsSetup());
  EXPECT_EQ(model.banners().size(), 1u);
}

TEST_F(Settings, TheAIModelTabFollowsMemoryAndTheInstalledModels) {
  {
    // One byte short of 16 GiB tests the edge of the 8B model's requirement; the 32 GiB view below
    // is past it.
    SettingsView view(model, 16 * GiB - 1);
    EXPECT_NE(find<QLabel>(view, "noModel"), nullptr);
    // Nothing installed: nothing to load again or to unload.
    EXPECT_FALSE(find<QPushButton>(view, "reloadModel")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(view, "unloadModel")->isEnabled());
    EXPECT_EQ(labelText(view, "larger-model-qwen3-8b-q4_k_m"),
              "Needs " + QString::fromStdString(ByteFormat::string(16LL << 30)));
    EXPECT_TRUE(labelText(view, "memoryLine").startsWith("This computer has "));
  }
  {
    SettingsView view(model, 32 * GiB);
    EXPECT_EQ(labelText(view, "larger-model-qwen3-8b-q4_k_m"),
              "Appears in Library updates when published");
    EXPECT_EQ(labelText(view, "larger-model-muse-glimmer-30b-q4_k_m"),
              "Appears in Library updates when published");
  }

  model.openLibrary(folder / "Larkspurhold Library");
  ASSERT_TRUE(model.layout());
  test::writeFile(model.layout()->modelsFolder() / "Qwen3-4B-Q4_K_M.gguf", std::string(1024, 'x'));
  test::writeFile(model.layout()->modelsFolder() / "other.gguf", std::string(2048, 'x'));
  settings.setSelectedModelFile("gone.gguf");  // no longer there: the Qwen3 file is active
  // The model files were written after the library was opened, so the lists must be read again to
  // include them.
  model.reloadLibrary();
  SettingsView view(model, 8 * GiB);
  ASSERT_TRUE(settle([&] { return find<QComboBox>(view, "activeModel") != nullptr; }));
  auto* picker = find<QComboBox>(view, "activeModel");
  EXPECT_EQ(picker->count(), 2);
  EXPECT_EQ(picker->currentData().toString(), "Qwen3-4B-Q4_K_M.gguf");
  // 8 GiB holds neither with the 6 GiB headroom for a kilobyte model? It does: 8 ≥ 0 + 6.
  EXPECT_FALSE(picker->currentText().endsWith("needs more memory"));
  EXPECT_EQ(labelText(view, "profileLine"),
            "Qwen3 profile · temperature 0.3 · context 8192 tokens");

  EXPECT_TRUE(find<QPushButton>(view, "reloadModel")->isEnabled());
  EXPECT_TRUE(find<QPushButton>(view, "unloadModel")->isEnabled());
  // Unload keeps the choice and the switch.
  const bool onDemand = settings.loadModelOnDemand();
  find<QPushButton>(view, "unloadModel")->click();
  // The picker shows the Qwen3 file, yet the stored name is still the missing one: falling back to
  // an installed model does not overwrite the user's choice.
  EXPECT_EQ(settings.selectedModelFile(), "gone.gguf");
  EXPECT_EQ(settings.loadModelOnDemand(), onDemand);
}

TEST_F(Settings, UpdatesAndAboutTabs) {
  SettingsView view(model, 16 * GiB);
  find<QPushButton>(view, "checkLibraryUpdates")->click();
  ASSERT_EQ(model.banners().size(), 1u);
  EXPECT_EQ(model.banners()[0].title(), "No library");
  EXPECT_EQ(model.banners()[0].message(), "Choose a library folder first.");
  EXPECT_FALSE(find<QPushButton>(view, "checkAppUpdates")->isEnabled());
  EXPECT_NE(find<QLabel>(view, "appUpdatesNote"), nullptr);
  auto* autoCheck = find<QCheckBox>(view, "autoCheckUpdates");
  // The settings file is new, so this is the default; a single click then turns it off.
  EXPECT_TRUE(autoCheck->isChecked());
  autoCheck->click();
  EXPECT_FALSE(settings.autoCheckUpdates());
  EXPECT_TRUE(labelText(view, "aboutVersion").startsWith("Larkspurhold "));

  // The tab follows the app model both ways.
  model.setSettingsTab(SettingsTab::about);
  // The expected numbers depend on tab order: About is at index 3 and AI Model at index 1. Moving
  // or inserting a tab changes both this check and the one below.
  EXPECT_EQ(view.tabs()->currentIndex(), 3);
  view.tabs()->setCurrentIndex(1);
  EXPECT_EQ(model.settingsTab(), SettingsTab::models);
}

}  // namespace
}  // namespace lh
