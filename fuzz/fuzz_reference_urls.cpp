// Builds article and main-page addresses from a book name and an article path taken from
// arbitrary bytes (split at the first NUL byte) and reads each back with libcurl's own URL
// parser, which resolves "." and ".." segments as a client would. Beyond not crashing, it
// checks: the address parses, on the engine's host and port, without query or fragment; the
// parser resolved nothing (its path is the built one); the path starts with the book's root
// ("/content/" and the name as one segment); no segment is "." or ".."; and the segments
// decode back to exactly the name and the path pieces given, so no name or path can ask for
// a resource outside its book.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reference/KiwixServeService.h"
#include "core/reference/PercentEncoding.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  const std::unique_ptr<char, TextDeleter> owned(raw);
  return std::string(raw);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes a segment stands for, as a server decodes it; none when a "%" is not an escape.
std::optional<std::string> decodedBytes(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out.push_back(segment[i]);
      continue;
    }
    if (i + 2 >= segment.size()) return std::nullopt;
    const int high = hexValue(segment[i + 1]);
    const int low = hexValue(segment[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const auto slash = path.find('/', start);
    pieces.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return pieces;
    start = slash + 1;
  }
}

// Checks one built address; `pathPieces` are the article path's pieces it must carry after
// the root (none for a main page).
void check(const std::string& built, const std::string& base, const std::string& book,
           const std::vector<std::string_view>& pathPieces) {
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  require(url != nullptr, "libcurl can make a URL handle");
  require(curl_url_set(url.get(), CURLUPART_URL, built.c_str(), 0) == CURLUE_OK,
          "the address parses");
  require(part(url.get(), CURLUPART_HOST) == "127.0.0.1", "the address names the loopback host");
  require(part(url.get(), CURLUPART_PORT) == "8765", "the address names the engine's port");
  require(!part(url.get(), CURLUPART_QUERY) && !part(url.get(), CURLUPART_FRAGMENT),
          "a name or path adds no query or fragment");

  const auto path = part(url.get(), CURLUPART_PATH);
  require(path.has_value(), "the address has a path");
  require(*path == built.substr(base.size() - 1), "libcurl resolved nothing in the path");
  const std::string root = "/content/" + lh::PercentEncoding::pathSegment(book) + "/";
  require(path->starts_with(root), "the path stays under the book's root");

  const auto pieces = segments(std::string_view(*path).substr(1));
  for (const auto piece : pieces) require(piece != "." && piece != "..", "no dot segment");
  require(pieces.size() >= 3 && pieces[0] == "content", "the root comes first");
  require(decodedBytes(pieces[1]) == book, "the book's segment decodes to exactly the name");
  const std::vector<std::string_view> rest(pieces.begin() + 2, pieces.end());
  if (pathPieces.empty()) {
    require(rest == std::vector<std::string_view>{""}, "a main page is the root itself");
    return;
  }
  require(rest.size() == pathPieces.size(), "each path piece is one segment");
  for (std::size_t i = 0; i < rest.size(); ++i) {
    require(decodedBytes(rest[i]) == pathPieces[i], "each segment decodes to its path piece");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const lh::KiwixServeService engine(8765);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\0');
  const std::string book(input.substr(0, split));
  std::string_view path = split == std::string_view::npos ? "" : input.substr(split + 1);

  check(engine.mainPageURL(book), engine.baseURL(), book, {});
  while (path.starts_with('/')) path.remove_prefix(1);  // the builder drops leading slashes
  check(engine.articleURL(book, path), engine.baseURL(), book, segments(path));
  return 0;
}
