/*
 * Turns a search answer into hits while the XML is being read, without building a tree. readXML
 * drives Reader, which gathers the text of an item's elements in current_ and makes a hit of them
 * when the item ends. splitLink then finds the book and the path, and cleanSnippet tidies the
 * excerpt. Since hits are added only at the end of an item, an item cut off halfway leaves none.
 */
#include "core/reference/KiwixSearchParser.h"

#include <map>

#include "core/reference/CatalogueText.h"
#include "core/reference/PercentEncoding.h"
#include "core/reference/XMLEvents.h"
#include "core/text/HTMLText.h"
#include "core/text/Regex.h"
#include "core/text/Unicode.h"

namespace lh::KiwixSearchParser {
namespace {

struct BookAndPath {
  std::optional<std::string> book;
  std::string path;
};

std::string decodedOrAsWritten(std::string_view text) {
  return PercentEncoding::decoded(text).value_or(std::string(text));
}

// The link is split before anything is decoded, so an encoded "/" ("%2F") stays inside its
// piece instead of moving the split; empty pieces before the book are dropped, so "//A/x"
// names the book "A" and never a book without a name.
BookAndPath splitLink(std::string_view link) {
  if (const auto scheme = link.find("://"); scheme != std::string_view::npos) {
    link.remove_prefix(scheme + 3);
    if (const auto slash = link.find('/'); slash != std::string_view::npos) {
      link.remove_prefix(slash);
    }
  }
  if (link.substr(0, 9) == "/content/") {
    link.remove_prefix(9);
  } else if (link.substr(0, 1) == "/") {
    link.remove_prefix(1);
  }
  while (link.substr(0, 1) == "/") link.remove_prefix(1);
  const auto slash = link.find('/');
  if (slash == std::string_view::npos) return {std::nullopt, decodedOrAsWritten(link)};
  return {decodedOrAsWritten(link.substr(0, slash)), decodedOrAsWritten(link.substr(slash + 1))};
}

class Reader final : public XMLEventReader {
 public:
  explicit Reader(const std::optional<std::string>& fallbackBook) : fallbackBook_(fallbackBook) {}

  std::vector<ReferenceHit> hits;

  void elementStarted(std::string_view name, const XMLAttributes&) override {
    if (name == "item") {
      inItem_ = true;
      current_.clear();
    } else if (name == "book" && inItem_) {
      ++depthInBook_;
    }
  }

  void elementEnded(std::string_view name, std::string_view text) override {
    if (name == "book") {
      if (inItem_) --depthInBook_;
      return;
    }
    if (!inItem_) return;
    if (name == "item") {
      inItem_ = false;
      finishItem();
      return;
    }
    // Inside "book" nothing is stored, so its title cannot replace the article's. Elsewhere a
    // later element of the same name replaces the earlier one, and names finishItem does not ask
    // for are simply left unused.
    if (depthInBook_ != 0) return;
    current_[std::string(name)] = std::string(Unicode::trimmingWhitespace(text));
  }

 private:
  std::optional<std::string> field(const std::string& key) const {
    const auto found = current_.find(key);
    if (found == current_.end()) return std::nullopt;
    return found->second;
  }

  void finishItem() {
    auto [book, path] = splitLink(field("link").value_or(""));
    if (!book) book = fallbackBook_;
    if (!book || book->empty()) return;
    ReferenceHit hit;
    hit.bookName = std::move(*book);
    // Must come before path is moved from on the next line. The path stands in only when the item
    // has no title element; an empty one stays empty.
    hit.title = field("title").value_or(path);
    hit.path = std::move(path);
    hit.snippet = cleanSnippet(field("description").value_or(""));
    hit.wordCount = CatalogueText::integer(field("wordCount"));
    hits.push_back(std::move(hit));
  }

  // A reference, not a copy: the string passed to the constructor must outlive the reader, as the
  // argument of parse does.
  const std::optional<std::string>& fallbackBook_;
  bool inItem_ = false;
  int depthInBook_ = 0;
  std::map<std::string, std::string> current_;
};

}  // namespace

std::vector<ReferenceHit> parse(std::string_view document,
                                const std::optional<std::string>& fallbackBook) {
  Reader reader(fallbackBook);
  readXML(document, reader);
  return std::move(reader.hits);
}

std::string cleanSnippet(std::string_view description) {
  static const Regex tag("<[^>]+>");
  static const Regex whitespace("\\s+");
  // Tags go before the entities are decoded, so that text written as "&lt;b&gt;" survives as "<b>"
  // instead of being removed as a tag. White space is collapsed last, to catch line breaks that
  // decoding brought in.
  const std::string withoutTags = tag.replacingMatches(description, "");
  const std::string decoded = HTMLText::decodeEntities(withoutTags);
  const std::string collapsed = whitespace.replacingMatches(decoded, " ");
  return std::string(Unicode::trimmingHorizontalWhitespace(collapsed));
}

}  // namespace lh::KiwixSearchParser
