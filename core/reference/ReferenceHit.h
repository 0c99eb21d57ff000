#pragma once
// One full-text search hit of kiwix-serve, identified by book name + "/" + path.

#include <cstdint>
#include <optional>
#include <string>

namespace lh {

struct ReferenceHit {
  // The book the hit belongs to (a ReferenceBook name).
  std::string bookName;
  // The article title; the path when the item has none.
  std::string title;
  // The article's path inside the book, percent-decoded, without a leading "/".
  std::string path;
  // The server's excerpt as plain text: tags removed, character references decoded, white
  // space collapsed.
  std::string snippet;
  std::optional<std::int64_t> wordCount;

  std::string id() const { return bookName + "/" + path; }
  bool operator==(const ReferenceHit&) const = default;
};

}  // namespace lh
