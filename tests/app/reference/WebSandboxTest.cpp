// The web sandbox's rules without a web engine: rule-list identifiers and rules, their
// compilation and WebKit matching order, which requests and navigations each mode lets through,
// the rule-list cache, and the Chromium switches.

#include "app/reference/WebSandbox.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>

#include "app/reference/RuleListCache.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

// The one origin that server mode grants. The tables below vary its scheme, host and port to show
// that near misses do not pass.
const QUrl server("http://127.0.0.1:8765/");

// Takes the identifier and the rules from the same address, so the two match. Without an address
// the list holds only the blocks.
ContentRuleList compiled(const std::optional<QUrl>& allowed) {
  return ContentRuleList::compile(ContentRules::identifier(allowed), ContentRules::rulesJSON(allowed));
}

TEST(ContentRules, IdentifierNamesTheAllowedHostAndPort) {
  struct Case {
    std::optional<QUrl> allowed;
    std::string identifier;
  };
  // An address adds "-host-port" to the bare name. A missing port is written as 0, and a file
  // address has an empty host, which is where the double dash in the last row comes from.
  const Case cases[] = {
      {std::nullopt, "larkspurhold-block-network"},
      {server, "larkspurhold-block-network-127.0.0.1-8765"},
      {QUrl("http://127.0.0.1/"), "larkspurhold-block-network-127.0.0.1-0"},
      {QUrl("file:///library/pages/"), "larkspurhold-block-network--0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContentRules::identifier(c.allowed), c.identifier) << c.identifier;
  }
}

TEST(ContentRules, RulesAreThreeBlocksAndAnExceptionForExactlyTheServersOrigin) {
  const QJsonArray rules = QJsonDocument::fromJson(ContentRules::rulesJSON(server)).array();
  ASSERT_EQ(rules.size(), 4);
  // The order matters, because an exception only undoes rules before it. In the last filter the
  // dots are escaped and the port is closed by a slash, so neither 127x0x0x1 nor a longer port
  // number fits.
  const QString filters[] = {"^https?://.*", "^wss?://.*", "^ftp://.*",
                             "^http://127\\.0\\.0\\.1:8765/.*"};
  const QString types[] = {"block", "block", "block", "ignore-previous-rules"};
  for (int i = 0; i < 4; ++i) {
    const QJsonObject rule = rules[i].toObject();
    EXPECT_EQ(rule["trigger"].toObject()["url-filter"].toString(), filters[i]);
    EXPECT_EQ(rule["action"].toObject()["type"].toString(), types[i]);
  }
  // An address without a port gets no exception at all, so it is treated like no address instead
  // of opening every port of the host.
  for (const auto& allowed : {std::optional<QUrl>(), std::optional<QUrl>(QUrl("http://127.0.0.1/"))}) {
    EXPECT_EQ(QJsonDocument::fromJson(ContentRules::rulesJSON(allowed)).array().size(), 3);
  }
}

TEST(ContentRuleList, BlocksEveryWebLoadButTheServersOwn) {
  struct Case {
    const char* url;
    bool blockedWithServer;
    bool blockedWithoutPort;
  };
  // Port 18765 is blocked because the filter wants ":8765" directly after the host. The upper-case
  // scheme passes since QUrl stores schemes in lower case. The data and file rows fit none of the
  // filters, so the list has no say in them.
  const Case cases[] = {
      {"http://127.0.0.1:8765/fieldguide/A/Shock.html", false, true},
      {"HTTP://127.0.0.1:8765/x", false, true},
      {"http://127.0.0.1:8766/", true, true},
      {"http://127.0.0.1:18765/", true, true},
      {"http://127x0x0x1:8765/", true, true},
      {"http://localhost:8765/", true, true},
      {"https://127.0.0.1:8765/", true, true},
      {"https://example.com/", true, true},
      {"ws://127.0.0.1:8765/socket", true, true},
      {"wss://example.com/", true, true},
      {"ftp://example.com/file", true, true},
      {"data:text/html,hello", false, false},
      {"file:///etc/passwd", false, false},  // not a web load: the mode decides (below)
  };
  const ContentRuleList withServer = compiled(server);
  const ContentRuleList withoutPort = compiled(QUrl("http://127.0.0.1/"));
  for (const Case& c : cases) {
    EXPECT_EQ(withServer.blocks(QUrl(c.url)), c.blockedWithServer) << c.url;
    EXPECT_EQ(withoutPort.blocks(QUrl(c.url)), c.blockedWithoutPort) << c.url;
  }
}

TEST(ContentRuleList, LaterRulesDecideInOrder) {
  const QByteArray json = R"([
    {"trigger": {"url-filter": "^http://"}, "action": {"type": "block"}},
    {"trigger": {"url-filter": "example\\.org"}, "action": {"type": "ignore-previous-rules"}},
    {"trigger": {"url-filter": "/ads/"}, "action": {"type": "block"}}
  ])";
  const ContentRuleList list = ContentRuleList::compile("test", json);
  // The first address fits only the first rule and is blocked. For example.org the second rule
  // lifts that block, and under /ads/ the third sets it again. The https address fits no rule and
  // passes.
  EXPECT_TRUE(list.blocks(QUrl("http://example.com/")));
  EXPECT_FALSE(list.blocks(QUrl("http://example.org/page")));
  EXPECT_TRUE(list.blocks(QUrl("http://example.org/ads/banner")));
  EXPECT_FALSE(list.blocks(QUrl("https://example.com/")));
}

