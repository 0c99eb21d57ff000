/*
 * Builds the maps section and connects its toolbar, the location service and the installed maps to
 * the page through one bridge. Library changes enter at reloadMaps, which swaps the web view if
 * the maps service is another one, reads the list again and hands its key to the page. Changes of
 * pin, typed text, location or import state end in refresh, which sets the status line and what
 * can be pressed. web_ stays null when the viewer's script is missing, so code that uses it checks
 * first. Callbacks that may run after the view is gone hold a QPointer to it.
 */
#include "app/maps/MapsView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "app/maps/LocationService.h"
#include "app/maps/MapBridge.h"
#include "app/maps/MapWebView.h"
#include "app/maps/MapsScreen.h"
#include "app/maps/RegionExtractSheet.h"
#include "app/shell/AppModel.h"
#include "app/shell/FileManager.h"
#include "app/shell/Icons.h"
#include "app/shell/SmallViews.h"
#include "core/maps/Coordinates.h"
#include "core/maps/MapsService.h"
#include "core/storage/Resources.h"

namespace lh {

namespace {

// Keeps the order (lat, lon, accuracy) that MapWebView::update expects; no fix stays nullopt
// rather than becoming a point at 0, 0.
std::optional<std::array<double, 3>> asTriple(const std::optional<LocationService::Fix>& fix) {
  if (!fix) return std::nullopt;
  return std::array{fix->lat, fix->lon, fix->accuracy};
}

}  // namespace

// The widgets and actions are made before the model's signals are connected and before reloadMaps
// runs, because refresh uses their pointers unchecked and they have no initial value in the class.
MapsView::MapsView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), bridge_(new MapBridge(this)) {
  setObjectName(QStringLiteral("screen-maps"));
  setAcceptDrops(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QWidget;
  auto* headerLayout = new QVBoxLayout(header);
  headerLayout->setContentsMargins(16, 10, 16, 6);
  headerLayout->setSpacing(2);
  auto* title = new QLabel(tr("Maps"));
  title->setFont(textFont(TextStyle::title2));
  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("mapsStatus"));
  status_->setFont(textFont(TextStyle::callout));
  setTextColor(status_, secondaryColor(status_->palette()));
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  headerLayout->addWidget(title);
  headerLayout->addWidget(status_);
  layout->addWidget(header);

  toolbar_ = new QToolBar;
  toolbar_->setObjectName(QStringLiteral("mapsToolbar"));
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toolbar_->setIconSize(QSize(16, 16));
  locate_ = toolbar_->addAction(icon("location.fill"), tr("Locate Me"), this, &MapsView::locateMe);
  locate_->setObjectName(QStringLiteral("actionLocateMe"));
  locate_->setToolTip(tr("Center the map on this computer's location"));

  auto* homeMenu = new QMenu(this);
  goHome_ = homeMenu->addAction(tr("Go Home"), this, &MapsView::goHome);
  goHome_->setObjectName(QStringLiteral("actionGoHome"));
  setHomeToMarker_ =
      homeMenu->addAction(tr("Set Home to Marker"), this, &MapsView::setHomeToMarker);
  setHomeToMarker_->setObjectName(QStringLiteral("actionSetHomeToMarker"));
  setHomeToLocation_ =
      homeMenu->addAction(tr("Set Home to My Location"), this, &MapsView::setHomeToMyLocation);
  setHomeToLocation_->setObjectName(QStringLiteral("actionSetHomeToMyLocation"));
  home_ = new QToolButton;
  home_->setObjectName(QStringLiteral("actionHome"));
  home_->setText(tr("Home"));
  home_->setIcon(icon("house"));
  home_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  home_->setPopupMode(QToolButton::InstantPopup);
  home_->setMenu(homeMenu);
  home_->setToolTip(tr("A saved point for when location is unavailable offline"));
  toolbar_->addWidget(home_);

  auto* spacer = new QWidget;
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar_->addWidget(spacer);

  goto_ = new QLineEdit;
  goto_->setObjectName(QStringLiteral("mapsGoTo"));
  goto_->setPlaceholderText(tr("Go to lat, lon"));
  goto_->setFixedWidth(190);
  goto_->setToolTip(tr("Decimal (39.74, -104.99) or degrees-minutes-seconds"));
  connect(goto_, &QLineEdit::returnPressed, this, &MapsView::goToTyped);
  // Go is enabled by the presence of text alone, so each edit runs refresh; whether the text is a
  // position is decided in goToTyped.
  connect(goto_, &QLineEdit::textChanged, this, &MapsView::refresh);
  toolbar_->addWidget(goto_);
  go_ = toolbar_->addAction(icon("arrow.right.circle"), tr("Go"), this, &MapsView::goToTyped);
  go_->setObjectName(QStringLiteral("actionGo"));
  copyMarker_ =
      toolbar_->addAction(icon("doc.on.doc"), tr("Copy Marker"), this, &MapsView::copyMarker);
  copyMarker_->setObjectName(QStringLiteral("actionCopyMarker"));
  copyMarker_->setToolTip(tr("Copy the marker's coordinates"));
  auto* detail =
      toolbar_->addAction(icon("square.and.arrow.down.on.square"), tr("Download Detail Here"), this,
                          &MapsView::downloadDetailHere);
  detail->setObjectName(QStringLiteral("actionDownloadDetailHere"));
  detail->setToolTip(
      tr("Fetch street-level detail for the area currently on screen (needs internet once)"));

  mapDataMenu_ = new QMenu(this);
  mapDataMenu_->setObjectName(QStringLiteral("mapDataMenu"));
  auto* mapData = new QToolButton;
  mapData->setObjectName(QStringLiteral("actionMapData"));
  mapData->setText(tr("Map Data"));
  mapData->setIcon(icon("square.stack.3d.up"));
  mapData->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  mapData->setPopupMode(QToolButton::InstantPopup);
  mapData->setMenu(mapDataMenu_);
  mapData->setToolTip(tr("Installed regions, downloads and imports"));
  // The menu is filled each time it is about to open, so its rows and enabled states match the
  // maps and downloads of that moment.
  connect(mapDataMenu_, &QMenu::aboutToShow, this, &MapsView::rebuildMapDataMenu);
  toolbar_->addWidget(mapData);
  layout->addWidget(toolbar_);

  const auto webRoot = Resources::folder() / "web";
  if (!std::filesystem::exists(webRoot / "maplibre-gl.js")) {
    layout->addWidget(
        new EmptyState("exclamationmark.triangle", tr("Map viewer is missing from this copy"),
                       tr("Please reinstall Larkspurhold.")),
        1);
  } else {
    // Kept beside the view so that followService can tell later whether the model has moved to
    // another service.
    webService_ = model_.mapsService();
    web_ = new MapWebView(webRoot, webService_, *bridge_, this);
    layout->addWidget(web_, 1);
  }

  connect(bridge_, &MapBridge::pinChanged, this, &MapsView::refresh);
  connect(bridge_, &MapBridge::copyRequested, this,
          [](const QString& text) { QGuiApplication::clipboard()->setText(text); });
  connect(&model_, &AppModel::libraryGenerationChanged, this, &MapsView::reloadMaps);
  connect(&model_, &AppModel::libraryChanged, this, &MapsView::reloadMaps);
  connect(&model_.mapsScreen(), &MapsScreen::importingChanged, this, &MapsView::refresh);
  connect(&model_.location(), &LocationService::changed, this, &MapsView::refresh);

  reloadMaps();
  if (web_) web_->update(MapRules::mapsKey(maps_), asTriple(model_.location().bestFix()));
  refresh();
  // The timer has this view as its context object, so it does not fire into a view destroyed
  // within the 1.5 seconds.
  QTimer::singleShot(1500, this, &MapsView::locateAfterAppearing);
}

