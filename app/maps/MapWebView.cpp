/*
 * Builds the web view for the map page and limits it to a few URL schemes. The constructor sets up
 * a profile with its interceptor and scheme handlers, then the page with its settings and channel,
 * and finally gives the bridge a script runner; update() loads the page. Messages travel from
 * window.lhPost over the channel to PageMessages and on to MapBridge::receive(), while scripts go
 * the other way through the runner.
 */
#include "app/maps/MapWebView.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

#include "app/maps/MapBridge.h"
#include "app/maps/MapSchemeHandlers.h"
#include "core/maps/MapRules.h"
#include "core/maps/MapsService.h"

namespace lh {
namespace {

// Used for both navigation and single requests, so a scheme added here is opened for both.
bool isPageScheme(const QString& scheme) {
  return scheme == QLatin1String("lhweb") || scheme == QLatin1String("lhtiles") ||
         scheme == QLatin1String("about") || scheme == QLatin1String("blob") ||
         scheme == QLatin1String("data");
}

// Nothing but the page's own schemes, for every request of every frame and worker.
class MapInterceptor final : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (!isPageScheme(info.requestUrl().scheme())) info.block(true);
  }
};

// Receives the page's messages on the "lh" channel.
class PageMessages final : public QObject {
  Q_OBJECT
 public:
  PageMessages(MapBridge& bridge, QObject* parent) : QObject(parent), bridge_(&bridge) {}
  // Must stay invokable: the web channel exposes a plain method to the page's scripts neither by
  // name nor otherwise.
  Q_INVOKABLE void postMessage(const QVariant& message) {
    if (bridge_) bridge_->receive(message);
  }

 private:
  // Weak, because the bridge belongs to someone else and may be destroyed before the page.
  QPointer<MapBridge> bridge_;
};

class MapPage final : public QWebEnginePage {
 public:
  MapPage(QWebEngineProfile* profile, MapWebView* view) : QWebEnginePage(profile), view_(view) {}

 protected:
  // A refused address is reported through the view's signal, so a listener can decide what to do
  // with it; the page stays where it is.
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (MapWebView::allowsNavigation(url)) return true;
    if (view_) emit view_->navigationRefused(url);
    return false;
  }
  // Returning null means a link or script that asks for a new window gets none.
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

 private:
  QPointer<MapWebView> view_;
};

// Qt's own channel library comes first because the lines added after it use the QWebChannel class
// it defines. window.lhPost exists only once the channel has connected and run the callback, which
// can be later than the page's first scripts.
QString channelScript() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString script;
  if (file.open(QIODevice::ReadOnly)) script = QString::fromUtf8(file.readAll());
  script += QStringLiteral(
      "\nnew QWebChannel(qt.webChannelTransport, function (channel) {"
      " var lh = channel.objects.lh;"
      " window.lhPost = function (message) { lh.postMessage(message); }; });\n");
  return script;
}

}  // namespace

bool MapWebView::allowsNavigation(const QUrl& url) { return isPageScheme(url.scheme()); }

TilesSchemeHandler& MapWebView::tilesHandler() const { return *tiles_; }

MapWebView::MapWebView(std::filesystem::path webRoot, std::shared_ptr<const MapsService> service,
                       MapBridge& bridge, QWidget* parent)
    : QWebEngineView(parent) {
  // A profile made without a storage name is off the record, so it keeps its data in memory rather
  // than on disk.
  profile_ = std::make_unique<QWebEngineProfile>();
  profile_->setHttpCacheType(QWebEngineProfile::NoCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->setSpellCheckEnabled(false);
  // The profile does not take ownership of interceptors or scheme handlers, so they are made its
  // children and go away with it.
  profile_->setUrlRequestInterceptor(new MapInterceptor(profile_.get()));
  profile_->installUrlSchemeHandler("lhweb", new AssetSchemeHandler(std::move(webRoot), profile_.get()));
  tiles_ = new TilesSchemeHandler(std::move(service), profile_.get());
  profile_->installUrlSchemeHandler("lhtiles", tiles_);

  page_ = std::make_unique<MapPage>(profile_.get(), this);
  auto* settings = page_->settings();
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
  settings->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
  settings->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::WebGLEnabled, true);

  auto* channel = new QWebChannel(page_.get());
  // The name must match channel.objects.lh in channelScript().
  channel->registerObject(QStringLiteral("lh"), new PageMessages(bridge, channel));
  page_->setWebChannel(channel);
  QWebEngineScript script;
  script.setName(QStringLiteral("lhChannel"));
  script.setSourceCode(channelScript());
  // Runs before the page's own scripts and in their world, which is also where setWebChannel()
  // puts its transport by default. In another world the page could not see lhPost.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page_->scripts().insert(script);

  setPage(page_.get());
  setAccessibleName(QStringLiteral("Map"));
  // The bridge may call the runner after the page has gone. The weak pointer notices, and an
  // invalid result is still delivered, so that MapBridge::bounds() gets its answer.
  QPointer<QWebEnginePage> page = page_.get();
  bridge.attach(this, [page](const QString& text, std::function<void(const QVariant&)> result) {
    if (!page) {
      result(QVariant());
      return;
    }
    page->runJavaScript(text, QWebEngineScript::MainWorld,
                        [result = std::move(result)](const QVariant& value) { result(value); });
  });
}

// The order matters: the view lets go of the page, then the page is destroyed, then the profile,
// because a page must not outlive its profile.
MapWebView::~MapWebView() {
  setPage(nullptr);
  page_.reset();
  profile_.reset();
}

void MapWebView::update(const std::string& mapsKey, const std::optional<std::array<double, 3>>& fix) {
  // Only a changed key loads the page again. A new fix with the same key does nothing, since the
  // fix just goes into the address of the next load.
  if (loaded_ == mapsKey) return;
  loaded_ = mapsKey;
  page_->load(QUrl(QString::fromStdString(MapRules::pageAddress(fix))));
}

}  // namespace lh

#include "MapWebView.moc"
