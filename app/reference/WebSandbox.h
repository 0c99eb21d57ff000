#pragma once
// The rules that keep an embedded web view offline: where its pages may come from (its mode),
// which requests its content rule list blocks, and which navigations it follows. Pure QtCore
// values and functions; the web view (WebView.h) enforces them through a request interceptor
// and its page's navigation policy, and the offline map's view reuses the same rule lists.
//
// The rule lists keep the WebKit content-blocker form (a JSON array of rules, each a "trigger"
// with a "url-filter" and an "action" of "block" or "ignore-previous-rules") and its
// identifiers, so one list reads the same wherever it is used.
//
// Everything fails closed: a request the rules do not speak about is refused unless it is one
// of the page's own kinds (about:, data:, blob:, and in file mode a file under the granted
// folder).
//
// Threads: the functions are pure and safe from any thread; a compiled ContentRuleList is
// immutable and may be read from several threads at once (the engine asks on its IO thread).

#include <QByteArray>
#include <QByteArrayList>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <optional>
#include <string>
#include <vector>

#include "core/storage/Error.h"

namespace lh {

// Where a web view's pages may come from.
struct WebViewMode {
  enum class Kind { localFile, localServer };
  Kind kind = Kind::localServer;
  // localFile: the folder (a file URL) whose files the view may read; localServer: the root
  // of the local server (the reference engine's baseURL).
  QUrl location;

  static WebViewMode localFile(QUrl readAccess) { return {Kind::localFile, std::move(readAccess)}; }
  static WebViewMode localServer(QUrl base) { return {Kind::localServer, std::move(base)}; }
  bool operator==(const WebViewMode&) const = default;
};

// A rule list that could not be compiled (text that is not a rule list, an unknown action, a
// url-filter that is not a valid expression).
class ContentRuleError : public Error {
 public:
  using Error::Error;
};

namespace ContentRules {

// "larkspurhold-block-network", followed for an allowed URL by "-" + its host ("" when none)
// + "-" + its port (0 when none): 127.0.0.1:8765 gives "larkspurhold-block-network-127.0.0.1-8765".
std::string identifier(const std::optional<QUrl>& allowed);

// The rule list as UTF-8 JSON: web, web-socket and FTP loads blocked; when the allowed URL has
// both a host and a port, a last rule lifting the block for exactly "http://HOST:PORT/".
QByteArray rulesJSON(const std::optional<QUrl>& allowed);

// The user script that darkens articles in a dark appearance. With `forceDark` the style
// applies whatever the page engine believes the colour scheme is (the engine here does not
// follow the desktop's dark theme).
QString darkModeScript(bool forceDark);

}  // namespace ContentRules

// A compiled rule list. Rules are read in order: a matching "block" rule blocks the load, a
// matching "ignore-previous-rules" rule cancels every earlier match. url-filters match anywhere
// in the address unless anchored, ignoring case, as in the WebKit content blocker.
class ContentRuleList {
 public:
  // Throws ContentRuleError when `json` is not a rule list this blocker understands.
  static ContentRuleList compile(std::string identifier, const QByteArray& json);

  const std::string& identifier() const { return identifier_; }
  bool blocks(const QUrl& url) const;

 private:
  struct Rule {
    QRegularExpression filter;
    bool ignoresPreviousRules = false;
  };
  std::string identifier_;
  std::vector<Rule> rules_;
};

namespace WebSandbox {

// The URL of a folder written as a file URL ending in "/".
QUrl folderURL(const QString& folder);

// Whether a load of `url` (a page, a frame, an image, a script, a socket…) may go ahead in a
// view of `mode` whose rule list is `rules`:
// - about:, data: and blob: loads stay inside the page: allowed;
// - http, https, ws, wss and ftp: allowed unless the rule list blocks them;
// - file: only in file mode, and only a file inside the granted folder (links resolved, so a
//   link inside the folder cannot lead out of it);
// - any other scheme: refused.
bool allowsRequest(const WebViewMode& mode, const ContentRuleList& rules, const QUrl& url);

// Whether the view follows a navigation to `url` (the address bar's kind of load):
// - server mode: addresses of the local server's origin whose path lies under its root;
// - file mode: files inside the granted folder;
// - either mode: about:, data: and blob:;
// - nothing else: an empty or unreadable address is refused, and a refused link is not opened
//   anywhere else.
bool allowsNavigation(const WebViewMode& mode, const QUrl& url);

// The Chromium switches the app's web engine needs, to be added to QTWEBENGINE_CHROMIUM_FLAGS
// before the first web view is made: WebRTC may not use UDP outside a proxy, so a page cannot
// reach the network (or learn the machine's addresses) through it.
QByteArrayList chromiumFlags();
// Adds chromiumFlags() to the QTWEBENGINE_CHROMIUM_FLAGS of this process, keeping what is
// there. Call before the first web view is made (main() calls it before the QApplication).
void addChromiumFlags();

// Whether this process, run by the user with id `effectiveUser`, can show web views: the web
// engine refuses to run as the administrator (user 0) with its sandbox on, and then ends the
// whole process the moment a view is made. False only for user 0 when the environment has not
// turned the sandbox off (QTWEBENGINE_DISABLE_SANDBOX set, whatever its value, as the engine
// reads it, or "--no-sandbox" among QTWEBENGINE_CHROMIUM_FLAGS): only a person who set that on
// purpose runs pages from downloaded books as the administrator with no sandbox around them.
bool canShowWebViewsAs(unsigned effectiveUser);

}  // namespace WebSandbox

}  // namespace lh