MapsView::~MapsView() = default;

QString MapsView::statusText() const {
  return toQString(MapRules::statusText(maps_, model_.mapsScreen().importing(), bridge_->pin()));
}

// Recomputes everything from the current state and keeps none of its own, so any signal may call
// it at any time after construction. With a pin but no home, for example, Copy Marker and Set Home
// to Marker are enabled while Go Home is not.
void MapsView::refresh() {
  status_->setText(statusText());
  auto& location = model_.location();
  locate_->setEnabled(!location.locating());
  locate_->setIcon(icon(location.locating() ? "location.circle" : "location.fill"));
  goHome_->setEnabled(location.home().has_value());
  setHomeToMarker_->setEnabled(bridge_->pin().has_value());
  setHomeToLocation_->setEnabled(location.current().has_value());
  go_->setEnabled(!goto_->text().isEmpty());
  copyMarker_->setEnabled(bridge_->pin().has_value());
}

// Must run before the page is updated: a new view has no loaded key, so the update that follows
// loads its page even when the list of maps is the same as before. The bridge is passed on to the
// new view, so it outlives the swap.
void MapsView::followService() {
  if (!web_ || model_.mapsService() == webService_) return;
  webService_ = model_.mapsService();
  auto* fresh = new MapWebView(Resources::folder() / "web", webService_, *bridge_, this);
  // The layout hands back the old view's item, which is ours to delete.
  delete layout()->replaceWidget(web_, fresh);
  // The old view is deleted once control is back in the event loop, not in the middle of the
  // signal that led here.
  web_->deleteLater();
  web_ = fresh;
}

