/*
 * Shows web pages in a profile of their own behind two gates: an interceptor checks requests
 * against the mode and the rule list, and the page checks navigations against the mode. The
 * constructor loads the rule list, prepares the profile and only then makes the page, whose
 * signals drive the rest. Load start and end run the timer and the failure flag; a successful load
 * restores the zoom and reports title, address and history.
 */
#include "app/reference/WebView.h"

#include <QGuiApplication>
#include <QPalette>
#include <QPrintDialog>
#include <QPrinter>
#include <QWebEngineFindTextResult>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

#include "app/reference/RuleListCache.h"
#include "core/storage/Log.h"

namespace lh {
namespace {

// Lets a request through only when the sandbox allows it; with no rule list, nothing passes.
class SandboxInterceptor final : public QWebEngineUrlRequestInterceptor {
 public:
  SandboxInterceptor(WebViewMode mode, std::shared_ptr<const ContentRuleList> rules,
                     QObject* parent)
      : QWebEngineUrlRequestInterceptor(parent), mode_(std::move(mode)), rules_(std::move(rules)) {}

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (!rules_ || !WebSandbox::allowsRequest(mode_, *rules_, info.requestUrl())) {
      info.block(true);
    }
  }

 private:
  // The interceptor has its own copy of the mode and a share in the list, so a check never reaches
  // into the view.
  const WebViewMode mode_;
  const std::shared_ptr<const ContentRuleList> rules_;
};

// The page's navigation policy; the decision depends neither on the frame nor on the kind of
// navigation.
class SandboxedPage final : public QWebEnginePage {
 public:
  SandboxedPage(QWebEngineProfile* profile, WebViewMode mode, bool sandboxed, WebView* view)
      : QWebEnginePage(profile), mode_(std::move(mode)), sandboxed_(sandboxed), view_(view) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    // With sandboxed_ false every navigation is refused, even about: and data: addresses.
    if (sandboxed_ && WebSandbox::allowsNavigation(mode_, url)) return true;
    if (view_) emit view_->navigationRefused(url);
    return false;
  }

 private:
  const WebViewMode mode_;
  const bool sandboxed_;
  QPointer<WebView> view_;
};

// Text lighter than the window behind it means dark: a window lightness of 40 with text at 230
// gives true, and equal values give false.
bool desktopIsDark() {
  const QPalette palette = QGuiApplication::palette();
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

void configure(QWebEngineSettings& settings, const WebViewMode& mode) {
  const bool server = mode.kind == WebViewMode::Kind::localServer;
  // Scripts run only on pages of the local server. File access is the reverse: a saved page needs
  // it for images and styles beside it, and the interceptor still limits those to the granted
  // folder.
  settings.setAttribute(QWebEngineSettings::JavascriptEnabled, server);
  settings.setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings.setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  settings.setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  settings.setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, !server);
  settings.setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
  settings.setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
  settings.setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
  settings.setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings.setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
}

}  // namespace

WebView::WebView(WebViewMode mode, QWidget* parent)
    : WebView(std::move(mode), RuleListCache::shared(), parent) {}

WebView::WebView(WebViewMode mode, RuleListCache& cache, QWidget* parent)
    : QWebEngineView(parent), mode_(std::move(mode)) {
  const bool server = mode_.kind == WebViewMode::Kind::localServer;
  // Reads mode_ because the parameter has been moved from. File mode passes no allowed address, so
  // its list blocks all network loads.
  rules_ = cache.load(server ? std::optional<QUrl>(mode_.location) : std::nullopt);

  // Off the record: no storage name, nothing written to disk, nothing kept after the view.
  profile_ = std::make_unique<QWebEngineProfile>();
  profile_->setHttpCacheType(QWebEngineProfile::NoCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->setSpellCheckEnabled(false);
  // In force before the page exists, so no request of any page escapes it.
  profile_->setUrlRequestInterceptor(new SandboxInterceptor(mode_, rules_, profile_.get()));

  // The page keeps the answer isSandboxed() gives at this point, so whatever that depends on has
  // to be set before.
  page_ = std::make_unique<SandboxedPage>(profile_.get(), mode_, isSandboxed(), this);
  configure(*page_->settings(), mode_);
  // The script runs in the main world, where configure() enables JavaScript for server mode only.
  if (server) {
    QWebEngineScript script;
    script.setName(QStringLiteral("darkAppearance"));
    script.setSourceCode(ContentRules::darkModeScript(desktopIsDark()));
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page_->scripts().insert(script);
  }
  setPage(page_.get());

  // A failure is only logged here; loadEnded() sets the failure flag from loadFinished. A stopped
  // load takes neither branch.
  connect(page_.get(), &QWebEnginePage::loadingChanged, this,
          [this](const QWebEngineLoadingInfo& info) {
            if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
              navigationFinished(true);
            } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
              Log::pages().error("page failed to load: {}", info.errorString().toStdString());
            }
          });
  loadTimer_.setSingleShot(true);
  loadTimer_.setInterval(defaultLoadTimeout);
  connect(&loadTimer_, &QTimer::timeout, this, &WebView::timeOut);
  connect(page_.get(), &QWebEnginePage::loadStarted, this, &WebView::loadBegan);
  connect(page_.get(), &QWebEnginePage::loadFinished, this, &WebView::loadEnded);
  connect(page_.get(), &QWebEnginePage::pdfPrintingFinished, this, &WebView::pdfPrinted);
  // Printing goes on after print() returns and uses the printer until this signal, so it cannot be
  // released earlier.
  connect(this, &QWebEngineView::printFinished, this, [this](bool) { printer_.reset(); });
}

