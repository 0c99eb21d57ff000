// Which requests go through a proxy: the app's decision beside what libcurl itself does with
// the same environment and the app's no-proxy list, for the proxy variables of each scheme,
// their letter cases, and the no-proxy list's names, domains, networks and "*".

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/processes/LocalHTTP.h"
#include "core/processes/ProxyRoute.h"
#include "tests/fixtures/ForwardProxy.h"
#include "tests/support/Ports.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

// Cleared before each case so that the settings of the machine running the tests cannot decide a
// result, and again before each marker request.
constexpr const char* proxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                          "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Asks libcurl for `url` with the environment as it is and the app's no-proxy list; the names
// used below stand for 127.0.0.1 when asked directly, where nothing listens.
void askLibcurl(const std::string& url, std::uint16_t closedPort) {
  const std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  // libcurl keeps the pointer to this list instead of copying it, so the list has to outlive the
  // transfer.
  std::unique_ptr<curl_slist, ListDeleter> names;
  for (const char* name : {"example.test", "sub.example.test", "other.test"}) {
    const auto entry = std::string(name) + ":" + std::to_string(closedPort) + ":127.0.0.1";
    // Appending returns the head of the list, so ownership is released for the call and taken back
    // with the result.
    names.reset(curl_slist_append(names.release(), entry.c_str()));
  }
  const auto noProxy = ProxyRoute::noProxyList();
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // Takes the place of the no_proxy variables that libcurl would otherwise read itself, so the
  // app's list alone decides which hosts are asked directly.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_RESOLVE, names.get());
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
  // Keeps libcurl from using signals for its timeouts, which would affect the whole test process.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_perform(curl.get());  // no place answers with more than a refusal
}

