// The video screens' states in the screenshot tour: a source with its videos ticked, the add
// form, the large-batch confirmation, a video playing with its transcript, subtitle line and
// the controls the pointer brings up, and the same video paused with its controls.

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
#include "app/videos/PlayerControlsState.h"
#include "app/videos/VideoPlayerPane.h"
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

VideoPlayerPane* playerPane() {
  return qobject_cast<VideoPlayerPane*>(shownWidget("videoPlayerPane"));
}

// Shows the demo's water video in the player from `seconds` on.
QString playDemoVideo(AppModel& model, double seconds) {
  ensureLibrary(model);
  model.setSection(Section::videos);
  model.setPendingVideo(PendingVideo{"demo-water", seconds});
  return QString();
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
  // The pointer over the picture brings the controls up; the tour stands in for it, again at
  // each look, so that they stay up until the picture is taken.
  steps.push_back({.name = "videos-player-playing",
                   .enter = [&model] { return playDemoVideo(model, 6.5); },
                   .shown = []() -> QWidget* {
                     VideoPlayerPane* pane = playerPane();
                     if (pane == nullptr || !pane->controls().isPlaying() ||
                         pane->controls().position() < 6.6) {
                       return nullptr;
                     }
                     pane->controls().userActive();
                     return pane;
                   },
                   .settle = std::chrono::milliseconds(2000),
                   .leave =
                       [] {
                         if (VideoPlayerPane* pane = playerPane()) pane->controls().pointerLeft();
                       }});
  steps.push_back({.name = "videos-player-paused",
                   .enter = [&model] { return playDemoVideo(model, 23); },
                   .shown = []() -> QWidget* {
                     VideoPlayerPane* pane = playerPane();
                     if (pane == nullptr || pane->controls().position() < 23.2) return nullptr;
                     // Paused once the picture at the new place has come.
                     if (pane->controls().isPlaying()) {
                       pane->controls().togglePlay();
                       return nullptr;
                     }
                     return pane;
                   },
                   .settle = std::chrono::milliseconds(1500)});
}

}  // namespace lh
