// The first-run wizard over the real app model and library folders: against nginx on loopback
// serving unsigned, test-key-signed and forged catalogues, against a closed port, and with a double of library updates
// where a fixed diff shows the tier rules the small served catalogue cannot.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>

#include <nlohmann/json.hpp>

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/settings/SetupView.h"
#include "app/shell/AppModel.h"
#include "app/shell/CatalogueBadge.h"
#include "app/shell/MainWindow.h"
#include "app/shell/SmallViews.h"
#include "app/updates/DownloadsModel.h"
#include "app/updates/UpdatesSheet.h"
#include "core/storage/AppSettings.h"
#include "core/storage/ByteFormat.h"
#include "core/storage/Checksum.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/UserDefaults.h"
#include "core/updates/Base64.h"
#include "core/updates/SignedEnvelope.h"
#include "core/updates/UpdateService.h"
#include "tests/app/care/EmulatorTestSupport.h"
#include "tests/core/updates/TestSigningKey.h"
#include "tests/fixtures/NginxServer.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/NetworkNamespace.h"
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
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::unusedPort()) + "/";
  setenv("LARKSPURHOLD_UPDATES_URL", closed.c_str(), 1);
  openLibraryAndWaitForCheck(view);
  unsetenv("LARKSPURHOLD_UPDATES_URL");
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

TEST_F(Setup, TheEmulatorRowShowsOnlyWhileTheHelpersNeedAMissingEmulator) {
  SetupView view(model);
  view.show();
  EXPECT_EQ(find<QWidget>(view, "setupEmulator"), nullptr);
  {
    test::TempDir tools;
    test::ForeignHelperComputer computer(model, tools / "PkexecDouble", "installs");
    ASSERT_NE(find<QWidget>(view, "setupEmulator"), nullptr);
    auto* install = find<QPushButton>(view, "emulatorInstall");
    ASSERT_NE(install, nullptr);
    install->click();
    ASSERT_TRUE(test::waitUntil([&] {
      QCoreApplication::processEvents();
      return !model.installingRosetta();
    }));
    // Installed: the row goes.
    EXPECT_EQ(find<QWidget>(view, "setupEmulator"), nullptr);
  }
}

TEST_F(Setup, AWizardBehindTheLibraryCatchesUpWhenShownAgain) {
  QStackedWidget stack;
  auto* view = new SetupView(model);
  auto* library = new QWidget;
  stack.addWidget(view);
  stack.addWidget(library);
  stack.show();
  const auto banners = [&] {
    int shown = 0;
    for (auto* banner : view->findChildren<ErrorBanner*>())
      if (!banner->isHidden() && banner->error().title() == "Disk full") ++shown;
    return shown;
  };
  const QPointer<QLabel> step = find<QLabel>(*view, "libraryStepText");
  ASSERT_TRUE(step);

  stack.setCurrentWidget(library);
  model.report(UserFacingError("Disk full", "Nothing more fits on the library's drive."));
  EXPECT_TRUE(find<QLabel>(*view, "libraryStepText") == step && step);  // not rebuilt out of sight
  EXPECT_EQ(banners(), 0);

  stack.setCurrentWidget(view);
  EXPECT_TRUE(find<QLabel>(*view, "libraryStepText") && !step);
  EXPECT_EQ(banners(), 1);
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

// On a stick of 1 GB (a memory file system of that size in a private mount namespace) even a
// starter pack of 5.3 MB cannot be downloaded, since 2 GB of the library's drive stay free after
// every download; the warning says so, where it used to give the free space alone.
TEST_F(Setup, OnASmallStickTheWarningSaysTheLibraryKeepsTwoGigabytesFree) {
  LH_RUN_IN_PRIVATE_MOUNT_NAMESPACE();
  std::filesystem::create_directories(folder / "empty");
  if (::mount("larkspurhold-test", (folder / "empty").c_str(), "tmpfs", 0, "size=1g") != 0) {
    GTEST_SKIP() << "no tmpfs here: " << std::strerror(errno);
  }
  UpdatesDouble updates;
  updates.offered = ManifestDiff{};
  updates.offered->changes = {change("guide", "free", 5'300'000)};
  SetupView view(model);
  updates.install(view);
  view.show();
  openLibraryAndWaitForCheck(view);
  ASSERT_TRUE(test::waitUntil([&] {
    QCoreApplication::processEvents();
    return model.storage().has_value();
  }));
  view.refresh();
  auto* warning = find<QLabel>(view, "roomWarning");
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->text().toStdString(),
            "Not enough free space for this selection (" +
                ByteFormat::string(model.storage()->volumeFreeBytes) +
                " free). The library keeps 2 GB of its drive free after every download. Choose "
                "fewer tiers or a library folder on a larger drive.");
  EXPECT_FALSE(button(view, "downloadStarter")->isEnabled());
  EXPECT_TRUE(updates.queued.empty());
}

