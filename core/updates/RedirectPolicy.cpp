#include "core/updates/RedirectPolicy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "core/updates/WebAddress.h"

namespace lh::RedirectPolicy {

namespace {

bool isLocalIPv4(const std::array<std::uint8_t, 4>& a) {
  return a[0] == 0 || a[0] == 10 || a[0] == 127 || a[0] >= 224 ||
         (a[0] == 100 && (a[1] & 0xc0) == 64) || (a[0] == 169 && a[1] == 254) ||
         (a[0] == 172 && (a[1] & 0xf0) == 16) || (a[0] == 192 && a[1] == 168);
}

bool isLocalIPv6(const std::array<std::uint8_t, 16>& a) {
  const auto zeros = [&](std::size_t from, std::size_t to) {
    return std::all_of(a.begin() + static_cast<std::ptrdiff_t>(from),
                       a.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t byte) { return byte == 0; });
  };
  const auto embedded = [&] { return std::array<std::uint8_t, 4>{a[12], a[13], a[14], a[15]}; };
  if (zeros(0, 15) && a[15] <= 1) return true;  // :: and ::1
  if (zeros(0, 10) && a[10] == 0xff && a[11] == 0xff) return isLocalIPv4(embedded());
  if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xff && a[3] == 0x9b && zeros(4, 12))
    return isLocalIPv4(embedded());
  return (a[0] & 0xfe) == 0xfc ||                   // unique local
         (a[0] == 0xfe && (a[1] & 0x80) == 0x80) ||  // link-local and the old site-local
         a[0] == 0xff;                              // multicast
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char x, char y) {
                      return std::tolower(static_cast<unsigned char>(x)) ==
                             std::tolower(static_cast<unsigned char>(y));
                    });
}

bool isLocalName(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  return (host.size() == 9 && endsWithIgnoringCase(host, "localhost")) ||
         endsWithIgnoringCase(host, ".localhost");
}

}  // namespace

bool isLocalAddress(std::string_view address) {
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  // A link-local address may name its interface ("fe80::1%eth0"); the address alone decides.
  address = address.substr(0, address.find('%'));
  const std::string text(address);
  std::array<std::uint8_t, 4> v4{};
  if (::inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return isLocalIPv4(v4);
  std::array<std::uint8_t, 16> v6{};
  if (::inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) return isLocalIPv6(v6);
  return false;
}

bool hasLocalHost(std::string_view url) {
  const auto parts = WebAddress::parse(url);
  if (!parts || !parts->host) return false;
  return isLocalName(*parts->host) || isLocalAddress(*parts->host);
}

bool allows(const Place& source, const Place& target) {
  if (!WebAddress::isHTTPWithHost(target.url)) return false;
  const bool sourceIsLocal =
      hasLocalHost(source.url) || (source.address && isLocalAddress(*source.address));
  if (sourceIsLocal) return true;
  return !hasLocalHost(target.url) && !(target.address && isLocalAddress(*target.address));
}

}  // namespace lh::RedirectPolicy
