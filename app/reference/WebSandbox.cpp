/*
 * Decides from a view's mode and its rule list whether a URL may be loaded or navigated to. The
 * rule list is written as JSON and compiled into ordered regular expressions, which the request
 * check consults for network schemes only. File URLs are settled by comparing resolved paths, and
 * server navigations by comparing origin and path. The remaining functions build the dark style
 * script and read or extend the engine's environment variables.
 */
#include "app/reference/WebSandbox.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QtGlobal>

namespace lh {
namespace {

const QString blockAction = QStringLiteral("block");
const QString ignorePreviousRulesAction = QStringLiteral("ignore-previous-rules");

QJsonObject rule(const QString& urlFilter, const QString& type) {
  return QJsonObject{{"trigger", QJsonObject{{"url-filter", urlFilter}}},
                     {"action", QJsonObject{{"type", type}}}};
}

// The host as a literal inside a url-filter: "." written as "\.", and any other character
// that could act as an expression escaped too, so no host can widen the exception.
QString hostPattern(const QString& host) {
  QString pattern;
  for (const QChar c : host) {
    const bool plain = c.isLetterOrNumber() || c == u'-';
    if (!plain) pattern += u'\\';
    pattern += c;
  }
  return pattern;
}

bool isPageOwnScheme(const QString& scheme) {
  return scheme == u"about" || scheme == u"data" || scheme == u"blob";
}

// These are the schemes that rulesJSON() blocks. One added here needs a block rule there as well,
// because blocks() answers false for an address no rule matches and allowsRequest() would then let
// it through.
bool isNetworkScheme(const QString& scheme) {
  return scheme == u"http" || scheme == u"https" || scheme == u"ws" || scheme == u"wss" ||
         scheme == u"ftp";
}

// Whether `url` names an existing file inside the folder `folder` (a file URL), with links
// resolved on both sides.
bool isInsideFolder(const QUrl& url, const QUrl& folder) {
  if (!url.isLocalFile() || !folder.isLocalFile()) return false;
  const QString root = QFileInfo(folder.toLocalFile()).canonicalFilePath();
  const QString file = QFileInfo(url.toLocalFile()).canonicalFilePath();
  // canonicalFilePath() is empty for a path that does not exist. Without this test an empty root
  // would become "/" below and match every absolute Unix path.
  if (root.isEmpty() || file.isEmpty()) return false;
  return file.startsWith(root.endsWith(u'/') ? root : root + u'/');
}

// Makes a missing port comparable with a written one: http without a port and http with port 80
// both give 80. The caller compares the schemes first.
int effectivePort(const QUrl& url) {
  const int fallback = url.scheme() == u"https" ? 443 : 80;
  return url.port(fallback);
}

}  // namespace

namespace ContentRules {

std::string identifier(const std::optional<QUrl>& allowed) {
  std::string name = "larkspurhold-block-network";
  if (!allowed) return name;
  // Scheme and path stay out of the name because rulesJSON() ignores them too. RuleListCache keys
  // its lists by this name, so anything the rules come to depend on must also appear here.
  name += "-" + allowed->host().toStdString();
  name += "-" + std::to_string(std::max(allowed->port(), 0));
  return name;
}

QByteArray rulesJSON(const std::optional<QUrl>& allowed) {
  QJsonArray rules{rule(QStringLiteral("^https?://.*"), blockAction),
                   rule(QStringLiteral("^wss?://.*"), blockAction),
                   rule(QStringLiteral("^ftp://.*"), blockAction)};
  if (allowed && !allowed->host().isEmpty() && allowed->port() >= 0) {
    const QString filter = QStringLiteral("^http://") + hostPattern(allowed->host()) + u':' +
                           QString::number(allowed->port()) + QStringLiteral("/.*");
    rules.append(rule(filter, ignorePreviousRulesAction));
  }
  return QJsonDocument(rules).toJson(QJsonDocument::Compact);
}

QString darkModeScript(bool forceDark) {
  const QString rules = QStringLiteral(
      "html { filter: invert(0.92) hue-rotate(180deg); background: #fff !important; } "
      "img, video, canvas, picture, [style*=\"background-image\"] { filter: invert(1) "
      "hue-rotate(180deg); }");
  const QString style =
      forceDark ? rules : QStringLiteral("@media (prefers-color-scheme: dark) { ") + rules +
                              QStringLiteral(" }");
  // The style sits in a JavaScript template literal, so it may hold double quotes but no backtick
  // and no "${".
  return QStringLiteral("var s=document.createElement('style');s.textContent=`") + style +
         QStringLiteral("`;document.documentElement.appendChild(s);");
}

}  // namespace ContentRules

ContentRuleList ContentRuleList::compile(std::string identifier, const QByteArray& json) {
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
    throw ContentRuleError("content rule list " + identifier + " is not a JSON array");
  }
  ContentRuleList list;
  list.identifier_ = std::move(identifier);
  // One bad rule rejects the whole list, since skipping a block rule would let its requests
  // through. A value of the wrong JSON type reads as an empty object or string and so ends in one
  // of the throws. An empty array gives a list that blocks nothing.
  for (const QJsonValue& value : document.array()) {
    const QJsonObject object = value.toObject();
    const QString filter = object["trigger"].toObject()["url-filter"].toString();
    const QString type = object["action"].toObject()["type"].toString();
    if (filter.isEmpty()) throw ContentRuleError("a rule of " + list.identifier_ + " has no url-filter");
    if (type != blockAction && type != ignorePreviousRulesAction) {
      throw ContentRuleError("a rule of " + list.identifier_ + " has the unknown action \"" +
                             type.toStdString() + "\"");
    }
    QRegularExpression expression(filter, QRegularExpression::CaseInsensitiveOption);
    if (!expression.isValid()) {
      throw ContentRuleError("a rule of " + list.identifier_ + " has an invalid url-filter: " +
                             expression.errorString().toStdString());
    }
    expression.optimize();
    list.rules_.push_back({std::move(expression), type == ignorePreviousRulesAction});
  }
  return list;
}

