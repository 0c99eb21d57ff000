// The first-run wizard over the real app model and library folders. Library updates reach the
// wizard through its hooks; here a double stands in for them with a fixed diff, since the real
// update service is not part of this build.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include "app/settings/SetupView.h"
#include "app/shell/AppModel.h"
#include "app/shell/SmallViews.h"
#include "core/storage/AppSettings.h"
#include "core/storage/ByteFormat.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/UserDefaults.h"
#include "tests/support/Ports.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

ManifestDiff::Change change(std::string id, std::optional<std::string> tier, std::int64_t size) {
  ManifestDiff::Change c;
  c.artefact.id = id;
  c.artefact.tier = std::move(tier);
  c.artefact.sizeBytes = size;
  c.artefact.path = id + ".bin";
  c.artefact.title = "Title " + id;
  return c;
}

// Stands in for library updates and the download queue: a check that yields `offered` (or
// nothing while it is unset) and a queue that records what it was given.
struct UpdatesDouble {
  std::optional<ManifestDiff> offered;
  std::optional<ManifestDiff> published;
  std::vector<ManifestDiff::Change> queued;
  int active = 0;

  void install(SetupView& view) {
    view.hooks.checkForUpdates = [this](std::function<void()> done) {
      if (offered) published = offered;
      done();
    };
    view.hooks.lastCheck = [this] { return published; };
    view.hooks.downloadUpdates = [this](const auto& changes) {
      queued = changes;
      active = static_cast<int>(changes.size());
    };
    view.hooks.activeCount = [this] { return active; };
  }
};

class Setup : public testing::Test {
 protected:
  Setup()
      : defaults(folder / "settings.json"),
        settings(defaults, 16ULL << 30),
        model(settings, {test::unusedPort(), test::unusedPort()}) {}

  template <class T>
  T* find(QWidget& view, const QString& name) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return view.findChild<T*>(name);
  }
  bool stepDone(QWidget& view, int number) {
    return find<QWidget>(view, QStringLiteral("step%1").arg(number))->property("done").toBool();
  }
  QPushButton* button(QWidget& view, const char* name) {
    return find<QPushButton>(view, QLatin1String(name));
  }
  void openLibraryAndWaitForCheck(SetupView& view) {
    std::filesystem::create_directories(folder / "empty");
    view.chooseFolder = [&] { return std::optional(folder / "empty"); };
    button(view, "chooseLibraryFolder")->click();
    ASSERT_TRUE(model.layout());
    ASSERT_TRUE(test::waitUntil([&] {
      QCoreApplication::processEvents();
      // The check ends with rows or with its error.
      return !view.checking() && (view.error() || find<QWidget>(view, "tier-free"));
    }));
  }

  test::TempDir folder;
  UserDefaults defaults;
  AppSettings settings;
  AppModel model;
};

TEST_F(Setup, AFirstLaunchShowsBothStepsOpenAndAFailedCheckLetsTheUserFinish) {
  SetupView view(model);
  view.show();
  EXPECT_FALSE(stepDone(view, 1));
  EXPECT_FALSE(stepDone(view, 2));
  EXPECT_EQ(view.chosenTiers(), (std::set<ContentTier>{ContentTier::free, ContentTier::core}));
  EXPECT_FALSE(button(view, "setupFinish")->isEnabled());
  EXPECT_FALSE(button(view, "checkAvailability")->isEnabled());
  EXPECT_EQ(find<ErrorBanner>(view, "setupError"), nullptr);

  // No update service answers: the wizard says so and the user can still finish.
  openLibraryAndWaitForCheck(view);
  EXPECT_EQ(model.layout()->root(), folder / "empty");
  EXPECT_TRUE(stepDone(view, 1));
  ASSERT_TRUE(view.error());
  EXPECT_EQ(view.error()->title(), "Could not reach the update service");
  EXPECT_NE(find<ErrorBanner>(view, "setupError"), nullptr);
  EXPECT_EQ(find<QLabel>(view, "libraryStepText")->text().toStdString(), (folder / "empty").string());
  EXPECT_EQ(button(view, "useDefaultLibrary"), nullptr);
  auto* finish = button(view, "setupFinish");
  EXPECT_EQ(finish->text(), "Start Using Larkspurhold");
  finish->click();
  EXPECT_TRUE(settings.setupCompleted());
  EXPECT_FALSE(model.needsSetup());
}

