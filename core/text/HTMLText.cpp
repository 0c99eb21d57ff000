#include "core/text/HTMLText.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/text/HTMLTokenizer.h"
#include "core/text/Regex.h"
#include "core/text/Unicode.h"
#include "core/text/Utf8.h"

namespace lh::HTMLText {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
// Kept on the element stack in place of an open h1, so that the first h1's text can be told
// apart from text in other headings.
constexpr std::string_view kH1Marker = "h1!";
constexpr std::size_t kExcerptLength = 240;
constexpr std::size_t kShortestPassage = 20;

struct TransparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};
using NameSet = std::unordered_set<std::string_view, TransparentHash, std::equal_to<>>;

const NameSet& blockElements() {
  static const NameSet names = {
      "p",   "div",    "br",         "li",      "ul",      "ol",     "h1",
      "h2",  "h3",     "h4",         "h5",      "h6",      "tr",     "td",
      "th",  "table",  "section",    "article", "header",  "footer", "blockquote",
      "pre", "figure", "figcaption", "dd",      "dt",      "dl",     "main",
      "nav", "aside",  "hr",         "address", "details", "summary"};
  return names;
}

const NameSet& skippedElements() {
  static const NameSet names = {"script", "style",  "noscript", "template", "svg",   "iframe",
                                "head",   "nav",    "footer",   "aside",    "form",  "button",
                                "select", "option", "canvas",   "video",    "audio", "picture"};
  return names;
}

const std::unordered_map<std::string_view, std::string_view>& namedReferences() {
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"amp", "&"},
      {"lt", "<"},
      {"gt", ">"},
      {"quot", "\""},
      {"apos", "'"},
      {"nbsp", "\xC2\xA0"},
      {"copy", "\xC2\xA9"},
      {"reg", "\xC2\xAE"},
      {"trade", "\xE2\x84\xA2"},
      {"hellip", "\xE2\x80\xA6"},
      {"mdash", "\xE2\x80\x94"},
      {"ndash", "\xE2\x80\x93"},
      {"lsquo", "\xE2\x80\x98"},
      {"rsquo", "\xE2\x80\x99"},
      {"ldquo", "\xE2\x80\x9C"},
      {"rdquo", "\xE2\x80\x9D"},
      {"deg", "\xC2\xB0"},
      {"times", "\xC3\x97"},
      {"middot", "\xC2\xB7"},
      {"bull", "\xE2\x80\xA2"},
      {"laquo", "\xC2\xAB"},
      {"raquo", "\xC2\xBB"},
      {"euro", "\xE2\x82\xAC"},
      {"pound", "\xC2\xA3"},
      {"frac12", "\xC2\xBD"},
      {"frac14", "\xC2\xBC"},
      {"frac34", "\xC2\xBE"},
      {"plusmn", "\xC2\xB1"},
      {"para", "\xC2\xB6"},
      {"sect", "\xC2\xA7"}};
  return table;
}

// An unsigned 32-bit number in `radix`, with an optional leading "+", or nothing.
std::optional<std::uint32_t> parseUnsigned(std::string_view digits, int radix) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, radix);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The text a reference name (between "&" and ";") stands for, if any.
std::optional<std::string> decodeReference(std::string_view name) {
  std::optional<std::uint32_t> number;
  if (name.size() >= 2 && name[0] == '#' && (name[1] == 'x' || name[1] == 'X')) {
    number = parseUnsigned(name.substr(2), 16);
  } else if (!name.empty() && name[0] == '#') {
    number = parseUnsigned(name.substr(1), 10);
  }
  if (number == 0u) return std::string(kReplacementCharacter);
  if (number && *number < 0x110000 && (*number < 0xD800 || *number > 0xDFFF)) {
    std::string character;
    Utf8::append(character, static_cast<char32_t>(*number));
    return character;
  }
  const auto& table = namedReferences();
  if (const auto found = table.find(name); found != table.end()) {
    return std::string(found->second);
  }
  return std::nullopt;
}

// The position of the ";" that ends a reference whose name starts at `from`: among the next
// 11 bytes, so a name has at most 10 characters. Only ASCII names ever decode, so counting
// bytes rather than characters changes no result.
std::optional<std::size_t> referenceEnd(std::string_view text, std::size_t from) {
  const std::size_t end = std::min(text.size(), from + 11);
  for (std::size_t position = from; position < end; ++position) {
    if (text[position] == ';') return position;
  }
  return std::nullopt;
}

bool isCollapsedSpace(char32_t c) {
  return c == U' ' || c == U'\t' || c == U'\r' || c == U'\f' || c == 0x00A0;
}

