// The video screens' states in the screenshot tour: a source with its videos ticked, the add
// form, the large-batch confirmation, and a video playing with its transcript and subtitle line.

#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/shell/AppModel.h"
#include "app/shell/TourSteps.h"
#include "app/sources/SourcesScreen.h"
#include "app/sources/SourcesState.h"
#include "app/sources/SourcesView.h"
#include "core/setup/SettingsRules.h"

namespace lh {

namespace {

SourcesView* sourcesView() { return qobject_cast<SourcesView*>(shownWidget("screen-sources")); }

// The tour's library steps end with the library's drive gone: open it again.
void ensureLibrary(AppModel& model) {
  if (model.layout()) return;
  if (const auto path = model.settings().libraryPath()) {
    try {
      model.openLibrary(*path);
    } catch (const std::exception&) {
      // The step then names what it could not show.
    }
  }
}

// Shows the sources screen, then (once it is up) selects its first source and ticks every
// new video; `then` runs after that.
void tickDemoSource(AppModel& model, std::function<void(SourcesView&)> then = {}) {
  ensureLibrary(model);
  model.setSection(Section::sources);
  QTimer::singleShot(300, &model, [then] {
    SourcesView* view = sourcesView();
    if (view == nullptr) return;
    view->state().reloadSources();
    if (view->state().sources().empty()) return;
    view->state().screen().setSelected(view->state().sources().front());
    view->state().loadVideos();
    view->state().selectAllNew();
    if (then) then(*view);
  });
}

// The sources screen once its videos are ticked.
QWidget* tickedSources() {
  SourcesView* view = sourcesView();
  return view && !view->state().screen().checked().empty() ? view : nullptr;
}

}  // namespace

void addVideosTourSteps(const TourContext& context, std::vector<TourStep>& steps) {
  AppModel& model = context.model;
  steps.push_back({.name = "sources-ticked",
                   .enter =
                       [&model] {
                         tickDemoSource(model);
                         return QString();
                       },
                   .shown = tickedSources});
  steps.push_back({.name = "sources-add-form",
                   .enter =
                       [&model] {
                         tickDemoSource(model, [](SourcesView& view) { view.openAddForm(); });
                         return QString();
                       },
                   .shown = [] { return shownWidget("addSourceForm"); },
                   .leave =
                       [] {
                         if (QWidget* form = shownWidget("addSourceForm")) form->hide();
                       }});
  auto threshold = std::make_shared<std::int64_t>(0);
  steps.push_back(
      {.name = "sources-batch-dialog",
       .enter =
           [&model, threshold] {
             // The smallest threshold Settings offers: the demo channel's videos still to
             // download come to more, so the confirmation shows a size a user can choose.
             *threshold = model.settings().batchConfirmBytes();
             model.settings().setBatchConfirmBytes(SettingsRules::batchConfirmChoices[0]);
             // The confirmation is modal: it opens from the event loop.
             tickDemoSource(model, [](SourcesView& view) {
               QTimer::singleShot(0, &view, [&view] { view.state().downloadSelected(); });
             });
             return QString();
           },
       .shown = [] { return shownWidget("sourcesBatchConfirmation"); },
       .leave =
           [&model, threshold] {
             if (auto* box = qobject_cast<QMessageBox*>(shownWidget("sourcesBatchConfirmation"))) {
               box->reject();
             }
             if (*threshold > 0) model.settings().setBatchConfirmBytes(*threshold);
           }});
  steps.push_back({.name = "videos-player",
                   .enter =
                       [&model] {
                         ensureLibrary(model);
                         model.setSection(Section::videos);
                         model.setPendingVideo(PendingVideo{"demo-water", 6.5});
                         return QString();
                       },
                   .shown = [] { return shownWidget("videoPlayerPane"); },
                   .settle = std::chrono::milliseconds(2500)});
}

}  // namespace lh