bool ContentRuleList::blocks(const QUrl& url) const {
  const QString text = url.toString(QUrl::FullyEncoded);
  bool blocked = false;
  for (const Rule& rule : rules_) {
    if (!rule.filter.match(text).hasMatch()) continue;
    blocked = !rule.ignoresPreviousRules;
  }
  return blocked;
}

namespace WebSandbox {

QUrl folderURL(const QString& folder) {
  QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  // cleanPath() drops a closing slash except for the root folder, which therefore must not get a
  // second one.
  if (!path.endsWith(u'/')) path += u'/';
  return QUrl::fromLocalFile(path);
}

bool allowsRequest(const WebViewMode& mode, const ContentRuleList& rules, const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme();
  if (isPageOwnScheme(scheme)) return true;
  if (isNetworkScheme(scheme)) return !rules.blocks(url);
  if (scheme == u"file") {
    return mode.kind == WebViewMode::Kind::localFile && isInsideFolder(url, mode.location);
  }
  return false;
}

bool allowsNavigation(const WebViewMode& mode, const QUrl& url) {
  if (url.isEmpty() || !url.isValid()) return false;
  if (isPageOwnScheme(url.scheme())) return true;
  if (mode.kind == WebViewMode::Kind::localFile) return isInsideFolder(url, mode.location);
  const QUrl& base = mode.location;
  // An address carrying a user name or password is refused even when its origin matches.
  if (url.scheme() != base.scheme() || url.host() != base.host() ||
      effectivePort(url) != effectivePort(base) || !url.userInfo().isEmpty()) {
    return false;
  }
  const QString root = base.path().endsWith(u'/') ? base.path() : base.path() + u'/';
  const QString path = url.path().isEmpty() ? QStringLiteral("/") : url.path();
  // With the base path /wiki the root is /wiki/: /wiki/a passes as a prefix match, /wiki passes
  // the second test, and /wikipedia passes neither.
  return path.startsWith(root) || path + u'/' == root;
}

QByteArrayList chromiumFlags() {
  return {QByteArrayLiteral("--force-webrtc-ip-handling-policy=disable_non_proxied_udp")};
}

void addChromiumFlags() {
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  for (const QByteArray& flag : chromiumFlags()) {
    // Switches are compared as whole words, so a second call finds them present and adds nothing.
    if (flags.split(' ').contains(flag)) continue;
    if (!flags.isEmpty()) flags += ' ';
    flags += flag;
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

bool canShowWebViewsAs(unsigned effectiveUser) {
  if (effectiveUser != 0) return true;
  if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) return true;
  return qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ').contains("--no-sandbox");
}

}  // namespace WebSandbox

}  // namespace lh
