#pragma once
// The sandboxed web view that shows reference articles (server mode) and saved pages (file
// mode) with no way out to the network:
// - its own off-the-record profile: no cookies, cache or storage outlive the view, and no other
//   view shares its rules;
// - a request interceptor on that profile, in force before the first page exists, that lets a
//   load through only when WebSandbox::allowsRequest says so (the content rule list for the
//   local server, files of the granted folder);
// - a navigation policy (WebSandbox::allowsNavigation) on its page; refused links are not
//   opened anywhere else, and pages cannot open windows;
// - scripts only in server mode, with the dark-appearance style injected at document end.
//
// A view whose rule list cannot be compiled is not sandboxed: it blocks every request, follows
// no navigation and loads nothing, so it stays empty rather than showing a page unprotected.
//
// After each finished navigation the view reports the page's title (when not empty) and its
// address with its back/forward state; a failed load is logged and not reported.
//
// The web engine gives a request no time-out of its own, so in server mode each load is timed:
// one that has not finished after `loadTimeout` (60 s unless set otherwise) is stopped and
// reported with loadTimedOut. Every load reports its start and end (loadingChanged), so the
// screen can show that an article is on its way.
//
// Threads: GUI thread only.

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include <chrono>
#include <memory>
#include <optional>

#include "app/reference/WebSandbox.h"

class QPrinter;
class QWebEngineProfile;

namespace lh {

class ContentRuleList;
class RuleListCache;

class WebView : public QWebEngineView {
  Q_OBJECT
  // Whether a page is loading; read by name where the web engine is not linked (the
  // screenshot tour in the executable).
  Q_PROPERTY(bool loading READ isLoading)

 public:
  static constexpr std::chrono::milliseconds defaultLoadTimeout{std::chrono::seconds(60)};

  // `cache` gives the rule list (the app's shared cache unless a test brings its own).
  explicit WebView(WebViewMode mode, QWidget* parent = nullptr);
  WebView(WebViewMode mode, RuleListCache& cache, QWidget* parent = nullptr);
  ~WebView() override;

  const WebViewMode& mode() const { return mode_; }
  // False when the blocking could not be set up: the view then never loads anything.
  bool isSandboxed() const { return rules_ != nullptr; }

  // Loads `url` unless it is the address this view was last asked to load, so handing the view
  // the same address again leaves the user's own navigation where it is.
  void setAddress(const QUrl& url);
  // Opens `url` as the user's explicit choice: loads it unless the page shown (or being
  // loaded) is that address already. A page whose last load failed or timed out is loaded again.
  void open(const QUrl& url);
  const std::optional<QUrl>& lastLoaded() const { return lastLoaded_; }
  // The address of the page shown after the last finished navigation.
  const std::optional<QUrl>& shownURL() const { return shownURL_; }
  bool isLoading() const { return page_ != nullptr && page_->isLoading(); }

  // How long a load in server mode may take before it is stopped; applies from the next load.
  void setLoadTimeout(std::chrono::milliseconds timeout) { loadTimer_.setInterval(timeout); }
  std::chrono::milliseconds loadTimeout() const { return loadTimer_.intervalAsDuration(); }

  // Page zoom, 1.0 being 100 %; kept across navigations.
  void setZoom(double zoom);
  double zoom() const { return zoom_; }
  // Finds `text` in the page (forward, ignoring case, wrapping) and gives the view the focus;
  // nothing for an empty text.
  void find(const QString& text);
  // Shows the print dialog and prints the page as chosen there (a printer or a PDF file).
  void print();
  // Writes the page as a PDF file; pdfPrinted reports the outcome.
  void printToPdf(const QString& file);

 signals:
  void titleReported(const QString& title);
  void navigationReported(const QUrl& url, bool canGoBack, bool canGoForward);
  // The outcome of each find: how many matches the page holds.
  void findFinished(int matches);
  void pdfPrinted(const QString& file, bool success);
  // A navigation the policy refused.
  void navigationRefused(const QUrl& url);
  // A load started (true) or ended in any way (false).
  void loadingStateChanged(bool loading);
  // A load in server mode did not finish in time and was stopped.
  void loadTimedOut(const QUrl& url);

 private:
  void load(const QUrl& url);
  void navigationFinished(bool ok);
  void loadBegan();
  void loadEnded(bool ok);
  void timeOut();

  WebViewMode mode_;
  std::shared_ptr<const ContentRuleList> rules_;
  // Declared before the page so that it outlives it: the engine needs the profile until the
  // page is gone.
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<QWebEnginePage> page_;
  std::optional<QUrl> lastLoaded_;
  std::optional<QUrl> shownURL_;
  double zoom_ = 1.0;
  QTimer loadTimer_;
  bool lastLoadFailed_ = false;
  std::unique_ptr<QPrinter> printer_;
};

}  // namespace lh