WebView::~WebView() {
  // The page goes before its profile, and both before the view's own teardown.
  page_.reset();
  profile_.reset();
}

// Compares with the last address requested, not the one on show, so setting the same value again
// does not pull a reader back from a link they followed.
void WebView::setAddress(const QUrl& url) {
  if (lastLoaded_ == url) return;
  load(url);
}

// Compares with the page's current address, so it does return to a page the reader has left, and
// it retries the same address after a failure or timeout.
void WebView::open(const QUrl& url) {
  if (page_->url() == url && !lastLoadFailed_) return;
  load(url);
}

void WebView::load(const QUrl& url) {
  // Remembered even when nothing is loaded, so a repeated setAddress() with this URL returns
  // early.
  lastLoaded_ = url;
  if (!isSandboxed()) return;
  page_->load(url);
}

void WebView::navigationFinished(bool) {
  shownURL_ = page_->url();
  // Applied after each successful load, so that the new page takes the factor last given to
  // setZoom().
  page_->setZoomFactor(zoom_);
  const QString title = page_->title();
  if (!title.isEmpty()) emit titleReported(title);
  emit navigationReported(page_->url(), page_->history()->canGoBack(),
                          page_->history()->canGoForward());
}

void WebView::loadBegan() {
  lastLoadFailed_ = false;
  // Saved pages are local files; only the local server can keep a load waiting.
  if (mode_.kind == WebViewMode::Kind::localServer) loadTimer_.start();
  emit loadingStateChanged(true);
}

void WebView::loadEnded(bool ok) {
  loadTimer_.stop();
  // Success does not clear the flag: a load that timeOut() has marked as failed stays so, whatever
  // result the stop reports.
  if (!ok) lastLoadFailed_ = true;
  emit loadingStateChanged(false);
}

void WebView::timeOut() {
  // requestedUrl() names the address being waited for, while url() may still give the previous
  // page.
  const QUrl url = page_->requestedUrl();
  Log::pages().error("page failed to load: timed out after {} ms: {}", loadTimer_.interval(),
                     url.toString().toStdString());
  // Set before the signal goes out, so a receiver that calls open() with this address gets a new
  // load.
  lastLoadFailed_ = true;
  page_->triggerAction(QWebEnginePage::Stop);
  emit loadTimedOut(url);
}

void WebView::setZoom(double zoom) {
  // Stored even when the page already has this factor, because navigationFinished() applies it to
  // later pages.
  zoom_ = zoom;
  if (page_->zoomFactor() != zoom) page_->setZoomFactor(zoom);
}

void WebView::find(const QString& text) {
  // Empty text ends here without findFinished being emitted.
  if (text.isEmpty()) return;
  setFocus();
  // The result arrives later, so the callback holds a QPointer and does nothing if the view is
  // gone by then.
  page_->findText(text, {}, [view = QPointer<WebView>(this)](const QWebEngineFindTextResult& result) {
    if (view) emit view->findFinished(result.numberOfMatches());
  });
}

void WebView::print() {
  // printer_ also marks printing as busy: a second call during the dialog or a running job does
  // nothing. Cancelling the dialog must therefore reset it, or the view could not print again.
  if (!window() || printer_) return;
  printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  QPrintDialog dialog(printer_.get(), this);
  dialog.setWindowTitle(tr("Print or save as PDF"));
  if (dialog.exec() != QDialog::Accepted) {
    printer_.reset();
    return;
  }
  QWebEngineView::print(printer_.get());
}

// Returns before the file is written; pdfPrinted reports the outcome.
void WebView::printToPdf(const QString& file) { page_->printToPdf(file); }

}  // namespace lh
