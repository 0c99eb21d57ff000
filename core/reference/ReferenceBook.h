#pragma once
// One book of kiwix-serve's catalogue, identified by its name.

#include <cstdint>
#include <optional>
#include <string>

namespace lh {

struct ReferenceBook {
  // The book's name on the server, as it appears in its content link (percent-decoded); used
  // in article addresses and as the "books.name" search parameter. Never empty. kiwix-serve
  // names a book after its file ("fieldguide" for fieldguide.zim), not after the ZIM's Name
  // metadata.
  std::string name;
  // Display title; the name when the entry has none.
  std::string title;
  std::optional<std::string> description;
  // The language code as the server gives it ("eng").
  std::optional<std::string> language;
  std::optional<std::int64_t> articleCount;
  std::optional<std::int64_t> mediaCount;
  // Path of the main page inside the book; the catalogue reader leaves it empty (the main page
  // is reached through the engine's mainPageURL).
  std::optional<std::string> mainPath;
  // The entry's update date cut to the calendar date ("2024-01-15").
  std::optional<std::string> updated;
  // Where the server serves the book's articles, relative to the server's root, ending in
  // "/": the content link's optional "content/" followed by the name percent-encoded as one
  // path segment ("fieldguide/" for kiwix-serve 3.3.0, "content/fieldguide/" for later
  // releases). None when the entry has no content link.
  std::optional<std::string> articleRoot;

  const std::string& id() const { return name; }
  bool operator==(const ReferenceBook&) const = default;
};

}  // namespace lh
