// The screenshot tour's states of the scenario cards, each settings tab and the first-run
// wizard (last, since it leaves the demo library): before and after a failed check, with the
// starter catalogue's tier rows, with the starter library installed, and that end again at the
// window's smallest size.

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <memory>
#include <utility>

#include "app/scenarios/ScenariosScreen.h"
#include "app/settings/SetupView.h"
#include "app/shell/AppModel.h"
#include "app/shell/TourSteps.h"
#include "core/care/RosettaStatus.h"
#include "core/storage/AppSettings.h"

namespace lh {

namespace {

// A child of the wizard by name, leaving out the widgets its last refresh has let go of.
template <class T>
T* wizardChild(QWidget* view, const char* name) {
  // Lets a missing view pass through as a missing child, so callers can check once, on the result.
  if (view == nullptr) return nullptr;
  // Refreshed-away widgets keep their names until their deferred deletion runs, and findChild
  // could return one of them. A null receiver covers all objects of this thread, so a pointer
  // found earlier may be gone after this call.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return view->findChild<T*>(QLatin1String(name));
}

}  // namespace

// Appends the steps in an order they depend on: the later wizard steps use the view and library
// folder that earlier ones left behind. The lambdas run after this function has returned, so local
// helpers are captured by value, while model refers to the application's own object. An enter
// function returns an empty string on success and otherwise the reason it could not set up its
// state.
void addSettingsTourSteps(const TourContext& context, std::vector<TourStep>& steps) {
  AppModel& model = context.model;
  // Brings the stored library back when the current one is not ready; without a stored path it
  // does nothing.
  const auto reopen = [&model] {
    if (model.libraryState().kind != LibraryState::Kind::ready) {
      if (const auto stored = model.settings().libraryPath()) model.openLibrary(*stored);
    }
  };
  steps.push_back({.name = "scenarios-card",
                   .enter =
                       [&model, reopen] {
                         reopen();
                         model.setSection(Section::scenarios);
                         return QString();
                       },
                   .shown = [&model]() -> QWidget* {
                     // Nothing here picks a card: ScenariosView selects the first one when it is
                     // shown. Until that has happened the result is null, meaning not ready yet.
                     return model.scenariosScreen().selected() ? shownWidget("screen-scenarios")
                                                               : nullptr;
                   }});
  const std::pair<const char*, SettingsTab> tabs[] = {{"settings-general", SettingsTab::general},
                                                      {"settings-ai-model", SettingsTab::models},
                                                      {"settings-updates", SettingsTab::updates},
                                                      {"settings-about", SettingsTab::about}};
  for (const auto& [name, tab] : tabs) {
    steps.push_back({.name = QString::fromLatin1(name),
                     .enter =
                         [&model, reopen, tab = tab] {
                           reopen();
                           model.setSection(Section::settings);
                           model.setSettingsTab(tab);
                           return QString();
                         },
                     .shown = [] { return shownWidget("screen-settings"); }});
  }
  // The wizard: first as a newcomer sees it, then after a library folder was opened and the
  // availability check has run.
  steps.push_back({.name = "setup-wizard",
                   .enter =
                       [&model] {
                         model.startNewLibrary();
                         return QString();
                       },
                   .shown = [] { return shownWidget("setupView"); }});
  // The wizard on a computer whose kiwix-serve is built for another processor and that has no
  // emulator for it (posed: the other processor, no handler registered).
  auto posedMachine = std::make_shared<std::pair<std::string, std::filesystem::path>>();
  steps.push_back({.name = "setup-wizard-emulator",
                   .enter =
                       [&model, posedMachine] {
                         *posedMachine = {model.machineArchitecture, model.binfmtFolder};
                         const auto none = std::filesystem::path(QDir::tempPath().toStdString()) /
                                           "larkspurhold-tour-binfmt";
                         std::error_code error;
                         std::filesystem::create_directories(none, error);
                         // Poses as the processor this computer does not have: arm64 becomes
                         // x86_64, and anything else becomes arm64. The folder created above is
                         // there to hold no handler entries.
                         model.machineArchitecture =
                             RosettaStatus::machineArchitecture() == "arm64" ? "x86_64" : "arm64";
                         model.binfmtFolder = none;
                         // Has to follow both assignments, since the check below reads the result
                         // computed here.
                         model.computeRosettaMissing();
                         if (!model.rosettaMissing()) return QString("kiwix-serve is not found");
                         return QString();
                       },
                   .shown = []() -> QWidget* {
                     auto* view = shownWidget("setupView");
                     return view && view->findChild<QWidget*>("setupEmulator") ? view : nullptr;
                   },
                   .leave =
                       [&model, posedMachine] {
                         // Puts the real values back and computes again, so that the following
                         // steps do not run with the posed processor.
                         model.machineArchitecture = posedMachine->first;
                         model.binfmtFolder = posedMachine->second;
                         model.computeRosettaMissing();
                       }});
  // Deletes whatever an earlier run left under this name in the temporary folder and returns the
  // path without creating it. The names must therefore be ones that only the tour uses.
  const auto freshFolder = [](const char* name) {
    const auto folder = std::filesystem::path(QDir::tempPath().toStdString()) / name;
    std::filesystem::remove_all(folder);
    return folder;
  };
  steps.push_back({.name = "setup-after-check",
                   .enter =
                       [freshFolder] {
                         auto* view = qobject_cast<SetupView*>(shownWidget("setupView"));
                         if (view == nullptr) return QString("the setup wizard is not shown");
                         view->openFolder(freshFolder("larkspurhold-tour-library"));
                         return QString();
                       },
                   .shown = []() -> QWidget* {
                     auto* view = qobject_cast<SetupView*>(shownWidget("setupView"));
                     // Waits for a check that has ended with an error; one still running, or ended
                     // without an error, does not count as shown.
                     return view && !view->checking() && view->error() ? view : nullptr;
                   },
                   .deadline = std::chrono::seconds(60)});
  // With the starter catalogue of a local update service (scripts/screenshots.sh starts one):
  // the tier rows, then the starter library downloaded and installed.
  steps.push_back(
      {.name = "setup-tiers",
       .enter =
           [&model, freshFolder] {
             const auto service = qEnvironmentVariable("LARKSPURHOLD_SCREENSHOT_UPDATES_URL");
             if (service.isEmpty()) return QString("LARKSPURHOLD_SCREENSHOT_UPDATES_URL is not set");
             auto* view = qobject_cast<SetupView*>(shownWidget("setupView"));
             if (view == nullptr) return QString("the setup wizard is not shown");
             // An earlier step may have left a banner; it is closed so that it does not appear in
             // the next picture. Having none is fine.
             if (auto* dismiss = wizardChild<QAbstractButton>(view, "bannerDismiss")) {
               dismiss->click();
             }
             // Set before the wizard starts over and opens the folder, so that whatever reads the
             // variable from then on gets the tour's service. It stays set for the rest of the
             // process.
             qputenv("LARKSPURHOLD_UPDATES_URL", service.toUtf8());
             model.startNewLibrary();
             view->openFolder(freshFolder("larkspurhold-tour-starter"));
             return QString();
           },
       .shown = []() -> QWidget* {
         auto* view = qobject_cast<SetupView*>(shownWidget("setupView"));
         // The check has to be over and the free tier's row present, so a check that ends without
         // tier rows leaves the step waiting.
         return view && !view->checking() && wizardChild<QWidget>(view, "tier-free") ? view
                                                                                     : nullptr;
       },
       .deadline = std::chrono::seconds(60)});
  steps.push_back(
      {.name = "setup-installed",
       .enter =
           [] {
             auto* view = qobject_cast<SetupView*>(shownWidget("setupView"));
             // Relies on the tier rows of the step before. A missing view also ends up here as a
             // null button and is reported as nothing to download.
             auto* download = wizardChild<QPushButton>(view, "downloadStarter");
             if (download == nullptr) return QString("the wizard offers nothing to download");
             if (!download->isEnabled()) return QString("the wizard's Download button is off");
             download->click();
             return QString();
           },
       .shown = []() -> QWidget* {
         auto* view = qobject_cast<SetupView*>(shownWidget("setupView"));
         auto* step = wizardChild<QWidget>(view, "step2");
         // Reads the property by name, so this file needs no type for the step; an unset property
         // converts to false and counts as not done.
         return step && step->property("done").toBool() ? view : nullptr;
       },
       .deadline = std::chrono::seconds(120)});
  // The same end at the window's smallest size, where the progress rows fill the wizard,
  // scrolled to the last step: Finish stays in view under it.
  auto previousSize = std::make_shared<QSize>();
  steps.push_back(
      {.name = "setup-finish",
       .enter =
           [&window = context.window, previousSize] {
             if (shownWidget("setupView") == nullptr)
               return QString("the setup wizard is not shown");
             *previousSize = window.size();
             // The old size is saved just before, because leave has only that copy to restore
             // from.
             window.resize(window.minimumSize());
             return QString();
           },
       .shown = [&window = context.window]() -> QWidget* {
         auto* view = qobject_cast<SetupView*>(shownWidget("setupView"));
         auto* finish = wizardChild<QPushButton>(view, "setupFinish");
         auto* scroll = wizardChild<QScrollArea>(view, "setupScroll");
         // Resizing may take effect later than the call, so the actual size is compared here,
         // along with the button's text.
         if (!finish || finish->text() != QStringLiteral("Finish") || !scroll ||
             window.size() != window.minimumSize()) {
           return nullptr;
         }
         QScrollBar* bar = scroll->verticalScrollBar();
         // Scrolls only once the window has its smallest size, because the bar's maximum depends
         // on the height that is left.
         bar->setValue(bar->maximum());
         return view;
       },
       .leave = [&window = context.window, previousSize] { window.resize(*previousSize); }});
}

}  // namespace lh