// One line of collapseWhitespace: runs of collapsed spaces become one blank, ends trimmed.
std::string collapseLine(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  bool inRun = false;
  std::size_t offset = 0;
  while (offset < line.size()) {
    const Utf8::Decoded decoded = Utf8::decode(line, offset);
    if (isCollapsedSpace(decoded.codePoint)) {
      if (!inRun) out += ' ';
      inRun = true;
    } else {
      out.append(line.substr(offset, decoded.length));
      inRun = false;
    }
    offset += decoded.length;
  }
  const std::string_view trimmed = Unicode::trimmingHorizontalWhitespace(out);
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

// Calls `onLine` with every line of `text`, empty ones included. A line ends at LF, CR LF or a
// lone CR: text from other systems ends its lines with CR LF, and a CR left on a line would
// join the next line break into one character, so the line would be counted one character
// longer than it is.
template <typename OnLine>
void forEachLine(std::string_view text, OnLine&& onLine) {
  // Two memchr scans (find) instead of find_first_of, which tests the set byte by byte; each
  // of the next LF and the next CR is looked for again only once the walk has passed it, so
  // text with only one kind of line end stays one pass.
  std::size_t start = 0;
  std::size_t nextLF = text.find('\n');
  std::size_t nextCR = text.find('\r');
  while (true) {
    if (nextLF != std::string_view::npos && nextLF < start) nextLF = text.find('\n', start);
    if (nextCR != std::string_view::npos && nextCR < start) nextCR = text.find('\r', start);
    const std::size_t end = std::min(nextLF, nextCR);
    if (end == std::string_view::npos) {
      onLine(text.substr(start));
      return;
    }
    onLine(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

// Walks the tokens of a page once and gathers its title and text.
class Extractor {
 public:
  void onToken(HTMLToken&& token) {
    switch (token.kind) {
      case HTMLToken::Kind::text:
        onText(token.text);
        break;
      case HTMLToken::Kind::startTag:
        onStartTag(token);
        break;
      case HTMLToken::Kind::endTag:
        onEndTag(token.name);
        break;
      case HTMLToken::Kind::rawText:
        onRawText(token);
        break;
      case HTMLToken::Kind::comment:
      case HTMLToken::Kind::doctype:
        break;
    }
  }

  Extraction finish() {
    std::string full = collapseWhitespace(fullText_);
    std::string article = collapseWhitespace(articleText_);
    Extraction extraction;
    const std::size_t articleLength = Unicode::characterCount(article);
    const bool articleIsBody =
        articleLength >= 200 && articleLength * 4 >= Unicode::characterCount(full);
    extraction.body = articleIsBody ? std::move(article) : std::move(full);
    if (!title_.empty()) {
      extraction.title = title_;
    } else if (ogTitle_) {
      extraction.title = *ogTitle_;
    } else if (h1Text_) {
      extraction.title = *h1Text_;
    }
    return extraction;
  }

 private:
  struct ListEntry {
    std::int64_t counter;
    bool ordered;
  };

  // An open element stack that knows at once whether a name is open anywhere in it, so that
  // a stray end tag costs nothing and closing costs only what it pops.
  class ElementStack {
   public:
    void push(std::string_view name) {
      entries_.emplace_back(name);
      ++open_[entries_.back()];
    }
    bool holds(std::string_view name) const {
      const auto found = open_.find(name);
      return found != open_.end() && found->second > 0;
    }
    // Removes the topmost entry equal to `name` and every entry above it, if there is one.
    void closeNearest(std::string_view name) {
      if (!holds(name)) return;
      while (true) {
        const bool reached = entries_.back() == name;
        --open_.find(entries_.back())->second;
        entries_.pop_back();
        if (reached) return;
      }
    }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

   private:
    std::vector<std::string> entries_;
    std::unordered_map<std::string, int, TransparentHash, std::equal_to<>> open_;
  };

  void emit(std::string_view text) {
    fullText_ += text;
    if (capturing_) articleText_ += text;
  }

  void onText(const std::string& text) {
    if (!skipped_.empty()) return;
    const std::string decoded = decodeEntities(text);
    if (!h1Text_ && elements_.holds(kH1Marker)) {
      std::string line = singleLine(decoded);
      if (!line.empty()) h1Text_ = std::move(line);
    }
    emit(decoded);
  }

  void onStartTag(const HTMLToken& tag) {
    const std::string& name = tag.name;
    if (name == "meta") readOgTitle(tag);
    // HTML lets a page leave "</head>" and "</option>" out: the body and the next option
    // close them, or the rest of the page would be skipped with them.
    if (name == "body") skipped_.closeNearest("head");
    if (name == "option") skipped_.closeNearest("option");
    if (skippedElements().contains(name) && !tag.selfClosing) skipped_.push(name);
    if (!skipped_.empty()) return;

    if ((name == "article" || name == "main") && !capturing_) {
      captureDepth_ = elements_.size();
      capturing_ = true;
    }
    if (blockElements().contains(name)) emit("\n");
    if (name == "ol") lists_.push_back({1, true});
    if (name == "ul") lists_.push_back({0, false});
    if (name == "li" && !lists_.empty() && lists_.back().ordered) {
      emit(std::to_string(lists_.back().counter++) + ". ");
    }
    if (name == "img" && hasAltText(tag)) emit(" ");  // keeps the words around it apart
    if (name == "h1") {
      elements_.push(kH1Marker);
    } else if (!tag.selfClosing) {
      elements_.push(name);
    }
  }

  void onEndTag(const std::string& name) {
    if (!skipped_.empty()) {
      skipped_.closeNearest(name);
      return;
    }
    elements_.closeNearest(name == "h1" ? kH1Marker : std::string_view(name));
    if (blockElements().contains(name)) emit("\n");
    if ((name == "ol" || name == "ul") && !lists_.empty()) lists_.pop_back();
    if ((name == "article" || name == "main") && capturing_ && elements_.size() <= captureDepth_) {
      articleText_ += "\n";
      capturing_ = false;
      captureDepth_ = 0;
    }
  }

  void onRawText(const HTMLToken& token) {
    if (token.name == "title" && title_.empty()) title_ = singleLine(decodeEntities(token.text));
  }

  void readOgTitle(const HTMLToken& tag) {
    bool isOgTitle = false;
    const HTMLToken::Attribute* content = nullptr;
    for (const HTMLToken::Attribute& attribute : tag.attributes) {
      if (attribute.name == "property" && attribute.value == "og:title") isOgTitle = true;
      if (attribute.name == "content" && content == nullptr) content = &attribute;
    }
    if (isOgTitle && content != nullptr && content->value) ogTitle_ = singleLine(*content->value);
  }

  static bool hasAltText(const HTMLToken& tag) {
    for (const HTMLToken::Attribute& attribute : tag.attributes) {
      if (attribute.name == "alt") return attribute.value && !attribute.value->empty();
    }
    return false;
  }

  std::string fullText_;
  std::string articleText_;
  ElementStack elements_;
  ElementStack skipped_;
  std::vector<ListEntry> lists_;
  bool capturing_ = false;
  std::size_t captureDepth_ = 0;
  std::string title_;
  std::optional<std::string> ogTitle_;
  std::optional<std::string> h1Text_;
};

struct Sentence {
  std::string_view text;
  std::size_t length;
};

bool isTerminator(char byte) { return byte == '.' || byte == '!' || byte == '?'; }

// The sentences of one over-long paragraph. A sentence ends after a run of ".", "!" or "?"
// that white space or the end of the paragraph follows, and keeps that run: "7.5", "e.g.x"
// and "example.com" stay whole, and joining the sentences again changes no character.
std::vector<Sentence> sentencesOf(std::string_view paragraph) {
  std::vector<Sentence> sentences;
  auto add = [&](std::size_t from, std::size_t to) {
    const std::string_view sentence =
        Unicode::trimmingHorizontalWhitespace(paragraph.substr(from, to - from));
    if (!sentence.empty()) sentences.push_back({sentence, Unicode::characterCount(sentence)});
  };
  std::size_t start = 0;
  std::size_t position = 0;
  while (position < paragraph.size()) {
    if (!isTerminator(paragraph[position])) {
      ++position;
      continue;
    }
    std::size_t runEnd = position + 1;
    while (runEnd < paragraph.size() && isTerminator(paragraph[runEnd])) ++runEnd;
    if (runEnd == paragraph.size() ||
        Unicode::isWhitespace(Utf8::decode(paragraph, runEnd).codePoint)) {
      add(start, runEnd);
      start = runEnd;
    }
    position = runEnd;
  }
  add(start, paragraph.size());
  return sentences;
}

// Packs the sentences of an over-long paragraph into passages of at most `maximum`
// characters, the joining blanks counted; a longer single sentence stays whole.
void splitLongPassage(std::string_view passage, std::size_t maximum,
                      std::vector<std::string>& passages) {
  std::string piece;
  std::size_t pieceLength = 0;
  auto close = [&] {
    if (!piece.empty() && pieceLength >= kShortestPassage) passages.push_back(std::move(piece));
    piece.clear();
    pieceLength = 0;
  };
  for (const Sentence& sentence : sentencesOf(passage)) {
    if (!piece.empty() && pieceLength + 1 + sentence.length > maximum) close();
    if (piece.empty()) {
      piece = sentence.text;
      pieceLength = sentence.length;
    } else {
      piece += ' ';
      piece += sentence.text;
      pieceLength += 1 + sentence.length;
    }
  }
  close();
}

}  // namespace

std::string decodeEntities(std::string_view text) {
  std::size_t ampersand = text.find('&');
  if (ampersand == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  while (ampersand != std::string_view::npos) {
    out.append(text.substr(copied, ampersand - copied));
    copied = ampersand;
    const std::size_t nameStart = ampersand + 1;
    if (const auto semicolon = referenceEnd(text, nameStart)) {
      if (const auto decoded = decodeReference(text.substr(nameStart, *semicolon - nameStart))) {
        out += *decoded;
        copied = *semicolon + 1;
      }
    }
    if (copied == ampersand) {
      out += '&';
      copied = nameStart;
    }
    ampersand = text.find('&', copied);
  }
  out.append(text.substr(copied));
  return out;
}

std::string collapseWhitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool wroteLine = false;
  bool blankSinceLastLine = false;
  forEachLine(text, [&](std::string_view line) {
    const std::string collapsed = collapseLine(line);
    if (collapsed.empty()) {
      blankSinceLastLine = true;
      return;
    }
    if (wroteLine) out += blankSinceLastLine ? "\n\n" : "\n";
    out += collapsed;
    wroteLine = true;
    blankSinceLastLine = false;
  });
  return out;
}

std::string singleLine(std::string_view text) {
  static const Regex whitespaceRun(R"(\s+)");
  const std::string blanked = whitespaceRun.replacingMatches(text, " ");
  return std::string(Unicode::trimmingWhitespace(blanked));
}

Extraction extract(std::string_view html) {
  Extractor extractor;
  HTMLTokenizer::tokenize(html, [&](HTMLToken&& token) { extractor.onToken(std::move(token)); });
  return extractor.finish();
}

std::vector<std::string> chunk(std::string_view text, std::size_t target, std::size_t maximum) {
  std::vector<std::string> passages;
  std::string current;
  std::size_t currentLength = 0;
  auto close = [&] {
    if (currentLength > maximum) {
      splitLongPassage(current, maximum, passages);
    } else if (currentLength >= kShortestPassage) {
      passages.push_back(std::move(current));
    }
    current.clear();
    currentLength = 0;
  };
  forEachLine(text, [&](std::string_view line) {
    const std::string_view paragraph = Unicode::trimmingHorizontalWhitespace(line);
    if (paragraph.empty()) return;
    const std::size_t length = Unicode::characterCount(paragraph);
    if (!current.empty() && currentLength + length + 1 > target) close();
    if (current.empty()) {
      current = paragraph;
      currentLength = length;
    } else {
      current += '\n';
      current += paragraph;
      currentLength += length + 1;
    }
  });
  if (!current.empty()) close();
  return passages;
}

std::string focusedWindow(std::string_view text, const std::vector<std::string>& terms,
                          std::size_t maximumLength) {
  if (Unicode::characterCount(text) <= maximumLength) return std::string(text);
  std::vector<std::string> usableTerms;
  for (const std::string& term : terms) {
    if (Unicode::characterCount(term) >= 2) usableTerms.push_back(Unicode::lowercased(term));
  }
  std::vector<std::string_view> lines;
  forEachLine(text, [&](std::string_view line) {
    if (!line.empty()) lines.push_back(line);
  });
  if (usableTerms.empty() || lines.empty()) {
    return std::string(Unicode::prefix(text, maximumLength));
  }

  std::vector<std::size_t> lengths;
  std::size_t best = 0;
  int bestScore = -1;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string lowered = Unicode::lowercased(lines[k]);
    lengths.push_back(Unicode::characterCount(lines[k]));
    int score = lengths.back() > 80 ? 1 : 0;
    for (const std::string& term : usableTerms) {
      if (lowered.find(term) != std::string::npos) score += 10;
    }
    if (score > bestScore) {
      best = k;
      bestScore = score;
    }
  }

  std::size_t first = best;
  std::size_t last = best;
  std::size_t length = lengths[best];
  while (length < maximumLength && (first > 0 || last + 1 < lines.size())) {
    if (last + 1 < lines.size()) length += 1 + lengths[++last];
    if (length < maximumLength && first > 0) length += lengths[--first] + 1;
  }
  std::string window;
  for (std::size_t k = first; k <= last; ++k) {
    if (k > first) window += '\n';
    window += lines[k];
  }
  if (Unicode::characterCount(window) <= maximumLength) return window;
  std::string cut(Unicode::prefix(window, maximumLength));
  cut += kEllipsis;
  return cut;
}

std::string excerpt(std::string_view text) {
  const std::string_view head = Unicode::prefix(text, kExcerptLength);
  std::string out;
  out.reserve(head.size());
  bool first = true;
  forEachLine(head, [&](std::string_view line) {
    if (!first) out += ' ';
    out += line;
    first = false;
  });
  return out;
}

}  // namespace lh::HTMLText
