// What a web page may reach through the web client, whatever proxy the environment names.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "core/pages/PageArchiver.h"
#include "core/pages/WebFetcher.h"
#include "core/storage/NetworkError.h"
#include "tests/core/pages/PageSite.h"
#include "tests/core/processes/LoopbackServer.h"
#include "tests/fixtures/ForwardProxy.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

// How many times `server` was asked for `path`.
int timesAskedFor(const test::LoopbackServer& server, const std::string& path) {
  int count = 0;
  std::istringstream lines(server.output());
  for (std::string line; std::getline(lines, line);) count += line == "GET " + path ? 1 : 0;
  return count;
}

// A saved page and what it asks for may not reach this computer or a private network, by the
// address as written, by a redirect, or by an image of a public page, whether the request goes
// directly (https_proxy alone leaves http direct; no_proxy=* leaves everything direct) or
// through the user's proxy on this computer (a fixture), whose own loopback address must not
// make a public page count as a private one. Run in a network namespace of its own, where the
// public site holds the documentation address 192.0.2.1, loopback also answers on ::1 and
// 10.9.9.9, and /etc/hosts names them all.
TEST(WebFetcherTest, NoProxySettingLetsAPageReachThisComputer) {
  LH_RUN_IN_NETWORK_NAMESPACE();
  if (const auto why = test::isolateNetwork()) GTEST_SKIP() << "network set-up refused: " << *why;
  const auto added = test::answerOnLoopback({"10.9.9.9"});
  ASSERT_FALSE(added) << *added;
  const auto hosts = test::bindHosts(
      "127.0.0.1 localhost\n"
      "192.0.2.1 site.test\n"
      "127.0.0.1 loopback.evil.test\n"
      "::1 loopback6.evil.test\n"
      "10.9.9.9 private.evil.test\n");
  ASSERT_FALSE(hosts) << *hosts;
  test::clearProxyEnvironment();  // only the settings of each case below

  test::TempDir dir;
  test::writeFile(dir / "site" / "note.txt", "a note");
  test::writeFile(dir / "site" / "dot.png", test::pngBytes());
  const auto serving = [&](const std::string& host) {
    return std::make_unique<test::LoopbackServer>(
        std::vector<std::string>{"--host", host, "--files", (dir / "site").string()});
  };
  const auto site = serving(test::isolatedTestHost);
  const test::ForwardProxy proxy;
  const struct {
    std::string name;
    std::unique_ptr<test::LoopbackServer> server;
  } local[] = {
      {"loopback.evil.test", serving("127.0.0.1")},
      {"loopback6.evil.test", serving("::1")},
      {"private.evil.test", serving("10.9.9.9")},
  };
  std::string page = "<html><head><title>Public</title></head><body><p>Public page.</p>";
  for (const auto& place : local) {
    page +=
        fmt::format("<img src=\"http://{}:{}/files/dot.png\">", place.name, place.server->port());
  }
  test::writeFile(dir / "site" / "page.html", page + "</body></html>");
  const auto fetch = [](const std::string& url) {
    WebRequest request;
    request.url = url;
    request.allowPrivateAddresses = false;
    return WebFetcher::fetch(request);
  };
  const auto publicURL = [&](const std::string& path) {
    return fmt::format("http://site.test:{}/files/{}", site->port(), path);
  };

  const struct {
    const char* why;
    std::map<std::string, std::string> environment;
    bool throughProxy;
  } settingsOfProxy[] = {
      {"https_proxy alone", {{"https_proxy", proxy.address()}}, false},
      {"https_proxy and http_proxy",
       {{"https_proxy", proxy.address()}, {"http_proxy", proxy.address()}},
       true},
      {"https_proxy, http_proxy and no_proxy=*",
       {{"https_proxy", proxy.address()}, {"http_proxy", proxy.address()}, {"no_proxy", "*"}},
       false},
  };
  for (const auto& setting : settingsOfProxy) {
    SCOPED_TRACE(setting.why);
    for (const auto& [name, value] : setting.environment) ::setenv(name.c_str(), value.c_str(), 1);
    const int proxiedBefore = proxy.timesAskedFor("site.test");

    EXPECT_EQ(fetch(publicURL("note.txt")).statusCode, 200);
    const auto capture = PageArchiver().capture(publicURL("page.html"));
    EXPECT_EQ(capture.title, "Public");
    EXPECT_EQ(capture.assetCount, 0);
    EXPECT_EQ(proxy.timesAskedFor("site.test") - proxiedBefore, setting.throughProxy ? 2 : 0);

    for (const auto& place : local) {
      SCOPED_TRACE(place.name);
      const auto direct =
          fmt::format("http://{}:{}/files/note.txt", place.name, place.server->port());
      const auto redirected = fmt::format("http://{}:{}/redirect/1?to={}", test::isolatedTestHost,
                                          site->port(), direct);
      for (const auto& url : {direct, redirected}) {
        try {
          fetch(url);
          ADD_FAILURE() << url << " reached " << place.name;
        } catch (const NetworkError& error) {
          EXPECT_NE(std::string(error.what()).find("is on this computer or the local network"),
                    std::string::npos)
              << error.what();
        }
      }
      EXPECT_EQ(timesAskedFor(*place.server, "/files/note.txt"), 0);
      EXPECT_EQ(timesAskedFor(*place.server, "/files/dot.png"), 0);
      EXPECT_EQ(proxy.timesAskedFor(place.name), 0);
    }
    for (const auto& [name, value] : setting.environment) ::unsetenv(name.c_str());
  }
}

}  // namespace
}  // namespace lh