TEST(ProxyRouteTest, ChoosesTheProxyLibcurlUsesForEachSchemeHostAndNoProxyList) {
  test::ForwardProxy proxy;
  const std::string p = proxy.address();
  // Nothing listens here, so a direct request is refused at once and leaves no trace in the
  // proxy's output.
  const auto closedPort = test::unusedPort();
  const auto at = [&](const std::string& scheme, const std::string& host) {
    return scheme + "://" + host + ":" + std::to_string(closedPort) + "/file.bin";
  };
  const struct {
    const char* why;
    std::map<std::string, std::string> environment;
    std::string url;
    bool proxied;
  } cases[] = {
      {"https_proxy does not name a proxy for http",
       {{"https_proxy", p}},
       at("http", "example.test"),
       false},
      {"https_proxy for https", {{"https_proxy", p}}, at("https", "example.test"), true},
      {"HTTPS_PROXY for https", {{"HTTPS_PROXY", p}}, at("https", "example.test"), true},
      {"an empty https_proxy leaves HTTPS_PROXY",
       {{"https_proxy", ""}, {"HTTPS_PROXY", p}},
       at("https", "example.test"),
       true},
      {"http_proxy for http", {{"http_proxy", p}}, at("http", "example.test"), true},
      {"HTTP_PROXY is never read", {{"HTTP_PROXY", p}}, at("http", "example.test"), false},
      {"all_proxy", {{"all_proxy", p}}, at("http", "example.test"), true},
      {"ALL_PROXY", {{"ALL_PROXY", p}}, at("https", "example.test"), true},
      {"no_proxy=*", {{"http_proxy", p}, {"no_proxy", "*"}}, at("http", "example.test"), false},
      {"NO_PROXY=*", {{"all_proxy", p}, {"NO_PROXY", "*"}}, at("https", "example.test"), false},
      {"an empty no_proxy leaves NO_PROXY",
       {{"http_proxy", p}, {"no_proxy", ""}, {"NO_PROXY", "example.test"}},
       at("http", "example.test"),
       false},
      {"a * among names is a name",
       {{"http_proxy", p}, {"no_proxy", "*,other.test"}},
       at("http", "example.test"),
       true},
      {"the host named",
       {{"http_proxy", p}, {"no_proxy", "example.test"}},
       at("http", "example.test"),
       false},
      {"letter case and a final dot",
       {{"http_proxy", p}, {"no_proxy", "EXAMPLE.TEST."}},
       at("http", "example.test"),
       false},
      {"a host in a domain named with a leading dot",
       {{"http_proxy", p}, {"no_proxy", ".example.test"}},
       at("http", "sub.example.test"),
       false},
      {"a host in a domain",
       {{"http_proxy", p}, {"no_proxy", "test"}},
       at("http", "sub.example.test"),
       false},
      {"only whole labels match",
       {{"http_proxy", p}, {"no_proxy", "ample.test"}},
       at("http", "example.test"),
       true},
      {"names separated by blanks and commas",
       {{"http_proxy", p}, {"no_proxy", " other.test ,  example.test"}},
       at("http", "example.test"),
       false},
      {"an IPv4 network",
       {{"http_proxy", p}, {"no_proxy", "127.0.0.0/8"}},
       at("http", "127.0.0.2"),
       false},
      {"another IPv4 network",
       {{"http_proxy", p}, {"no_proxy", "10.0.0.0/8"}},
       at("http", "127.0.0.2"),
       true},
      {"an IPv4 address",
       {{"http_proxy", p}, {"no_proxy", "127.0.0.2"}},
       at("http", "127.0.0.2"),
       false},
      {"the loopback address", {{"all_proxy", p}}, at("http", "127.0.0.1"), false},
      {"localhost", {{"all_proxy", p}, {"no_proxy", "other.test"}}, at("http", "localhost"), false},
      {"the IPv6 loopback address", {{"all_proxy", p}}, at("http", "[::1]"), false},
      {"another loopback address", {{"all_proxy", p}}, at("http", "127.0.0.2"), true},
  };
  int marker = 0;
  std::size_t seen = proxy.output().size();  // after the line saying where it listens
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    for (const char* name : proxyVariables) ::unsetenv(name);
    for (const auto& [name, value] : c.environment) ::setenv(name.c_str(), value.c_str(), 1);
    // Looks up the case's own map and reports an empty value as absent, which is how an empty
    // https_proxy lets HTTPS_PROXY take effect.
    const ProxyRoute::Environment environment = [&](const char* name) {
      const auto found = c.environment.find(name);
      if (found == c.environment.end() || found->second.empty())
        return std::optional<std::string>();
      return std::optional(found->second);
    };
    EXPECT_EQ(ProxyRoute::proxyFor(c.url, environment).has_value(), c.proxied);
    // Without a second argument the real environment is read, so this must run while the case's
    // variables are still set.
    EXPECT_EQ(ProxyRoute::proxyFor(c.url), ProxyRoute::proxyFor(c.url, environment));

    askLibcurl(c.url, closedPort);
    // A request straight to the proxy marks the end of the case in what it prints: what this
    // case asked of it came before.
    for (const char* name : proxyVariables) ::unsetenv(name);
    // A new number for each case makes its marker unique in the output, which keeps growing over
    // the whole test.
    const auto path = "/case-" + std::to_string(++marker);
    LocalHTTP::get(proxy.url(path), 10);
    // The newline belongs to the search text: without it "/case-1" would also be found in
    // "/case-10".
    const auto line = "PROXY GET " + path + "\n";
    // Has to succeed before the text is cut below, since the position of the marker is used there
    // unchecked.
    ASSERT_TRUE(test::waitUntil([&] { return proxy.output().find(line) != std::string::npos; },
                                std::chrono::seconds(60)));
    const auto output = proxy.output();
    const auto end = output.find(line);
    // What the proxy printed between the previous marker and this one. If "seen" is 40 and the
    // marker starts at 40, libcurl did not use the proxy; the 18 characters of "PROXY GET
    // /case-1\n" then move "seen" to 58.
    const auto asked = output.substr(seen, end - seen);
    seen = end + line.size();
    // Only whether something was printed counts, not what, so http and https requests need no
    // separate check.
    EXPECT_EQ(!asked.empty(), c.proxied) << asked;
  }
}

}  // namespace
}  // namespace lh
