// Feeds arbitrary bytes to the search-result reader, without a fallback book, with one and
// with an empty one. Beyond not crashing, hanging or reading out of bounds, it checks: every
// hit names a book, never empty, and its fields are well-formed UTF-8; a fallback book only
// adds hits (those whose link names none) and changes no hit whose link names a book; an
// empty fallback book counts as none; snippets are one line with no blank at either end.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reference/KiwixSearchParser.h"
#include "core/text/Utf8.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

void checkHits(const std::vector<lh::ReferenceHit>& hits) {
  for (const auto& hit : hits) {
    require(!hit.bookName.empty(), "every hit names a book");
    require(lh::isValidUtf8(hit.bookName) && lh::isValidUtf8(hit.path) &&
                lh::isValidUtf8(hit.title) && lh::isValidUtf8(hit.snippet),
            "hits are well-formed UTF-8");
    require(hit.snippet.find('\n') == std::string::npos, "the snippet is one line");
    require(hit.snippet.empty() || (hit.snippet.front() != ' ' && hit.snippet.back() != ' '),
            "the snippet has no blank at either end");
  }
}

// Whether `part` is `whole` with some elements left out, the rest in order.
bool isSubsequence(const std::vector<lh::ReferenceHit>& part,
                   const std::vector<lh::ReferenceHit>& whole) {
  std::size_t at = 0;
  for (const auto& hit : whole) {
    if (at < part.size() && part[at] == hit) ++at;
  }
  return at == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  const auto withoutFallback = lh::KiwixSearchParser::parse(document, std::nullopt);
  const auto withFallback = lh::KiwixSearchParser::parse(document, std::string("fallback"));
  const auto withEmptyFallback = lh::KiwixSearchParser::parse(document, std::string());
  checkHits(withoutFallback);
  checkHits(withFallback);
  require(withEmptyFallback == withoutFallback, "an empty fallback book counts as none");
  require(isSubsequence(withoutFallback, withFallback),
          "a fallback book only adds hits, in document order");
  return 0;
}
