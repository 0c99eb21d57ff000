// Feeds arbitrary bytes to the catalogue reader. Beyond not crashing, hanging or reading out
// of bounds, it checks: every book has a name, never empty, and names and fields are
// well-formed UTF-8; an article root is one encoded path segment (optionally after
// "content/") that names exactly the book, so no root can step out of it; the update date
// keeps to 10 characters; reading the same document twice gives the same books.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/reference/OPDSParser.h"
#include "core/reference/PercentEncoding.h"
#include "core/text/Unicode.h"
#include "core/text/Utf8.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

void checkRoot(const lh::ReferenceBook& book) {
  if (!book.articleRoot) return;
  const std::string segment = lh::PercentEncoding::pathSegment(book.name) + "/";
  require(*book.articleRoot == segment || *book.articleRoot == "content/" + segment,
          "an article root is the book's name as one encoded segment");
  const std::string_view name = std::string_view(segment).substr(0, segment.size() - 1);
  require(name != "." && name != "..", "no root is a dot segment");
  require(lh::PercentEncoding::decoded(name) == book.name, "the root names exactly the book");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  const auto books = lh::OPDSParser::parse(document);
  for (const auto& book : books) {
    require(!book.name.empty(), "every book has a name");
    require(lh::isValidUtf8(book.name) && lh::isValidUtf8(book.title),
            "names and titles are well-formed UTF-8");
    require(!book.mainPath, "the catalogue never gives a main path");
    require(!book.updated || lh::Unicode::characterCount(*book.updated) <= 10,
            "the update date keeps to 10 characters");
    checkRoot(book);
  }
  require(lh::OPDSParser::parse(document) == books, "reading is deterministic");
  return 0;
}
