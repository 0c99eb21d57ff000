/*
 * Splits HTML into tokens in one forward scan and writes token lists back out as HTML. The scan
 * jumps from one "<" to the next and hands each to a reader for comments, declarations or tags; a
 * "<" that starts none of these stays text. Two positions carry the state: where the scan stands,
 * and where text not yet emitted begins. A reader therefore flushes the pending text first, then
 * emits its own token, then moves both positions past the markup. Text and raw text keep their
 * character references as written, while attribute values are decoded on reading and escaped again
 * on writing.
 */
#include "core/text/HTMLTokenizer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/text/HTMLText.h"
#include "core/text/Unicode.h"
#include "core/text/Utf8.h"

namespace lh {

namespace {

HTMLToken makeToken(HTMLToken::Kind kind, std::string text, std::string name) {
  HTMLToken token;
  token.kind = kind;
  token.text = std::move(text);
  token.name = std::move(name);
  return token;
}

}  // namespace

HTMLToken HTMLToken::makeText(std::string text) {
  return makeToken(Kind::text, std::move(text), {});
}

HTMLToken HTMLToken::makeStartTag(std::string name, std::vector<Attribute> attributes,
                                  bool selfClosing) {
  HTMLToken token = makeToken(Kind::startTag, {}, std::move(name));
  token.attributes = std::move(attributes);
  token.selfClosing = selfClosing;
  return token;
}

HTMLToken HTMLToken::makeEndTag(std::string name) {
  return makeToken(Kind::endTag, {}, std::move(name));
}

HTMLToken HTMLToken::makeComment(std::string text) {
  return makeToken(Kind::comment, std::move(text), {});
}

HTMLToken HTMLToken::makeDoctype(std::string text) {
  return makeToken(Kind::doctype, std::move(text), {});
}

HTMLToken HTMLToken::makeRawText(std::string element, std::string content) {
  return makeToken(Kind::rawText, std::move(content), std::move(element));
}

namespace HTMLTokenizer {
namespace {

// The contents of these elements are not scanned for markup, so a "<b>" inside a script yields no
// tag token.
constexpr std::array<std::string_view, 6> kRawTextElements = {"script", "style", "textarea",
                                                              "title",  "xmp",   "noscript"};
constexpr std::array<std::string_view, 14> kVoidElements = {
    "area",  "base", "br",   "col",   "embed",  "hr",    "img",
    "input", "link", "meta", "param", "source", "track", "wbr"};

bool isSpace(char byte) {
  return byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == ' ';
}

bool isTagNameByte(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == ':' || byte == '_';
}

char asciiLower(char byte) {
  return (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : byte;
}

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& byte : out) byte = asciiLower(byte);
  return out;
}

// `prefix` must already be lower case, since only the text is folded. `at` must not exceed the
// text's size, or the unsigned subtraction would wrap round.
bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    if (asciiLower(text[at + k]) != prefix[k]) return false;
  }
  return true;
}

// One forward scan over the bytes of an HTML text.
class Scanner {
 public:
  // Both arguments are kept by reference, not copied, so the text and the callback must outlive
  // the scanner.
  Scanner(std::string_view html, const std::function<void(HTMLToken&&)>& onToken)
      : html_(html), onToken_(onToken) {}

  void run() {
    const std::size_t n = html_.size();
    while (position_ < n) {
      const void* found = std::memchr(html_.data() + position_, '<', n - position_);
      if (found == nullptr) break;
      position_ = static_cast<std::size_t>(static_cast<const char*>(found) - html_.data());
      if (!atMarkup()) return;  // an unterminated tag ended the scan
    }
    // Emits the text after the last markup: for "a<b>c" this is "c".
    flush(n);
  }

 private:
  // Reads the markup that may start with the "<" at position_. Returns false when the scan
  // is over.
  bool atMarkup() {
    // Comments are tested first because "<!--" also begins with "<!" and would otherwise be read
    // as a declaration ending at the first ">".
    if (startsWithIgnoringCase(html_, position_, "<!--")) return comment();
    if (startsWithIgnoringCase(html_, position_, "<!") ||
        startsWithIgnoringCase(html_, position_, "<?")) {
      return declaration();
    }
    return tag();
  }

  bool comment() {
    const std::size_t n = html_.size();
    flush(position_);
    const std::size_t bodyStart = position_ + 4;
    const std::size_t end = html_.find("-->", bodyStart);
    if (end == std::string_view::npos) {
      // Unterminated: the comment keeps everything up to the end, so writing the tokens back
      // loses nothing.
      emit(HTMLToken::makeComment(cut(bodyStart, n)));
      continueAt(n);
    } else {
      emit(HTMLToken::makeComment(cut(bodyStart, end)));
      continueAt(end + 3);
    }
    return true;
  }

  bool declaration() {
    const std::size_t n = html_.size();
    flush(position_);
    // A failed find gives npos, the largest value, so the minimum turns "no closing bracket" into
    // the end of the text.
    const std::size_t close = std::min(html_.find('>', position_ + 2), n);
    emit(HTMLToken::makeDoctype(cut(position_ + 2, close)));
    continueAt(close < n ? close + 1 : n);
    return true;
  }

