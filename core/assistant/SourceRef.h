#pragma once
// Where a library passage comes from: an article of a reference book, a saved web page, a moment
// of a video or a page of an imported document. The chat transcript, global search and the app
// model use it to show a source and to open it in its own screen.
//
// JSON form (kept with every answer in `messages.sources_json`, so it must stay readable): an
// object with exactly one member named after the case, whose value holds the case's fields:
//   {"zimArticle": {"book": …, "path": …, "title": …}}
//   {"page": {"id": …, "title": …, "url": …}}
//   {"video": {"id": …, "title": …, "startSeconds": 12.5}}   // "startSeconds" only when known
//   {"document": {"id": …, "title": …, "page": 3}}
// A plain value, safe to copy between threads.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lh {

struct SourceRef {
  // An article of a reference book: the book's name as the ZIM server knows it, the article's
  // path inside the book, the article's title.
  struct ZimArticle {
    std::string book;
    std::string path;
    std::string title;
    bool operator==(const ZimArticle&) const = default;
  };
  // A saved web page: its id, title and the address it was saved from.
  struct Page {
    std::string id;
    std::string title;
    std::string url;
    bool operator==(const Page&) const = default;
  };
  // A video and, when known, the moment (seconds from the start) where the quoted text begins.
  struct Video {
    std::string id;
    std::string title;
    std::optional<double> startSeconds;
    bool operator==(const Video&) const = default;
  };
  // An imported document and the page (a chapter for an EPUB book) of the quoted text.
  struct Document {
    std::string id;
    std::string title;
    std::int64_t page = 0;
    bool operator==(const Document&) const = default;
  };

  // The case order is the case index used for hashing.
  std::variant<ZimArticle, Page, Video, Document> value;

  static SourceRef zimArticle(std::string book, std::string path, std::string title);
  static SourceRef page(std::string id, std::string title, std::string url);
  static SourceRef video(std::string id, std::string title,
                         std::optional<double> startSeconds = std::nullopt);
  static SourceRef document(std::string id, std::string title, std::int64_t page);

  // The item a passage comes from: "zim:" + book (the whole book, not the article), "page:" + id,
  // "video:" + id, "doc:" + id.
  std::string originKey() const;

  // The identity of a passage for de-duplication: "zim:" + book + "/" + path, "page:" + id,
  // "video:" + id + "@" + minute, "doc:" + id + "#" + page. The minute is the start (or -1 when
  // absent) divided by 60, truncated toward zero: starts within the first minute and an absent
  // start share minute 0. A start that is not a finite number counts as absent.
  std::string passageKey() const;

  // The title of whichever case this is.
  const std::string& title() const;

  bool operator==(const SourceRef&) const = default;
};

// The JSON object described above.
nlohmann::json toJSON(const SourceRef& source);

// Reads the JSON object described above. Member names that are not case names are ignored.
// Throws DecodingError "Invalid number of keys found, expected one." (at `path`) when the object
// holds none or more than one of the four case names, and DecodingError for a missing required
// value or a value of the wrong JSON type. "startSeconds" may be missing or null.
SourceRef sourceRefFromJSON(const nlohmann::json& json, std::string_view path = {});

}  // namespace lh

// Combines the case index and the case's fields in order; -0.0 hashes as 0.0.
template <>
struct std::hash<lh::SourceRef> {
  std::size_t operator()(const lh::SourceRef& source) const noexcept;
};