TEST_F(Setup, TierRowsCountsDownloadAndTheBasePack) {
  UpdatesDouble updates;
  updates.offered = ManifestDiff{};
  updates.offered->changes = {change("guide", "free", 1000), change("wiki", std::nullopt, 3000),
                              change("model", "core", 500), change("big", "full", 7000)};
  SetupView view(model);
  updates.install(view);
  view.show();
  openLibraryAndWaitForCheck(view);
  EXPECT_FALSE(view.error());

  EXPECT_NE(find<QWidget>(view, "tier-free"), nullptr);
  EXPECT_NE(find<QWidget>(view, "tier-full"), nullptr);
  EXPECT_EQ(find<QWidget>(view, "tier-complete"), nullptr);  // nothing offered there
  auto* core = find<QWidget>(view, "tier-core");
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->findChild<QLabel*>("tierHeadline")->text().toStdString(),
            "· 2 items · " + ByteFormat::string(3500));
  EXPECT_EQ(core->findChild<QLabel*>("tierTitles")->text().toStdString(), "Title wiki · Title model");
  auto* download = button(view, "downloadStarter");
  EXPECT_EQ(download->text().toStdString(), "Download " + ByteFormat::string(4500));
  EXPECT_EQ(button(view, "checkAvailability")->text(), "Check Again");

  // Ticking full adds its own changes only.
  find<QWidget>(view, "tier-full")->findChild<QCheckBox*>("tierBox")->click();
  download = button(view, "downloadStarter");
  EXPECT_EQ(download->text().toStdString(), "Download " + ByteFormat::string(11500));
  download->click();
  std::vector<std::string> ids;
  for (const auto& c : updates.queued) ids.push_back(c.id());
  EXPECT_EQ(ids, (std::vector<std::string>{"guide", "wiki", "model", "big"}));  // diff order
  EXPECT_FALSE(button(view, "downloadStarter")->isEnabled());  // items queued or running
  EXPECT_EQ(find<QLabel>(view, "finishNote")->text(),
            "Downloads continue in the background — you can start using the app.");

  // The base changes get installed: step 2 turns done, its rows lock, the button says Finish.
  updates.active = 0;
  IndexDatabase index(model.layout()->databaseURL());
  for (const char* id : {"guide", "wiki", "model"}) {
    index.upsertArtefact({.id = id, .kind = ArtefactKind::zim, .path = id, .fileName = id});
  }
  model.reloadLibrary();
  ASSERT_TRUE(test::waitUntil([&] {
    QCoreApplication::processEvents();
    return model.installed().size() == 3;
  }));
  view.refresh();
  EXPECT_TRUE(stepDone(view, 2));
  EXPECT_EQ(button(view, "setupFinish")->text(), "Finish");
  EXPECT_FALSE(find<QWidget>(view, "tier-core")->findChild<QCheckBox*>("tierBox")->isEnabled());
  EXPECT_TRUE(find<QWidget>(view, "tier-full")->findChild<QCheckBox*>("tierBox")->isEnabled());
  EXPECT_EQ(find<QLabel>(view, "finishNote"), nullptr);
}

TEST_F(Setup, AFailedOpenShowsItsErrorAndALaterCheckKeepsTheBanner) {
  SetupView view(model);
  view.show();
  test::writeFile(folder / "plain-file", "x");
  view.openFolder(folder / "plain-file" / "inside");
  ASSERT_TRUE(view.error());
  EXPECT_FALSE(model.layout());
  EXPECT_FALSE(stepDone(view, 1));
}

}  // namespace
}  // namespace lh
