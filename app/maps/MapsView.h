#pragma once
// The "Maps" section: the offline map page with the installed maps, a status line that says
// what map data is installed and where the marker is, and a toolbar to locate this computer,
// go to or set the home point, go to typed coordinates, copy the marker, fetch street detail
// for the area on screen, and the "Map Data" menu (installed maps, a region, the full world
// map, importing map files, the world overview from library updates). Map files dropped on the
// screen are imported.
//
// The list of maps is read again when the screen appears, when the library's content changes
// and after a map is moved to the trash; the page reloads only when that list changes.
//
// Threads: GUI thread only.

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "app/maps/RegionExtractSheet.h"
#include "core/maps/MapRules.h"
#include "core/maps/PMTilesHeader.h"

class QLabel;
class QLineEdit;
class QMenu;
class QToolBar;
class QToolButton;
class QAction;

namespace lh {

class AppModel;
class MapBridge;
class MapWebView;
class MapsService;

class MapsView : public QWidget {
  Q_OBJECT

 public:
  explicit MapsView(AppModel& model, QWidget* parent = nullptr);
  ~MapsView() override;

  MapBridge& bridge() const { return *bridge_; }
  const std::vector<OfflineMap>& maps() const { return maps_; }
  QString statusText() const;
  // Null when the map viewer is missing from this copy.
  MapWebView* webView() const { return web_; }
  QMenu* mapDataMenu() const { return mapDataMenu_; }
  // The region sheet while it is open.
  RegionExtractSheet* regionSheet() const { return sheet_; }

  void reloadMaps();
  void locateMe();
  void goHome();
  void setHomeToMarker();
  void setHomeToMyLocation();
  void goToTyped();
  void copyMarker();
  Q_INVOKABLE void downloadDetailHere();
  // Opens the region sheet with the last preset (none before "Download Detail Here").
  Q_INVOKABLE void showRegionSheet();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void refresh();
  // Makes the page anew when the library's maps service changed: its tiles handler keeps the
  // service it was made with.
  void followService();
  void rebuildMapDataMenu();
  void locateAfterAppearing();
  void showFix(bool includeHome);

  AppModel& model_;
  MapBridge* bridge_;
  MapWebView* web_ = nullptr;
  std::shared_ptr<MapsService> webService_;
  std::vector<OfflineMap> maps_;
  std::optional<RegionPreset> extractPreset_;
  QLabel* status_;
  QToolBar* toolbar_;
  QAction* locate_;
  QToolButton* home_;
  QAction* goHome_;
  QAction* setHomeToMarker_;
  QAction* setHomeToLocation_;
  QLineEdit* goto_;
  QAction* go_;
  QAction* copyMarker_;
  QMenu* mapDataMenu_;
  QPointer<RegionExtractSheet> sheet_;
};

}  // namespace lh