TEST(ContentRuleList, RefusesTextThatIsNotARuleList) {
  // In order: no JSON, an object instead of an array, an action that is not supported, a trigger
  // without a filter, and a broken pattern. Compiling must throw, because a list that silently
  // lacked a rule would let loads through.
  const QByteArray cases[] = {
      "not json",
      R"({"trigger": {"url-filter": ".*"}, "action": {"type": "block"}})",
      R"([{"trigger": {"url-filter": ".*"}, "action": {"type": "css-display-none"}}])",
      R"([{"trigger": {}, "action": {"type": "block"}}])",
      R"([{"trigger": {"url-filter": "(unclosed"}, "action": {"type": "block"}}])",
  };
  for (const QByteArray& json : cases) {
    EXPECT_THROW(ContentRuleList::compile("test", json), ContentRuleError) << json.toStdString();
  }
}

class WebSandboxFiles : public testing::Test {
 protected:
  void SetUp() override {
    test::writeFile(pages_ / "page.html", "<p>saved</p>");
    test::writeFile(pages_ / "sub" / "other.html", "<p>other</p>");
    test::writeFile(outside_ / "secret.html", "<p>secret</p>");
    // The link lies inside the granted folder but leads out of it, so a check of the path's text
    // alone would accept it.
    std::filesystem::create_symlink(outside_ / "secret.html", pages_ / "link.html");
  }
  QUrl file(const std::filesystem::path& path) const {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
  }
  WebViewMode fileMode() const {
    return WebViewMode::localFile(WebSandbox::folderURL(QString::fromStdString(pages_.string())));
  }

  // Declared first because the initialisers of the two folders below build on it.
  test::TempDir root_;
  std::filesystem::path pages_ = root_ / "pages";
  std::filesystem::path outside_ = root_ / "outside";
};

TEST_F(WebSandboxFiles, RequestsPassOnlyWhatTheModeAllows) {
  struct Case {
    QUrl url;
    bool inServerMode;
    bool inFileMode;
  };
  // A file passes only if it exists and really lies in the folder: the path with ".." starts in
  // pages but ends in outside, the link leads there as well, and the missing file is refused. The
  // server's exception covers http alone, so a web socket to the same port is refused too.
  const Case cases[] = {
      {QUrl("http://127.0.0.1:8765/fieldguide/A/Burns.html"), true, false},
      {QUrl("http://127.0.0.1:9999/probe.png"), false, false},
      {QUrl("https://example.com/"), false, false},
      {QUrl("ws://127.0.0.1:8765/"), false, false},
      {QUrl("about:blank"), true, true},
      {QUrl("data:image/png;base64,AAAA"), true, true},
      {QUrl("blob:http://127.0.0.1:8765/1234"), true, true},
      {file(pages_ / "page.html"), false, true},
      {file(pages_ / "sub" / "other.html"), false, true},
      {file(pages_ / "sub" / ".." / ".." / "outside" / "secret.html"), false, false},
      {file(outside_ / "secret.html"), false, false},
      {file(pages_ / "link.html"), false, false},
      {file(pages_ / "missing.html"), false, false},
      {QUrl("qrc:/page.html"), false, false},
      {QUrl("chrome://gpu"), false, false},
      {QUrl(), false, false},
  };
  const WebViewMode serverMode = WebViewMode::localServer(server);
  const ContentRuleList serverRules = compiled(server);
  // File mode goes with the list that has no exception, so even the local server is out of reach
  // for a saved page.
  const ContentRuleList fileRules = compiled(std::nullopt);
  for (const Case& c : cases) {
    EXPECT_EQ(WebSandbox::allowsRequest(serverMode, serverRules, c.url), c.inServerMode)
        << c.url.toString().toStdString();
    EXPECT_EQ(WebSandbox::allowsRequest(fileMode(), fileRules, c.url), c.inFileMode)
        << c.url.toString().toStdString();
  }
}

TEST_F(WebSandboxFiles, NavigationStaysOnTheServerOrInTheGrantedFolder) {
  struct Case {
    QUrl url;
    bool inServerMode;
    bool inFileMode;
  };
  // No rule list takes part here; the mode alone decides. A missing final slash or an added
  // fragment makes no difference, but a user name in front of the right host and port is enough
  // for a refusal.
  const Case cases[] = {
      {QUrl("http://127.0.0.1:8765/"), true, false},
      {QUrl("http://127.0.0.1:8765/encyclopedia/A/Water.html#top"), true, false},
      {QUrl("http://127.0.0.1:8765"), true, false},
      {QUrl("http://127.0.0.1:8766/"), false, false},
      {QUrl("http://user@127.0.0.1:8765/"), false, false},
      {QUrl("http://localhost:8765/"), false, false},
      {QUrl("https://127.0.0.1:8765/"), false, false},
      {QUrl("https://en.wikipedia.org/wiki/Water"), false, false},
      {QUrl("about:blank"), true, true},
      {QUrl("data:text/html,<p>x</p>"), true, true},
      {QUrl("blob:http://127.0.0.1:8765/uuid"), true, true},
      {file(pages_ / "sub" / "other.html"), false, true},
      {file(outside_ / "secret.html"), false, false},
      {QUrl(), false, false},
  };
  const WebViewMode serverMode = WebViewMode::localServer(server);
  for (const Case& c : cases) {
    EXPECT_EQ(WebSandbox::allowsNavigation(serverMode, c.url), c.inServerMode)
        << c.url.toString().toStdString();
    EXPECT_EQ(WebSandbox::allowsNavigation(fileMode(), c.url), c.inFileMode)
        << c.url.toString().toStdString();
  }
}

TEST(RuleListCache, CompilesEachListOnceAndForgetsAFailure) {
  int calls = 0;
  // Counts how often the rules are asked for, which shows whether the cache went back to its
  // source. The cut-off "[{" is not valid JSON, so compiling it fails.
  RuleListCache cache([&calls](const std::optional<QUrl>& allowed) {
    // The first compile of any list fails, as a damaged rule source would.
    return ++calls == 1 ? QByteArray("[{") : ContentRules::rulesJSON(allowed);
  });
  EXPECT_EQ(cache.load(server), nullptr);
  // The failure gave null and was not remembered, so the same address is compiled again and now
  // succeeds.
  const auto first = cache.load(server);
  ASSERT_NE(first, nullptr);
  // The same pointer comes back without another call to the source.
  EXPECT_EQ(cache.load(server), first);
  EXPECT_EQ(first->identifier(), "larkspurhold-block-network-127.0.0.1-8765");
  const auto files = cache.load(std::nullopt);
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(files->identifier(), "larkspurhold-block-network");
  // Two lists were compiled, one for the server and one without an address. The source was called
  // three times, as the failed attempt counts there.
  EXPECT_EQ(cache.compiledCount(), 2);
  EXPECT_EQ(calls, 3);
}

TEST(WebSandbox, ChromiumFlagsTurnOffWebRTCUDPAndKeepTheCallersOwn) {
  EXPECT_TRUE(WebSandbox::chromiumFlags().contains("--force-webrtc-ip-handling-policy=disable_non_proxied_udp"));
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox", 1);
  WebSandbox::addChromiumFlags();
  // The second call must change nothing: the switch appears once in the result, behind the
  // caller's own.
  WebSandbox::addChromiumFlags();
  EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"),
            "--no-sandbox --force-webrtc-ip-handling-policy=disable_non_proxied_udp");
  ::unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
}