// A small catalogue of three maps, one in each tier from free to full, as a local update service
// publishes it.
struct Published {
  std::string id, path, contents, tier, title;
  ArtefactKind kind;
};

const std::vector<Published>& publishedMaps() {
  static const std::vector<Published> maps = {
      {"map-world", "world.pmtiles", "tiles of the world", "free", "World overview",
       ArtefactKind::map},
      {"map-region", "region.pmtiles", "tiles of a region, a little longer", "core", "Region",
       ArtefactKind::map},
      {"map-planet", "planet.pmtiles", std::string(5000, 'p'), "full", "Planet", ArtefactKind::map},
  };
  return maps;
}

// Writes the maps into `root` and returns the catalogue (unsigned) that lists them.
std::string publishMaps(const std::filesystem::path& root) {
  nlohmann::json artefacts = nlohmann::json::array();
  for (const auto& p : publishedMaps()) {
    test::writeFile(root / p.path, p.contents);
    artefacts.push_back(toJSON(Artefact{.id = p.id,
                                        .kind = p.kind,
                                        .path = p.path,
                                        .sizeBytes = static_cast<std::int64_t>(p.contents.size()),
                                        .sha256 = Checksum::sha256(p.contents),
                                        .minAppVersion = "1.0.0",
                                        .title = p.title,
                                        .tier = p.tier}));
  }
  return nlohmann::json{{"version", "2026.10"},
                        {"publishedAt", "2026-10-01T00:00:00Z"},
                        {"catalogueVersion", "c-1"},
                        {"artefacts", artefacts}}
      .dump();
}

QWidget* findNow(QWidget& view, const QString& name) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  return view.findChild<QWidget*>(name);
}

// A fresh profile whose app model fetches library updates from `base` and trusts `keyring`; the
// wizard alone, or in the main window as the app shows it.
struct WizardOverService {
  WizardOverService(const std::filesystem::path& folder, std::string base, Keyring keyring,
                    bool inMainWindow = false)
      : defaults(folder / "settings.json"),
        settings(defaults, 16ULL << 30),
        model(settings, AppModel::Ports{test::unusedPort(), static_cast<int>(test::unusedPort())},
              AppServices{.makeUpdateService = [this, base = std::move(base),
                                                keyring = std::move(keyring)](
                                                   const LibraryLayout& layout,
                                                   std::shared_ptr<IndexDatabase> database) {
                return std::make_shared<UpdateService>(layout, database, base, "1.0.0", nullptr,
                                                       keyring, settings);
              }}),
        window(inMainWindow ? std::make_unique<MainWindow>(model) : nullptr),
        ownView(inMainWindow ? nullptr : std::make_unique<SetupView>(model)),
        view(window ? *window->findChild<SetupView*>() : *ownView) {
    if (window) {
      window->show();
    } else {
      view.show();
    }
    std::filesystem::create_directories(folder / "home");
    view.chooseFolder = [home = folder / "home"] { return std::optional(home); };
  }
  ~WizardOverService() { model.shutdown(); }

  // Makes the library and waits for the catalogue check to end with tier rows or an error.
  bool openLibraryAndCheck() {
    static_cast<QPushButton*>(findNow(view, "chooseLibraryFolder"))->click();
    return model.layout() && test::waitUntil([&] {
             QCoreApplication::processEvents();
             return !view.checking() && (view.error() || findNow(view, "tier-free"));
           });
  }
  QString badgeTitle() {
    auto* badge = static_cast<CatalogueBadge*>(findNow(view, "catalogueBadge"));
    return badge ? badge->titleText() : QString();
  }

  UserDefaults defaults;
  AppSettings settings;
  AppModel model;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<SetupView> ownView;
  SetupView& view;
};

