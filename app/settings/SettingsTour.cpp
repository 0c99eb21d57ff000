// The screenshot tour's states of the scenario cards, each settings tab and the first-run
// wizard (last, since it leaves the demo library).

#include <QDir>
#include <QWidget>

#include "app/scenarios/ScenariosScreen.h"
#include "app/settings/SetupView.h"
#include "app/shell/AppModel.h"
#include "app/shell/TourSteps.h"
#include "core/storage/AppSettings.h"

namespace lh {

void addSettingsTourSteps(const TourContext& context, std::vector<TourStep>& steps) {
  AppModel& model = context.model;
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
                         [&model, reopen, tab] {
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
  steps.push_back({.name = "setup-after-check",
                   .enter =
                       [] {
                         auto* view = qobject_cast<SetupView*>(shownWidget("setupView"));
                         if (view == nullptr) return QString("the setup wizard is not shown");
                         const auto folder = std::filesystem::path(QDir::tempPath().toStdString()) /
                                             "larkspurhold-tour-library";
                         std::filesystem::remove_all(folder);
                         view->openFolder(folder);
                         return QString();
                       },
                   .shown = []() -> QWidget* {
                     auto* view = qobject_cast<SetupView*>(shownWidget("setupView"));
                     return view && !view->checking() && view->error() ? view : nullptr;
                   },
                   .deadline = std::chrono::seconds(60)});
}

}  // namespace lh