  bool tag() {
    const std::size_t n = html_.size();
    const std::size_t open = position_;
    if (open + 1 >= n) return ordinaryText();
    const bool isEndTag = html_[open + 1] == '/';
    const std::size_t nameStart = isEndTag ? open + 2 : open + 1;
    if (nameStart >= n) return ordinaryText();
    std::size_t nameEnd = nameStart;
    while (nameEnd < n && isTagNameByte(html_[nameEnd])) ++nameEnd;
    // No name follows, as in "a < b", so the "<" is plain text.
    if (nameEnd == nameStart) return ordinaryText();
    if (nameEnd == n) return unterminated();
    std::string name = asciiLowercased(html_.substr(nameStart, nameEnd - nameStart));

    std::vector<HTMLToken::Attribute> attributes;
    bool selfClosingMark = false;
    std::size_t at = nameEnd;
    while (true) {
      at = skipSpace(at);
      if (at >= n) return unterminated();
      if (html_[at] == '/') {
        selfClosingMark = true;
        if (++at >= n) return unterminated();
        continue;
      }
      if (html_[at] == '>') break;
      const std::size_t attributeStart = at;
      at = attribute(at, attributes);
      // Each round must move at least one byte forward, or the loop would not end.
      if (at == attributeStart && ++at >= n) return unterminated();
    }

    // The text before the tag is flushed only now that the closing ">" is known. Until here the
    // "<" is still pending, which lets an unterminated tag come out as text together with what
    // precedes it.
    flush(open);
    const std::size_t afterTag = at + 1;
    // Attributes on an end tag are read only to find its ">" and are then dropped.
    if (isEndTag) {
      emit(HTMLToken::makeEndTag(std::move(name)));
      continueAt(afterTag);
      return true;
    }
    // A raw-text element written with a slash, such as "<script/>", has no contents to read, so
    // the scan goes on normally after it.
    const bool readsRawText = !selfClosingMark && isRawTextElement(name);
    const bool selfClosing = selfClosingMark || isVoidElement(name);
    // The name is copied here, not moved, because the raw-text reader still needs it to find the
    // end tag.
    emit(HTMLToken::makeStartTag(name, std::move(attributes), selfClosing));
    if (readsRawText) {
      rawText(std::move(name), afterTag);
    } else {
      continueAt(afterTag);
    }
    return true;
  }

  // Reads one attribute starting at `at` (not white space, "/" or ">"), appends it when it
  // has a name, and returns where the scan goes on.
  std::size_t attribute(std::size_t at, std::vector<HTMLToken::Attribute>& attributes) {
    const std::size_t n = html_.size();
    std::size_t nameEnd = at;
    while (nameEnd < n && !isSpace(html_[nameEnd]) && html_[nameEnd] != '/' &&
           html_[nameEnd] != '=' && html_[nameEnd] != '>') {
      ++nameEnd;
    }
    std::string name = Unicode::lowercased(cut(at, nameEnd));
    std::optional<std::string> value;
    std::size_t next = nameEnd;
    if (nameEnd < n) {
      // White space may stand on either side of "=". Without an "=" the value stays absent, which
      // keeps `disabled` distinct from `alt=""`, whose value is present but empty.
      const std::size_t equals = skipSpace(nameEnd);
      if (equals < n && html_[equals] == '=') {
        const std::size_t valueStart = skipSpace(equals + 1);
        if (valueStart >= n) {
          value.emplace();
          next = n;
        } else if (html_[valueStart] == '"' || html_[valueStart] == '\'') {
          // If the closing quote is missing, the value runs to the end of the text; the caller
          // then finds no ">" and treats the whole tag as unterminated.
          const std::size_t close = std::min(html_.find(html_[valueStart], valueStart + 1), n);
          value = cut(valueStart + 1, close);
          next = close < n ? close + 1 : n;
        } else {
          // A slash does not end an unquoted value: `<a href=/x/>` gives the value "/x/" and no
          // self-closing mark.
          std::size_t valueEnd = valueStart;
          while (valueEnd < n && !isSpace(html_[valueEnd]) && html_[valueEnd] != '>') ++valueEnd;
          value = cut(valueStart, valueEnd);
          next = valueEnd;
        }
      }
    }
    if (!name.empty()) {
      // Decoding happens once, here. Decoding a value again would change it: "&amp;lt;" becomes
      // "&lt;" now and would become "<" the second time.
      if (value) value = HTMLText::decodeEntities(*value);
      attributes.push_back({std::move(name), std::move(value)});
    }
    return next;
  }

