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

// "/fieldguide" or "/content/fieldguide" (or deeper) -> fieldguide, with its article root.
std::optional<NameAndRoot> fromContentLink(std::string_view href) {
  while (startsWith(href, "/")) href.remove_prefix(1);
  std::string_view prefix;
  if (startsWith(href, contentPrefix)) {
    prefix = contentPrefix;
    href.remove_prefix(contentPrefix.size());
  }
  const std::string_view piece = href.substr(0, href.find('/'));
  if (piece.empty()) return std::nullopt;
  std::string name = PercentEncoding::decoded(piece).value_or(std::string(piece));
  return NameAndRoot{std::move(name), std::string(prefix) + std::string(piece) + "/"};
}

// A server-relative acquisition link: every "/content/" removed, the first non-empty piece.
std::optional<std::string> fromAcquisitionLink(std::string href) {
  for (auto at = href.find("/content/"); at != std::string::npos; at = href.find("/content/")) {
    href.erase(at, std::string_view("/content/").size());
  }
  std::string_view rest = href;
  while (startsWith(rest, "/")) rest.remove_prefix(1);
  const std::string_view piece = rest.substr(0, rest.find('/'));
  if (piece.empty()) return std::nullopt;
  return PercentEncoding::decoded(piece).value_or(std::string(piece));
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
    if (startsWith(*href, "/content/") || (type && startsWith(*type, "text/html"))) {
      contentHref_ = std::string(*href);
    } else if (attributes["rel"] == openAccessRelation && startsWith(*href, "/")) {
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
      if (auto link = fromContentLink(*contentHref_)) {
        book.name = std::move(link->name);
        book.articleRoot = std::move(link->articleRoot);
      }
    } else if (acquisitionHref_) {
      book.name = fromAcquisitionLink(*acquisitionHref_).value_or("");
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