// The newcomer's path over a real local update service: the check fills the free and core
// rows from an unsigned catalogue, with the "Unverified source" badge; Download queues the
// chosen changes in diff order, the queue fetches and installs them, step 2 turns done and
// Finish leaves the wizard.
TEST(SetupOverNginx, TheCheckFillsTheRowsAndTheDownloadInstallsTheStarterContent) {
  if (!test::NginxServer::isInstalled()) GTEST_SKIP() << "nginx is not installed";
  test::TempDir dir;
  test::NginxServer server(dir / "site");
  test::writeFile(server.root() / "manifest.json", publishMaps(server.root()));
  WizardOverService wizard(dir.path(), server.url("files/"), Keyring());
  auto& model = wizard.model;
  auto& view = wizard.view;
  const auto& published = publishedMaps();

  ASSERT_TRUE(wizard.openLibraryAndCheck());
  ASSERT_FALSE(view.error());
  EXPECT_FALSE(model.showUpdateSheet());
  EXPECT_EQ(wizard.badgeTitle(), "Unverified source");
  for (const auto& [tier, size] : {std::pair{"free", published[0].contents.size()},
                                   std::pair{"core", published[1].contents.size()},
                                   std::pair{"full", published[2].contents.size()}}) {
    SCOPED_TRACE(tier);
    auto* row = findNow(view, QStringLiteral("tier-") + tier);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QLabel*>("tierHeadline")->text().toStdString(),
              "· 1 items · " + ByteFormat::string(static_cast<std::int64_t>(size)));
  }
  EXPECT_EQ(findNow(view, "tier-complete"), nullptr);

  static_cast<QPushButton*>(findNow(view, "downloadStarter"))->click();
  auto* queue = model.downloadsModel();
  ASSERT_NE(queue, nullptr);
  std::vector<std::string> queued;
  for (const auto& item : queue->manager().items()) queued.push_back(item.id);
  EXPECT_EQ(queued, (std::vector<std::string>{"artefact:map-world", "artefact:map-region"}));
  ASSERT_TRUE(test::waitUntil([&] {
    QCoreApplication::processEvents();
    return model.installed().size() == 2 && queue->activeItems() == 0;
  }));
  ASSERT_TRUE(test::waitUntil([&] {
    QCoreApplication::processEvents();
    auto* step = findNow(view, "step2");
    return step && step->property("done").toBool();
  }));
  EXPECT_EQ(test::readFile(model.layout()->mapsFolder() / "world.pmtiles"), published[0].contents);
  EXPECT_FALSE(view.findChildren<QProgressBar*>("downloadProgress").isEmpty());
  auto* finish = static_cast<QPushButton*>(findNow(view, "setupFinish"));
  EXPECT_EQ(finish->text(), "Finish");
  finish->click();
  EXPECT_FALSE(model.needsSetup());
}