  // The contents of a raw-text element run up to the first "</name" (any letter case) that
  // is followed, after optional white space, by ">".
  void rawText(std::string name, std::size_t contentStart) {
    const std::size_t n = html_.size();
    std::size_t search = contentStart;
    while (search < n) {
      const std::size_t open = html_.find("</", search);
      if (open == std::string_view::npos) break;
      if (startsWithIgnoringCase(html_, open + 2, name)) {
        // The name alone is not enough: in a title, "</titles>" matches "</title" but is followed
        // by "s", so the search goes on.
        const std::size_t close = skipSpace(open + 2 + name.size());
        if (close < n && html_[close] == '>') {
          emit(HTMLToken::makeRawText(name, cut(contentStart, open)));
          // The end tag is emitted here because the scan resumes after it and would not meet it
          // again.
          emit(HTMLToken::makeEndTag(std::move(name)));
          continueAt(close + 1);
          return;
        }
      }
      search = open + 1;
    }
    // With no end tag, the rest of the text is the element's content, and no end tag token is made
    // up for it.
    emit(HTMLToken::makeRawText(std::move(name), cut(contentStart, n)));
    continueAt(n);
  }

  bool ordinaryText() {
    // Only the scan position moves. The pending start stays put, so "a < b" comes out as one text
    // token instead of several.
    ++position_;
    return true;
  }

  // A tag that never closes: everything still pending, the partial tag included, becomes
  // one text token and the scan ends.
  bool unterminated() {
    flush(html_.size());
    return false;
  }

  std::size_t skipSpace(std::size_t at) const {
    while (at < html_.size() && isSpace(html_[at])) ++at;
    return at;
  }

  std::string cut(std::size_t from, std::size_t to) const {
    // Repair applies to the piece cut out, not to the source, because all positions count bytes of
    // the source. Pieces begin and end next to ASCII bytes or at the ends of the text, so a cut
    // does not split a valid multi-byte character.
    return utf8Repairing(html_.substr(from, to - from));
  }

  void flush(std::size_t to) {
    // Nothing pending means no token, so adjacent tags have no empty text between them.
    if (pendingText_ < to) emit(HTMLToken::makeText(cut(pendingText_, to)));
    pendingText_ = to;
  }

  // Call this only after everything before `at` has been emitted, since whatever was still pending
  // is dropped.
  void continueAt(std::size_t at) {
    position_ = at;
    pendingText_ = at;
  }

  void emit(HTMLToken&& token) { onToken_(std::move(token)); }

  std::string_view html_;
  const std::function<void(HTMLToken&&)>& onToken_;
  std::size_t position_ = 0;
  std::size_t pendingText_ = 0;
};

void appendEscapedAttributeValue(std::string& out, std::string_view value) {
  for (const char byte : value) {
    switch (byte) {
      // Escaping "&" keeps a value that itself looks like a reference intact: "&lt;" is written as
      // "&amp;lt;" and reads back as "&lt;". Single quotes and ">" need no escape because the
      // value is written between double quotes.
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      default:
        out += byte;
    }
  }
}

}  // namespace

// The comparison is exact, so callers pass lower-case names, as the scanner does. The same holds
// for the void elements below.
bool isRawTextElement(std::string_view name) {
  return std::find(kRawTextElements.begin(), kRawTextElements.end(), name) !=
         kRawTextElements.end();
}

bool isVoidElement(std::string_view name) {
  return std::find(kVoidElements.begin(), kVoidElements.end(), name) != kVoidElements.end();
}

// The callback runs during this call, once per token and in document order.
void tokenize(std::string_view html, const std::function<void(HTMLToken&&)>& onToken) {
  Scanner(html, onToken).run();
}

std::vector<HTMLToken> tokenize(std::string_view html) {
  std::vector<HTMLToken> tokens;
  tokenize(html, [&](HTMLToken&& token) { tokens.push_back(std::move(token)); });
  return tokens;
}

// The result is normalised, not a byte copy: `<A href=x>` comes back as `<a href="x">`.
std::string serialize(const std::vector<HTMLToken>& tokens) {
  std::string out;
  out.reserve(tokens.size() * 16);
  for (const HTMLToken& token : tokens) {
    switch (token.kind) {
      case HTMLToken::Kind::text:
      case HTMLToken::Kind::rawText:
        // Written without escaping, because the token still holds its references as they stood in
        // the source.
        out += token.text;
        break;
      case HTMLToken::Kind::startTag:
        out += '<';
        out += token.name;
        for (const HTMLToken::Attribute& attribute : token.attributes) {
          out += ' ';
          out += attribute.name;
          if (attribute.value) {
            out += "=\"";
            appendEscapedAttributeValue(out, *attribute.value);
            out += '"';
          }
        }
        // Void elements are marked self-closing even when written without a slash, so "<br>" and
        // "<br/>" both come out as "<br>". Other elements keep their slash; without it "<script/>"
        // would read back as an open script that takes in the text after it.
        out += token.selfClosing && !isVoidElement(token.name) ? "/>" : ">";
        break;
      case HTMLToken::Kind::endTag:
        out += "</";
        out += token.name;
        out += '>';
        break;
      case HTMLToken::Kind::comment:
        out += "<!--";
        out += token.text;
        out += "-->";
        break;
      case HTMLToken::Kind::doctype:
        out += "<!";
        out += token.text;
        out += '>';
        break;
    }
  }
  return out;
}

}  // namespace HTMLTokenizer
}  // namespace lh
