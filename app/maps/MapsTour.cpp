// The map screen's states for the screenshot tour: the map over the demo library's maps, the
// "Map Data" menu, and the region sheet filled from the area on screen.

#include <QMenu>

#include <exception>
#include <QMetaObject>
#include <QWidget>

#include "app/shell/AppModel.h"
#include "app/shell/TourSteps.h"

namespace lh {

using namespace std::chrono_literals;

void addMapsTourSteps(const TourContext& context, std::vector<TourStep>& steps) {
  AppModel* model = &context.model;
  steps.push_back({.name = "maps-screen",
                   .enter =
                       [model]() -> QString {
                         // Earlier states may have left the app waiting for a drive: the maps
                         // are shown on the library the settings name.
                         if (!model->layout()) {
                           const auto path = model->settings().libraryPath();
                           if (!path) return QStringLiteral("no library to open");
                           try {
                             model->openLibrary(*path);
                           } catch (const std::exception& error) {
                             return QStringLiteral("opening the library failed: ") + error.what();
                           }
                         }
                         model->setSection(Section::maps);
                         return QString();
                       },
                   // Once the map page itself has loaded (it names itself "Map"): a copy
                   // without its page shows the "missing" state, which is not this state.
                   .shown = []() -> QWidget* {
                     QWidget* screen = shownWidget(QStringLiteral("screen-maps"));
                     if (screen == nullptr) return nullptr;
                     for (QWidget* child : screen->findChildren<QWidget*>()) {
                       if (child->inherits("QWebEngineView") &&
                           child->property("title").toString() == QLatin1String("Map")) {
                         return screen;
                       }
                     }
                     return nullptr;
                   },
                   .deadline = 30s,
                   // The page draws its tiles and labels in software under the virtual display.
                   .settle = 6s});
  steps.push_back({.name = "maps-menu",
                   .enter =
                       [] {
                         auto* screen = shownWidget(QStringLiteral("screen-maps"));
                         auto* button = screen ? screen->findChild<QWidget*>(QStringLiteral("actionMapData")) : nullptr;
                         auto* menu = screen ? screen->findChild<QMenu*>(QStringLiteral("mapDataMenu")) : nullptr;
                         if (!button || !menu) return QStringLiteral("the maps screen is not shown");
                         menu->popup(button->mapToGlobal(QPoint(0, button->height())));
                         return QString();
                       },
                   .shown = []() -> QWidget* {
                     auto* screen = shownWidget(QStringLiteral("screen-maps"));
                     auto* menu = screen ? screen->findChild<QMenu*>(QStringLiteral("mapDataMenu")) : nullptr;
                     return menu && menu->isVisible() ? menu : nullptr;
                   },
                   .settle = 800ms,
                   .leave =
                       [] {
                         auto* screen = shownWidget(QStringLiteral("screen-maps"));
                         if (auto* menu = screen ? screen->findChild<QMenu*>(QStringLiteral("mapDataMenu")) : nullptr) {
                           menu->hide();
                         }
                       }});
  steps.push_back({.name = "maps-region-sheet",
                   .enter =
                       [] {
                         auto* slot = shownWidget(QStringLiteral("screen-maps"));
                         if (!slot) return QStringLiteral("the maps screen is not shown");
                         // The section's slot holds the screen made by the web module.
                         for (QWidget* screen : slot->findChildren<QWidget*>()) {
                           // The sheet itself, as the menu's "Download a Region…" opens it:
                           // "Download Detail Here" refuses the whole-world view the tour
                           // starts with.
                           if (screen->metaObject()->indexOfMethod("showRegionSheet()") >= 0) {
                             QMetaObject::invokeMethod(screen, "showRegionSheet");
                             return QString();
                           }
                         }
                         return QStringLiteral("the maps screen is not built");
                       },
                   .shown = [] { return shownWidget(QStringLiteral("regionExtractSheet")); },
                   .settle = 800ms,
                   .leave =
                       [model] {
                         if (auto* sheet = shownWidget(QStringLiteral("regionExtractSheet"))) sheet->close();
                         // No banner of the maps states is left over the next screens.
                         const auto banners = model->banners();
                         for (const auto& banner : banners) model->dismissBanner(banner);
                       }});
}

}  // namespace lh