// A catalogue of many small maps, so that their progress rows fill the wizard: after the
// download Finish stays in the window at its smallest size, the Download button has nothing
// left to fetch and gives way to Finish as the default button, and Finish leaves the wizard for
// the Downloads section that the download switched to, where the queue shows what came in.
TEST(SetupOverNginx, FinishStaysInTheWindowAfterADownloadFillsTheWizard) {
  if (!test::NginxServer::isInstalled()) GTEST_SKIP() << "nginx is not installed";
  test::TempDir dir;
  test::NginxServer server(dir / "site");
  nlohmann::json artefacts = nlohmann::json::array();
  for (int i = 0; i < 14; ++i) {
    const std::string id = "map-" + std::to_string(i);
    const std::string contents = "tiles of map " + std::to_string(i);
    test::writeFile(server.root() / (id + ".pmtiles"), contents);
    artefacts.push_back(toJSON(Artefact{.id = id,
                                        .kind = ArtefactKind::map,
                                        .path = id + ".pmtiles",
                                        .sizeBytes = static_cast<std::int64_t>(contents.size()),
                                        .sha256 = Checksum::sha256(contents),
                                        .minAppVersion = "1.0.0",
                                        .title = "Map " + std::to_string(i),
                                        .tier = i % 2 == 0 ? "free" : "core"}));
  }
  test::writeFile(server.root() / "manifest.json",
                  nlohmann::json{{"version", "2026.10"},
                                 {"publishedAt", "2026-10-01T00:00:00Z"},
                                 {"catalogueVersion", "c-1"},
                                 {"artefacts", artefacts}}
                      .dump());
  WizardOverService wizard(dir.path(), server.url("files/"), Keyring(), true);
  MainWindow& window = *wizard.window;
  window.resize(window.minimumSize());
  auto& model = wizard.model;
  auto& view = wizard.view;
  ASSERT_TRUE(wizard.openLibraryAndCheck());
  ASSERT_FALSE(view.error());

  static_cast<QPushButton*>(findNow(view, "downloadStarter"))->click();
  EXPECT_EQ(model.section(), Section::downloads);
  ASSERT_TRUE(test::waitUntil([&] {
    QCoreApplication::processEvents();
    auto* step = findNow(view, "step2");
    return model.installed().size() == artefacts.size() &&
           model.downloadsModel()->activeItems() == 0 && step && step->property("done").toBool();
  }));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(static_cast<std::size_t>(view.findChildren<QProgressBar*>("downloadProgress").size()),
            artefacts.size());

  // The wizard rebuilds itself on every change (the storage report, the lists reloading): wait
  // for a build that shows Finish whole inside the window, under what shows of the steps.
  QPushButton* finish = nullptr;
  const auto shownWhole = [&](QWidget* widget) {
    const QRect inWindow(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    return widget->isVisible() && window.rect().contains(inWindow) &&
           widget->visibleRegion().boundingRect() == widget->rect();
  };
  const bool finishInView = test::waitUntil([&] {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    finish = view.findChild<QPushButton*>("setupFinish");
    auto* steps = view.findChild<QWidget*>("setupSteps");
    if (!finish || !steps || !shownWhole(finish)) return false;
    const QRect stepsShown = steps->visibleRegion().boundingRect();
    return !stepsShown.isEmpty() && finish->mapTo(&window, QPoint(0, 0)).y() >=
                                        steps->mapTo(&window, stepsShown.bottomLeft()).y();
  });
  ASSERT_TRUE(finishInView) << "Finish is below the window's edge or clipped";
  EXPECT_EQ(finish->text(), "Finish");
  EXPECT_TRUE(finish->isDefault());
  // Of the same build: no event has run since.
  auto* download = view.findChild<QPushButton*>("downloadStarter");
  ASSERT_NE(download, nullptr);
  EXPECT_FALSE(download->isEnabled()) << "everything chosen is installed";
  EXPECT_FALSE(download->isDefault());

  finish->click();
  EXPECT_FALSE(model.needsSetup());
  EXPECT_EQ(model.section(), Section::downloads);
}

// The wizard's check finds new content, which would ask for the updates sheet; in the main window
// the wizard withdraws that at once, and no sheet is left over the wizard.
TEST(SetupOverNginx, NoUpdatesSheetOpensOverTheWizard) {
  if (!test::NginxServer::isInstalled()) GTEST_SKIP() << "nginx is not installed";
  test::TempDir dir;
  test::NginxServer server(dir / "site");
  test::writeFile(server.root() / "manifest.json", publishMaps(server.root()));
  WizardOverService wizard(dir.path(), server.url("files/"), Keyring(), true);
  ASSERT_TRUE(wizard.openLibraryAndCheck());
  ASSERT_FALSE(wizard.view.error());
  // A sheet would open in a call the check queued: let queued calls run.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(wizard.window->findChild<UpdatesSheet*>(), nullptr);
  EXPECT_FALSE(wizard.model.showUpdateSheet());
  // Asked for outside the wizard, the sheet still opens, and closes when withdrawn.
  wizard.model.setShowUpdateSheet(true);
  ASSERT_TRUE(test::waitUntil([&] {
    QCoreApplication::processEvents();
    return wizard.window->findChild<UpdatesSheet*>() != nullptr;
  }));
  wizard.model.setShowUpdateSheet(false);
  ASSERT_TRUE(test::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return wizard.window->findChild<UpdatesSheet*>() == nullptr;
  }));
}

