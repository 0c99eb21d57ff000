/*
 * Answers questions about an address in two ways. The scheme is read straight from the text, while
 * the host and resolution go through a libcurl URL handle made for that call and freed on return.
 * Failures of either kind come back as an empty optional, and no state is kept between calls.
 */
#include "core/pages/WebAddress.h"

#include <curl/curl.h>

#include <memory>

namespace lh::WebAddress {
namespace {

struct URLDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using URLHandle = std::unique_ptr<CURLU, URLDeleter>;

struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// The parser accepts schemes it cannot fetch too (a reference may name any), and keeps the path
// as written apart from dot segments.
constexpr unsigned int parseFlags = CURLU_NON_SUPPORT_SCHEME;

URLHandle parse(std::string_view url) {
  URLHandle handle(curl_url());
  if (!handle) return {};
  // The view need not end in a null byte, which libcurl expects, hence the temporary string. An
  // address without a scheme fails here.
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), parseFlags) != CURLUE_OK)
    return {};
  return handle;
}

std::optional<std::string> part(const URLHandle& handle, CURLUPart which) {
  if (!handle) return std::nullopt;
  CurlText value;
  // libcurl allocates the text, so it is copied out before CurlText frees it.
  if (curl_url_get(handle.get(), which, &value.text, 0) != CURLUE_OK || value.text == nullptr)
    return std::nullopt;
  return std::string(value.text);
}

bool isSchemeCharacter(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme written at the start of `text` ("mailto" of "mailto:x"), if it has one.
std::optional<std::string> writtenScheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    // A character no scheme may hold before the colon makes the text relative: "page/a:b" stops at
    // the slash.
    if (!isSchemeCharacter(text[i], i == 0)) return std::nullopt;
  }
  std::string scheme(text.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// Expects lower case, as writtenScheme gives it.
bool parserReadsHierarchically(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ftps" ||
         scheme == "file" || scheme == "ws" || scheme == "wss";
}

}  // namespace

std::optional<std::string> scheme(std::string_view url) {
  auto value = writtenScheme(url);
  if (!value) return std::nullopt;
  return value;
}

std::optional<std::string> host(std::string_view url) {
  auto value = part(parse(url), CURLUPART_HOST);
  if (!value) return std::nullopt;
  // "[::1]" has five characters, so the three from index 1 give "::1".
  if (value->size() >= 2 && value->front() == '[' && value->back() == ']')
    return value->substr(1, value->size() - 2);
  if (value->empty()) return std::nullopt;
  return value;
}

bool isWebScheme(std::string_view url) {
  // Only the scheme is checked, so true does not mean that the rest parses.
  const auto value = scheme(url);
  return value && (*value == "http" || *value == "https");
}

std::optional<std::string> resolved(std::string_view reference, std::string_view base) {
  // Decided before `base` is parsed, so "mailto:x" comes back even when the base is unusable.
  if (const auto own = writtenScheme(reference); own && !parserReadsHierarchically(*own))
    return std::string(reference);
  URLHandle handle = parse(base);
  if (!handle) return std::nullopt;
  const std::string text(reference);
  // A failed set leaves the handle as it was, so the second try starts from the base again.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), parseFlags) != CURLUE_OK &&
      curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), parseFlags | CURLU_URLENCODE) !=
          CURLUE_OK) {
    return std::nullopt;
  }
  return part(handle, CURLUPART_URL);
}

}  // namespace lh::WebAddress
