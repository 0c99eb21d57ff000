// The readiness, maintenance and backup screens' states for the screenshot tour, on the demo
// library.
#include <QDir>
#include <QWidget>

#include "app/care/CareScreens.h"
#include "app/care/CareViews.h"
#include "app/shell/AppModel.h"
#include "app/shell/TourSteps.h"

namespace lh {

using namespace std::chrono_literals;

namespace {

template <class View>
View* shownView(const char* name) {
  return qobject_cast<View*>(shownWidget(name));
}

}  // namespace

void addCareTourSteps(const TourContext& context, std::vector<TourStep>& steps) {
  AppModel& model = context.model;
  const auto openLibrary = [&model]() -> QString {
    if (model.libraryState().kind == LibraryState::Kind::ready) return {};
    const auto stored = model.settings().libraryPath();
    if (!stored) return "no library is stored";
    model.openLibrary(*stored);
    return {};
  };
  steps.push_back({.name = "readiness-not-run",
                   .enter =
                       [&model, openLibrary] {
                         if (auto why = openLibrary(); !why.isEmpty()) return why;
                         model.setSection(Section::readiness);
                         return QString();
                       },
                   .shown = [&model]() -> QWidget* {
                     return model.readinessReport() ? nullptr : shownWidget("screen-readiness");
                   }});
  steps.push_back({.name = "readiness-running",
                   .enter =
                       [&model] {
                         model.runReadinessDrill();
                         return QString();
                       },
                   .shown = [&model]() -> QWidget* {
                     const auto& report = model.readinessReport();
                     if (!model.readinessRunning() || !report || report->items.size() < 3) return nullptr;
                     return shownWidget("screen-readiness");
                   },
                   .settle = 100ms});
  steps.push_back({.name = "readiness-result",
                   .enter = [] { return QString(); },
                   .shown = [&model]() -> QWidget* {
                     if (model.readinessRunning() || !model.readinessReport()) return nullptr;
                     return shownWidget("screen-readiness");
                   },
                   .deadline = 60s});
  steps.push_back({.name = "maintenance-verified",
                   .enter =
                       [&model] {
                         model.setSection(Section::maintenance);
                         return QString();
                       },
                   .shown = []() -> QWidget* {
                     auto* view = shownView<MaintenanceView>("screen-maintenance");
                     if (!view) return nullptr;
                     auto& screen = view->screen();
                     if (!screen.verifying() && !screen.verifyReport().finished) screen.verifyAll();
                     return screen.verifyReport().finished && !screen.verifying() ? view : nullptr;
                   },
                   .deadline = 60s});
  steps.push_back({.name = "maintenance-rebuilt",
                   .enter = [] { return QString(); },
                   .shown = []() -> QWidget* {
                     auto* view = shownView<MaintenanceView>("screen-maintenance");
                     if (!view) return nullptr;
                     auto& screen = view->screen();
                     if (!screen.rebuilding() && !screen.rebuildStatus()) screen.rebuildIndex();
                     return !screen.rebuilding() && screen.rebuildStatus() &&
                                    screen.rebuildStatus()->starts_with("Rebuilt")
                                ? view
                                : nullptr;
                   },
                   .deadline = 60s});
  steps.push_back({.name = "backup-idle",
                   .enter =
                       [&model] {
                         model.setSection(Section::backup);
                         return QString();
                       },
                   .shown = [] { return shownWidget("screen-backup"); }});
  steps.push_back({.name = "backup-verified",
                   .enter = [] { return QString(); },
                   .shown = []() -> QWidget* {
                     auto* view = shownView<BackupView>("screen-backup");
                     if (!view) return nullptr;
                     auto& screen = view->screen();
                     if (!screen.running() && !screen.report().finished)
                       screen.backUp((QDir::tempPath() + "/larkspurhold-tour-backup").toStdString());
                     return screen.report().finished && !screen.running() ? view : nullptr;
                   },
                   .deadline = 120s});
}

}  // namespace lh