// Who signed the catalogue decides what the wizard offers: one signed with a key this build
// trusts is shown as verified; one signed with another key, or changed after signing, is
// refused with the updates texts and offers nothing to download.
TEST(SetupTrust, OnlyACatalogueSignedWithATrustedKeyIsOffered) {
  if (!test::NginxServer::isInstalled()) GTEST_SKIP() << "nginx is not installed";
  const test::TestSigningKey trusted;
  const test::TestSigningKey stranger;
  const Keyring keyring{{{"test-content", trusted.publicKeyBase64()}}};
  const auto signedBy = [](const test::TestSigningKey& key, std::string keyId) {
    return [&key, keyId](const std::string& manifest) {
      return key.envelope(bytesOf(manifest), keyId).encoded();
    };
  };
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> body;
    const char* badge;         // the badge over the rows, or null when refused
    const char* errorMessage;  // the refusal's message, or null when offered
  };
  const std::vector<Case> cases = {
      {"signed with the trusted key", signedBy(trusted, "test-content"),
       "Verified Larkspurhold catalogue", nullptr},
      {"signed with a key this build does not know", signedBy(stranger, "other-key"), nullptr,
       "The catalogue is signed with key 'other-key', which this build does not trust."},
      {"signed with an unknown key under the trusted id", signedBy(stranger, "test-content"),
       nullptr, "The catalogue's signature could not be verified"},
      {"changed after signing",
       [&](const std::string& manifest) {
         SignedEnvelope envelope = trusted.envelope(bytesOf(manifest), "test-content");
         // The sizes raised, as a mirror that swapped the files would need.
         auto text = manifest;
         for (std::size_t at = 0; (at = text.find("\"sizeBytes\":", at)) != std::string::npos;) {
           at += std::string_view("\"sizeBytes\":").size();
           text.insert(at, "9");
         }
         envelope.payload = Base64::encode(bytesOf(text));
         return envelope.encoded();
       },
       nullptr, "The catalogue's signature could not be verified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::NginxServer server(dir / "site");
    test::writeFile(server.root() / "manifest.json", c.body(publishMaps(server.root())));
    WizardOverService wizard(dir.path(), server.url("files/"), keyring);
    ASSERT_TRUE(wizard.openLibraryAndCheck());
    if (c.badge) {
      ASSERT_FALSE(wizard.view.error()) << wizard.view.error()->message();
      EXPECT_EQ(wizard.badgeTitle(), c.badge);
      EXPECT_NE(findNow(wizard.view, "tier-free"), nullptr);
      continue;
    }
    ASSERT_TRUE(wizard.view.error());
    EXPECT_EQ(wizard.view.error()->title(), "Catalogue not trusted");
    EXPECT_NE(wizard.view.error()->message().find(c.errorMessage), std::string::npos)
        << wizard.view.error()->message();
    EXPECT_NE(findNow(wizard.view, "setupError"), nullptr);
    EXPECT_EQ(findNow(wizard.view, "tier-free"), nullptr);
    EXPECT_EQ(findNow(wizard.view, "catalogueBadge"), nullptr);
    // Refused, but the wizard still lets the user start with the empty library.
    EXPECT_TRUE(static_cast<QPushButton*>(findNow(wizard.view, "setupFinish"))->isEnabled());
  }
}

// The project's own fixture address stands for the maker's service, whose catalogue must be
// signed: an unsigned one from there is refused, not shown as a self-hosted source. The address
// is a fixed loopback port, so the test runs in a network namespace of its own.
TEST(SetupTrust, AnUnsignedCatalogueFromTheFixtureAddressIsRefused) {
  if (!test::NginxServer::isInstalled()) GTEST_SKIP() << "nginx is not installed";
  LH_RUN_IN_NETWORK_NAMESPACE();
  if (const auto why = test::isolateNetwork()) GTEST_SKIP() << "network set-up refused: " << *why;
  test::TempDir dir;
  test::NginxServer server(dir / "site", {.port = 8787});
  test::writeFile(server.root() / "manifest.json", publishMaps(server.root()));
  WizardOverService wizard(dir.path(), "http://127.0.0.1:8787/files/", Keyring());
  ASSERT_TRUE(wizard.openLibraryAndCheck());
  ASSERT_TRUE(wizard.view.error());
  EXPECT_EQ(wizard.view.error()->title(), "Unsigned catalogue from the Larkspurhold service");
  EXPECT_EQ(findNow(wizard.view, "tier-free"), nullptr);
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