// Without a service the list becomes empty, which is then shown like a library with no maps. The
// key is computed from the new list, so maps_ has to be replaced before the update; an unchanged
// key leaves the page as it is.
void MapsView::reloadMaps() {
  followService();
  const auto service = model_.mapsService();
  auto fresh = service ? service->maps() : std::vector<OfflineMap>{};
  if (fresh != maps_) maps_ = std::move(fresh);
  if (web_) web_->update(MapRules::mapsKey(maps_), asTriple(model_.location().bestFix()));
  refresh();
}

// With includeHome the fix is bestFix(), otherwise the current one; when there is none the bridge
// is not called.
void MapsView::showFix(bool includeHome) {
  const auto fix = includeHome ? model_.location().bestFix() : model_.location().current();
  if (fix) bridge_->setLocation(fix->lat, fix->lon, fix->accuracy);
}

// The result holds either a fix or an error. On an error the best fix still known is shown first
// and the error is reported after it, so the map can move even though locating failed.
void MapsView::locateMe() {
  QPointer<MapsView> self = this;
  model_.location().locate([self](const LocationService::Result& result) {
    if (!self) return;
    if (const auto* fix = std::get_if<LocationService::Fix>(&result)) {
      self->bridge_->setLocation(fix->lat, fix->lon, fix->accuracy);
      return;
    }
    self->showFix(true);
    self->model_.report(std::get<UserFacingError>(result));
  });
}

// The unasked attempt after the screen appears: it is skipped when a current fix is known or a
// request is running, and unlike locateMe it drops a failure without a report.
void MapsView::locateAfterAppearing() {
  auto& location = model_.location();
  if (location.current() || location.locating()) return;
  QPointer<MapsView> self = this;
  location.locate([self](const LocationService::Result& result) {
    if (!self) return;
    if (const auto* fix = std::get_if<LocationService::Fix>(&result)) {
      self->bridge_->setLocation(fix->lat, fix->lon, fix->accuracy);
    }
  });
}

void MapsView::goHome() {
  if (const auto& home = model_.location().home()) bridge_->goTo(home->lat, home->lon, 12.0);
}

// The pin is a pair of latitude and longitude, in that order; swapping them would store a
// different place as home.
void MapsView::setHomeToMarker() {
  if (const auto& pin = bridge_->pin()) model_.location().setHome(pin->first, pin->second);
}

void MapsView::setHomeToMyLocation() {
  if (const auto& current = model_.location().current())
    model_.location().setHome(current->lat, current->lon);
}

// Return in the field gets here even while Go is disabled, so the text may be empty. Text that
// cannot be read as a position is reported and the map is not moved.
void MapsView::goToTyped() {
  const auto position = parseCoordinates(goto_->text().toStdString());
  if (!position) {
    model_.report(MapRules::unreadableCoordinates());
    return;
  }
  bridge_->goTo(position->lat, position->lon);
}

void MapsView::copyMarker() {
  if (const auto& pin = bridge_->pin()) {
    QGuiApplication::clipboard()->setText(
        toQString(MapRules::markerCopyText(pin->first, pin->second)));
  }
}

// The bounds arrive through a callback, so the decision is made there. A refusal returns before
// extractPreset_ is written, and an earlier preset therefore stays the one the menu's region item
// opens with.
void MapsView::downloadDetailHere() {
  QPointer<MapsView> self = this;
  bridge_->bounds([self](std::optional<GeoBounds> bounds) {
    if (!self) return;
    const auto decision = MapRules::downloadDetailHere(bounds);
    if (decision.refusal) {
      self->model_.report(*decision.refusal);
      return;
    }
    self->extractPreset_ = decision.preset;
    self->showRegionSheet();
  });
}