TEST(WebSandbox, AsTheAdministratorWebViewsRunOnlyWhenTheSandboxWasTurnedOffOnPurpose) {
  // User 0 is the administrator. The switch must match as a whole word, so
  // "--no-sandboxing-please" does not count, while "--no-sandbox" counts behind other switches
  // too. Any other user needs neither variable.
  const struct {
    unsigned user;
    const char* disableSandbox;  // null: unset
    const char* chromiumFlags;   // null: unset
    bool canShow;
  } cases[] = {
      {1000, nullptr, nullptr, true},
      {0, nullptr, nullptr, false},
      {0, nullptr, "--force-webrtc-ip-handling-policy=disable_non_proxied_udp", false},
      {0, nullptr, "--no-sandboxing-please", false},
      {0, "1", nullptr, true},
      // The engine reads the variable as set, whatever it holds.
      {0, "", nullptr, true},
      {0, nullptr, "--ignore-gpu-blocklist --no-sandbox", true},
  };
  const QByteArray savedDisable = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
  // Kept separately because qgetenv returns an empty value both for an unset variable and for one
  // set to nothing, and this test treats those two differently.
  const bool hadDisable = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
  for (const auto& c : cases) {
    // Each row sets or removes both variables, so nothing carries over from the row before.
    c.disableSandbox ? qputenv("QTWEBENGINE_DISABLE_SANDBOX", c.disableSandbox)
                     : qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    c.chromiumFlags ? qputenv("QTWEBENGINE_CHROMIUM_FLAGS", c.chromiumFlags)
                    : qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    EXPECT_EQ(WebSandbox::canShowWebViewsAs(c.user), c.canShow)
        << c.user << " " << (c.disableSandbox ? c.disableSandbox : "(unset)") << " "
        << (c.chromiumFlags ? c.chromiumFlags : "(unset)");
  }
  hadDisable ? qputenv("QTWEBENGINE_DISABLE_SANDBOX", savedDisable)
             : qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
}

TEST(ContentRules, DarkStyleFollowsTheColourSchemeUnlessForced) {
  EXPECT_TRUE(ContentRules::darkModeScript(false).contains("@media (prefers-color-scheme: dark)"));
  // When forced, the style must stand outside any media query, so that it applies whatever the
  // colour scheme; the filter itself is still there.
  EXPECT_FALSE(ContentRules::darkModeScript(true).contains("@media"));
  EXPECT_TRUE(ContentRules::darkModeScript(true).contains("invert(0.92) hue-rotate(180deg)"));
}

}  // namespace
}  // namespace lh
