#include "core/reference/OPDSParser.h"

#include <map>
#include <optional>
#include <string>

#include "core/reference/CatalogueText.h"
#include "core/reference/PercentEncoding.h"
#include "core/reference/XMLEvents.h"
#include "core/text/Unicode.h"

namespace lh::OPDSParser {
namespace {

constexpr std::string_view openAccessRelation = "http://opds-spec.org/acquisition/open-access";
constexpr std::string_view contentPrefix = "content/";

std::string_view localName(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

struct NameAndRoot {
  std::string name;
  std::string articleRoot;
};

// The book a link names: its first non-empty piece after a leading "/content/" (pieces are
// split before they are decoded, so an encoded "/" stays inside the name), percent-decoded,
// or kept as written when it is not valid percent-encoding. The article root is built again
// from the decoded name rather than copied from the feed, so a piece such as ".." or "%2E%2E"
// becomes one encoded segment and never a step out of the book.
std::optional<NameAndRoot> fromLink(std::string_view href) {
  std::string_view prefix;
  if (startsWith(href, "/")) {
    while (startsWith(href, "/")) href.remove_prefix(1);
    if (startsWith(href, contentPrefix)) {
      prefix = contentPrefix;
      href.remove_prefix(contentPrefix.size());
    }
  }
  while (startsWith(href, "/")) href.remove_prefix(1);
  const std::string_view piece = href.substr(0, href.find('/'));
  if (piece.empty()) return std::nullopt;
  std::string name = PercentEncoding::decoded(piece).value_or(std::string(piece));
  std::string root = std::string(prefix) + PercentEncoding::pathSegment(name) + "/";
  return NameAndRoot{std::move(name), std::move(root)};
}

// Whether a link leaves this server: it names a scheme ("https:") or another host ("//host").
bool isOnAnotherHost(std::string_view href) {
  if (startsWith(href, "//")) return true;
  const auto colon = href.find(':');
  return colon != std::string_view::npos && colon < href.find_first_of("/?#");
}

class Reader final : public XMLEventReader {
 public:
  std::vector<ReferenceBook> books;

  void elementStarted(std::string_view qualifiedName, const XMLAttributes& attributes) override {
    const std::string_view name = localName(qualifiedName);
    ++depth_;
    if (name == "entry") {
      entryDepth_ = depth_;
      current_.clear();
      contentHref_.reset();
      acquisitionHref_.reset();
      return;
    }
    if (name == "link" && entryDepth_) readLink(attributes);
  }

  void elementEnded(std::string_view qualifiedName, std::string_view text) override {
    const std::string_view name = localName(qualifiedName);
    const int depth = depth_--;
    if (!entryDepth_) return;
    if (depth == *entryDepth_) {
      entryDepth_.reset();
      finishEntry();
    } else if (depth == *entryDepth_ + 1) {
      current_[std::string(name)] = std::string(Unicode::trimmingWhitespace(text));
    }
  }

 private:
  void readLink(const XMLAttributes& attributes) {
    const auto href = attributes["href"];
    if (!href) return;
    const auto type = attributes["type"];
    if (startsWith(*href, "/content/") ||
        (type && startsWith(*type, "text/html") && !isOnAnotherHost(*href))) {
      contentHref_ = std::string(*href);
    } else if (attributes["rel"] == openAccessRelation && !isOnAnotherHost(*href)) {
      acquisitionHref_ = std::string(*href);
    }
  }

  std::optional<std::string> field(const std::string& key) const {
    const auto found = current_.find(key);
    if (found == current_.end()) return std::nullopt;
    return found->second;
  }

  void finishEntry() {
    ReferenceBook book;
    if (contentHref_) {
      if (auto link = fromLink(*contentHref_)) {
        book.name = std::move(link->name);
        book.articleRoot = std::move(link->articleRoot);
      }
    } else if (acquisitionHref_) {
      // A download link names the book but says nothing about where its articles are served.
      if (auto link = fromLink(*acquisitionHref_)) book.name = std::move(link->name);
    }
    if (book.name.empty()) book.name = field("name").value_or("");
    if (book.name.empty()) return;

    book.title = field("title").value_or(book.name);
    book.description = field("summary");
    book.language = field("language");
    book.articleCount = CatalogueText::integer(field("articleCount"));
    book.mediaCount = CatalogueText::integer(field("mediaCount"));
    if (const auto updated = field("updated")) {
      book.updated = std::string(Unicode::prefix(*updated, 10));
    }
    books.push_back(std::move(book));
  }

  int depth_ = 0;
  std::optional<int> entryDepth_;  // the depth of the open entry element
  std::map<std::string, std::string> current_;
  std::optional<std::string> contentHref_;
  std::optional<std::string> acquisitionHref_;
};

}  // namespace

std::vector<ReferenceBook> parse(std::string_view document) {
  Reader reader;
  readXML(document, reader);
  return std::move(reader.books);
}

}  // namespace lh::OPDSParser
