/*
 * Decides whose service a base address names by splitting it and both built-in addresses with the
 * same parser and comparing only host and port.
 */
#include "core/updates/UpdateSource.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/storage/Config.h"
#include "core/updates/WebAddress.h"

namespace lh {

namespace {

struct HostAndPort {
  std::optional<std::string> host;
  std::optional<long> port;
};

HostAndPort hostAndPort(std::string_view address) {
  const auto parts = WebAddress::parse(address);
  // An address that does not parse gives neither host nor port, so it can match only a built-in
  // address that lacks both.
  if (!parts) return {};
  return {parts->host, parts->port};
}

bool sameHost(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  return std::equal(a->begin(), a->end(), b->begin(), b->end(), [](char x, char y) {
    // The casts matter because tolower is undefined for a negative char.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

UpdateSource UpdateSource::fromBaseURL(std::string_view baseURL) {
  const HostAndPort given = hostAndPort(baseURL);
  const std::array<std::string_view, 2> makersAddresses = {Config::defaultUpdatesBaseURL(),
                                                           Config::fixtureBaseURL};
  for (const std::string_view address : makersAddresses) {
    const HostAndPort maker = hostAndPort(address);
    if (sameHost(given.host, maker.host) && given.port == maker.port) return larkspurhold();
  }
  return selfHosted(std::string(baseURL));
}

}  // namespace lh
