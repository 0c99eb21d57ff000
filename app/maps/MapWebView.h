#pragma once
// The web view of the map page. It can reach nothing but the app's two schemes:
// - an off-the-record profile of its own (nothing outlives the view);
// - a request interceptor, in place before the first load, that lets through only lhweb,
//   lhtiles, about:, blob: and data: and blocks everything else (it fails closed);
// - a navigation policy with the same schemes, compared exactly; pages cannot open windows;
// - the "lh" channel (QWebChannel) over which the page posts its "pin" and "copy" messages
//   (window.lhPost), handed to the bridge.
//
// The page is loaded with the maps key and the first position the screen hands over, and
// loaded again only when the maps key changes (maps imported, extracted or removed); a new
// position alone never reloads it.
//
// Threads: GUI thread only.

#include <QPointer>
#include <QWebEngineView>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QWebChannel;
class QWebEngineProfile;
class QWebEnginePage;

namespace lh {

class MapBridge;
class MapsService;
class TilesSchemeHandler;

class MapWebView : public QWebEngineView {
  Q_OBJECT

 public:
  MapWebView(std::filesystem::path webRoot, std::shared_ptr<const MapsService> service,
             MapBridge& bridge, QWidget* parent = nullptr);
  ~MapWebView() override;

  // Loads the page unless it was last loaded with `mapsKey`. `fix` is (lat, lon, accuracy).
  void update(const std::string& mapsKey, const std::optional<std::array<double, 3>>& fix);
  const std::optional<std::string>& loadedKey() const { return loaded_; }
  // Whether a navigation to `url` is followed.
  static bool allowsNavigation(const QUrl& url);
  TilesSchemeHandler& tilesHandler() const;

 signals:
  // A navigation the policy refused.
  void navigationRefused(const QUrl& url);

 private:
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<QWebEnginePage> page_;
  TilesSchemeHandler* tiles_ = nullptr;
  std::optional<std::string> loaded_;
};

}  // namespace lh
