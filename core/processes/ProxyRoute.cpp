/*
 * Works out which proxy, if there is one, a request to a URL would use, without sending anything.
 * proxyFor parses the address, builds the list with noProxyList and lets bypasses test the host;
 * only a host that is not on the list leads to a look at the proxy variables. Every variable is
 * read through the Environment function passed in, so the decision can run on made-up values as
 * well as on the process's own. Nothing is cached: a changed variable counts from the next call.
 */
#include "core/processes/ProxyRoute.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "core/updates/WebAddress.h"

namespace lh::ProxyRoute {

namespace {

constexpr std::string_view loopbackNames = "127.0.0.1,::1,localhost";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, which a plain char above 127
           // can be, hence the cast.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::array<std::uint8_t, 4>> ipv4(const std::string& text) {
  std::array<std::uint8_t, 4> bytes{};
  // inet_pton takes only four decimal parts, so a short form such as "127.1" is no address here
  // and is compared as a name.
  if (::inet_pton(AF_INET, text.c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

// A name on the list: the host itself, or a domain the host lies in.
bool nameMatches(std::string_view host, std::string_view token) {
  if (!token.empty() && token.back() == '.') token.remove_suffix(1);
  if (!token.empty() && token.front() == '.') token.remove_prefix(1);
  if (token.size() == host.size()) return equalIgnoringCase(token, host);
  if (token.size() > host.size()) return false;
  // The token is shorter than the host here, so tail is at least 1 and tail - 1 is a valid index.
  // For "api.example.org" and "example.org" tail is 4 and host[3] is the dot, a match; for
  // "badexample.org" tail is 3 and host[2] is "d", none.
  const auto tail = host.size() - token.size();
  return host[tail - 1] == '.' && equalIgnoringCase(host.substr(tail), token);
}

// An IPv4 address or network on the list, "10.0.0.0/8"; no bits, or 32, mean the address alone.
bool networkMatches(const std::array<std::uint8_t, 4>& address, std::string_view token) {
  const auto slash = token.find('/');
  // atoi gives 0 for text that does not start with a number, which then counts as no bits.
  const int bits =
      slash == std::string_view::npos ? 0 : std::atoi(std::string(token.substr(slash + 1)).c_str());
  const auto network = ipv4(std::string(token.substr(0, slash)));
  if (!network || bits < 0 || bits > 32) return false;
  const auto value = [](const std::array<std::uint8_t, 4>& bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  };
  if (bits == 0 || bits == 32) return value(address) == value(*network);
  const std::uint32_t mask = 0xffffffffu << (32 - bits);
  return ((value(address) ^ value(*network)) & mask) == 0;
}

std::string uppercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

std::optional<std::string> processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::string noProxyList(const Environment& environment) {
  auto user = environment("no_proxy");
  if (!user) user = environment("NO_PROXY");
  if (!user) return std::string(loopbackNames);
  if (*user == "*") return *user;
  return *user + "," + std::string(loopbackNames);
}

bool bypasses(std::string_view host, std::string_view list) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty() || list.empty()) return false;
  if (list == "*") return true;
  const auto address = ipv4(std::string(host));
  // Runs after the address test, so only names lose the dot. The host is not empty here, which
  // back() needs.
  if (!address && host.back() == '.') host.remove_suffix(1);
  std::size_t position = 0;
  while (position < list.size()) {
    while (position < list.size() && isBlank(list[position])) ++position;
    const auto start = position;
    while (position < list.size() && !isBlank(list[position]) && list[position] != ',') {
      ++position;
    }
    const auto token = list.substr(start, position - start);
    if (!token.empty() && (address ? networkMatches(*address, token) : nameMatches(host, token))) {
      return true;
    }
    while (position < list.size() && isBlank(list[position])) ++position;
    // Patterns separated by blanks alone are read one by one as well.
    while (position < list.size() && list[position] == ',') ++position;
  }
  return false;
}

std::optional<std::string> proxyFor(std::string_view url, const Environment& environment) {
  const auto parts = WebAddress::parse(url);
  if (!parts || !parts->host || (parts->scheme != "http" && parts->scheme != "https")) {
    return std::nullopt;
  }
  // Comes before every proxy variable, so a listed host goes directly even when all_proxy is set.
  if (bypasses(*parts->host, noProxyList(environment))) return std::nullopt;
  const std::string name = parts->scheme + "_proxy";
  // An empty variable must arrive as none, or it would end the search here instead of passing on
  // to the next name.
  if (auto proxy = environment(name.c_str())) return proxy;
  if (parts->scheme != "http") {
    if (auto proxy = environment(uppercased(name).c_str())) return proxy;
  }
  if (auto proxy = environment("all_proxy")) return proxy;
  return environment("ALL_PROXY");
}

}  // namespace lh::ProxyRoute
