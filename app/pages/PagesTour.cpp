// The Saved Pages screen's states for the screenshot tour, on the demo library's saved pages.

#include <QAbstractButton>
#include <QVariant>
#include <QWidget>

#include "app/pages/PagesScreen.h"
#include "app/shell/AppModel.h"
#include "app/shell/TourSteps.h"
#include "core/storage/AppSettings.h"
#include "core/assistant/SourceRef.h"
#include "core/pages/PageService.h"

namespace lh {

using namespace std::chrono_literals;

// Appends the steps in an order they depend on: the first opens the library, shows the section and
// clears query and selection, and the later ones build on that. Each `enter` returns an empty
// string or the reason it could not go on, and each `shown` gives null until its widgets are
// there. The lambdas keep a reference to the model, which must therefore outlive the steps.
void addPagesTourSteps(const TourContext& context, std::vector<TourStep>& steps) {
  AppModel& model = context.model;
  const auto screenWhen = [](const char* name) {
    // The named widget is the condition, the whole screen is the picture. The name is kept as a
    // bare pointer, so pass string literals only.
    return [name]() -> QWidget* {
      return shownWidget(name) != nullptr ? shownWidget("screen-pages") : nullptr;
    };
  };
  // The tour's library states run before the areas' and leave the app waiting for a drive:
  // the stored library (a copy of the demo with its saved pages) is opened again first.
  steps.push_back({.name = "pages-list",
                   .enter =
                       [&model] {
                         if (model.libraryState().kind != LibraryState::Kind::ready) {
                           const auto stored = model.settings().libraryPath();
                           if (!stored) return QString("no library is stored");
                           model.openLibrary(*stored);
                         }
                         model.setSection(Section::pages);
                         // Query and selection live in the app model and survive leaving the
                         // screen, so both are reset for a plain list.
                         model.pagesScreen().setQuery("");
                         model.pagesScreen().setSelected(std::nullopt);
                         return QString();
                       },
                   .shown = screenWhen("pageList")});
  steps.push_back({.name = "pages-search-hits",
                   .enter =
                       [&model] {
                         model.pagesScreen().setQuery("water");
                         return QString();
                       },
                   .shown =
                       [&model]() -> QWidget* {
                         // The hit list comes up as soon as the query is set, while the search
                         // starts only after the typing delay. Without the test for hits the
                         // picture could show “No matches”.
                         if (model.pagesScreen().hits().empty() || !shownWidget("hitList"))
                           return nullptr;
                         return shownWidget("screen-pages");
                       },
                   .leave = [&model] { model.pagesScreen().setQuery(""); }});
  steps.push_back({.name = "pages-save-form",
                   .enter =
                       [&model] {
                         auto* button = qobject_cast<QAbstractButton*>(shownWidget("savePageButton"));
                         if (button == nullptr) return QString("the Save a Page button is not shown");
                         // Set before the click, because opening the form copies this link into
                         // its field and Save is enabled only when there is one.
                         model.pagesScreen().setNewURL("https://example.org/first-aid/burns");
                         button->click();
                         return QString();
                       },
                   .shown = [] { return shownWidget("saveForm"); },
                   .leave =
                       [] {
                         // Hiding is enough: the view's event filter answers it with
                         // setShowAdd(false), so the button can open the form again.
                         if (QWidget* form = shownWidget("saveForm")) form->hide();
                       }});
  // This step has a deadline and a settling time of its own: a web view must start and load a
  // file, and the passage is looked for only once a load has finished.
  steps.push_back({.name = "pages-reader",
                   .enter =
                       [&model] {
                         // The page id is derived from this address, so it has to be the address
                         // of a page the library holds.
                         const std::string url = "https://example.org/water/boiling";
                         model.open(SourceRef::page(PageService::pageID(url),
                                                    "Making water safe to drink", url),
                                    "rolling boil");
                         return QString();
                       },
                   .shown = []() -> QWidget* {
                     QWidget* view = shownWidget("pageWebView");
                     // The view can be on screen before its file is; while “loading” is true the
                     // picture might be blank or half drawn.
                     if (view == nullptr || view->property("loading").toBool()) return nullptr;
                     return shownWidget("screen-pages");
                   },
                   .deadline = 30s,
                   .settle = 1500ms});
}

// Destructive: it deletes each page of the open library without asking, so add it after the steps
// that need pages.
void addEmptyPagesTourStep(const TourContext& context, std::vector<TourStep>& steps) {
  AppModel& model = context.model;
  // The tour runs on its own copy of the demo library, so its pages may go; after every other
  // picture of the library, which should show them.
  steps.push_back({.name = "pages-empty",
                   .enter =
                       [&model] {
                         const auto pages = model.pageService();
                         if (!pages) return QString("no library is open");
                         for (const SavedPage& page : pages->allPages()) pages->deletePage(page);
                         // The deletes went straight to the service, past PagesBody, so the
                         // selection has to be cleared here or the reader would keep a page that
                         // is gone.
                         model.pagesScreen().setSelected(std::nullopt);
                         model.reloadLibrary();
                         model.setSection(Section::pages);
                         return QString();
                       },
                   .shown = []() -> QWidget* {
                     return shownWidget("noSavedPages") != nullptr ? shownWidget("screen-pages")
                                                                   : nullptr;
                   }});
}

}  // namespace lh
