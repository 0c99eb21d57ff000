/*
 * Splits and joins addresses with libcurl's URL parser. Each function parses its input afresh into
 * a handle that is freed on return, so no state is shared between calls. Text the parser refuses
 * gives an empty result or false, except in hostLabel, which returns it unchanged.
 */
#include "core/updates/WebAddress.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace lh::WebAddress {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

UrlHandle parsed(std::string_view address) {
  UrlHandle url(curl_url());
  if (!url) return nullptr;
  // libcurl reads up to a terminating null, which a string_view need not have.
  const std::string copy(address);
  // With no flags set, an address without a scheme is refused, not guessed.
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return nullptr;
  return url;
}

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  // The text belongs to libcurl, so it is copied before curl_free.
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace

std::optional<Parts> parse(std::string_view address) {
  const UrlHandle url = parsed(address);
  if (!url) return std::nullopt;
  Parts parts;
  parts.scheme = part(url.get(), CURLUPART_SCHEME).value_or("");
  parts.host = part(url.get(), CURLUPART_HOST);
  // An empty host becomes an absent one, so callers test a single case.
  if (parts.host && parts.host->empty()) parts.host.reset();
  parts.path = part(url.get(), CURLUPART_PATH).value_or("");
  // Without CURLU_DEFAULT_PORT the parser reports only a port written in the address.
  if (const auto port = part(url.get(), CURLUPART_PORT))
    parts.port = std::strtol(port->c_str(), nullptr, 10);
  return parts;
}

bool isHTTPWithHost(std::string_view address) {
  const UrlHandle url = parsed(address);
  if (!url) return false;
  const auto scheme = part(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return false;
  const auto host = part(url.get(), CURLUPART_HOST);
  return host && !host->empty();
}

std::string hostLabel(std::string_view address) {
  const auto parts = parse(address);
  if (!parts || !parts->host) return std::string(address);
  if (!parts->port) return *parts->host;
  return *parts->host + ":" + std::to_string(*parts->port);
}

std::optional<std::string> resolve(std::string_view base, std::string_view reference) {
  const UrlHandle url = parsed(base);
  if (!url) return std::nullopt;
  const std::string copy(reference);
  // Setting a URL on a handle that already holds one resolves it against that one: "c" on the path
  // "/a/b" gives "/a/c", while an absolute reference replaces the base.
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return part(url.get(), CURLUPART_URL);
}

}  // namespace lh::WebAddress