// One sheet at a time: sheet_ is a QPointer and the sheet deletes itself on closing, which makes
// the pointer null and lets the next call through. open() returns at once, so nothing here may
// depend on the sheet's outcome.
void MapsView::showRegionSheet() {
  if (sheet_) return;
  sheet_ = new RegionExtractSheet(model_, extractPreset_, bridge_, this);
  sheet_->setAttribute(Qt::WA_DeleteOnClose);
  sheet_->open();
}

// Works from maps_ as last read by reloadMaps and does not ask the service again.
void MapsView::rebuildMapDataMenu() {
  mapDataMenu_->clear();
  mapDataMenu_->addSection(tr("Installed map data"));
  if (maps_.empty()) {
    auto* none = mapDataMenu_->addAction(tr("None yet"));
    none->setEnabled(false);
  }
  for (const auto& map : maps_) {
    auto* row = mapDataMenu_->addMenu(toQString(MapRules::mapRowTitle(map)));
    auto* info = row->addAction(toQString(MapRules::mapInfoLine(map)));
    info->setEnabled(false);
    if (!map.isWorldOverview()) {
      // The row keeps its own copy of the map, because maps_ can be replaced while the menu's
      // actions still exist. A map without a header has no area to fit, and choosing it does
      // nothing.
      row->addAction(tr("Show on Map"), this, [this, map] {
        if (map.header) bridge_->fit(*map.header);
      });
    }
    row->addAction(tr("Show in File Manager"), this, [map] {
      // When the file itself cannot be revealed, its folder is opened instead.
      if (!revealInFileManager(map.fileURL)) {
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(QString::fromStdString(map.fileURL.parent_path().string())));
      }
    });
    // The write check comes before the question, so nobody confirms something that is then
    // refused. The service is asked for only after the answer, and the list is read again so that
    // the page and the status line follow.
    row->addAction(tr("Move to Trash…"), this, [this, map] {
      if (model_.refuseWrites()) return;
      if (!confirmAlert(this, toQString(MapRules::trashQuestion(map)),
                        toQString(MapRules::trashDetail(map)), tr("Move to Trash"))) {
        return;
      }
      if (const auto service = model_.mapsService()) service->deleteMap(map);
      reloadMaps();
    });
  }
  mapDataMenu_->addSeparator();
  auto* region =
      mapDataMenu_->addAction(tr("Download a Region…"), this, &MapsView::showRegionSheet);
  region->setObjectName(QStringLiteral("actionDownloadARegion"));
  // Decides both the title and the enabled state: the item can be chosen only when there is no
  // detailed world map and none is being downloaded.
  const bool detailed = model_.hasDetailedWorldMap();
  auto* world =
      mapDataMenu_->addAction(toQString(MapRules::worldMapItemTitle(detailed)), this, [this] {
        // The model asks its question through this callback, which returns false without showing
        // an alert when the view is gone.
        QPointer<MapsView> self = this;
        model_.downloadWorldMap([self](const std::string& message, const std::string& detail) {
          return self && confirmAlert(self, toQString(message), toQString(detail), tr("Download"));
        });
      });
  world->setObjectName(QStringLiteral("actionFullWorldMap"));
  world->setEnabled(!detailed && !model_.isDownloadingWorldMap());
  auto* import = mapDataMenu_->addAction(tr("Import Map File…"), this, [this] {
    for (const auto& file :
         chooseFiles(this, {"pmtiles"}, tr("Import"), true, tr("Choose .pmtiles map files."))) {
      model_.importMapFile(file);
    }
  });
  import->setObjectName(QStringLiteral("actionImportMapFile"));
  if (!MapRules::hasWorldOverview(maps_)) {
    // The overview is a map artefact of the library catalogue: a check the user asked for
    // fetches the catalogue and shows what it offers.
    auto* overview = mapDataMenu_->addAction(tr("Get the World Overview (Library Updates)"), this,
                                             [this] { model_.checkForLibraryUpdates(true); });
    overview->setObjectName(QStringLiteral("actionGetTheWorldOverviewLibraryUpdates"));
  }
}

// Takes a drag with any URLs; they are sorted out on the drop, where a web link is skipped and a
// local file beside it is still imported.
void MapsView::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MapsView::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  for (const QUrl& url : event->mimeData()->urls()) {
    if (!url.isLocalFile()) continue;
    model_.importFiles(url.toLocalFile().toStdString());
  }
}

}  // namespace lh
