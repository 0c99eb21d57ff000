#pragma once
// Tolerant single-pass HTML tokenizing, and writing tokens back out as HTML.
//
// tokenize turns any text, however broken, into a flat list of tokens in one forward scan
// over its bytes: text runs, start and end tags with their attributes, comments,
// declarations and the raw contents of script-like elements. It builds no tree and never
// fails; markup it does not recognise (a "<" not followed by a tag name, a tag that never
// closes) stays text, and ill-formed UTF-8 becomes U+FFFD in the tokens. Its time is linear
// in the input.
//
// This is not a sanitiser: its raw-text rules are simpler than a browser's, so nothing that
// must keep scripts out of a page may rely on it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lh {

struct HTMLToken {
  enum class Kind {
    text,      // `text`: source text between markup, entities not decoded
    startTag,  // `name`, `attributes`, `selfClosing`
    endTag,    // `name`
    comment,   // `text`: between "<!--" and "-->"
    doctype,   // `text`: between "<!" (or "<?") and ">"
    rawText,   // `name`: the element; `text`: its contents exactly as in the source
  };

  struct Attribute {
    std::string name;                  // lower-case
    std::optional<std::string> value;  // absent when written without "="; entities decoded
    bool operator==(const Attribute&) const = default;
  };

  Kind kind = Kind::text;
  std::string text;
  std::string name;  // lower-case
  std::vector<Attribute> attributes;
  bool selfClosing = false;

  static HTMLToken makeText(std::string text);
  static HTMLToken makeStartTag(std::string name, std::vector<Attribute> attributes,
                                bool selfClosing);
  static HTMLToken makeEndTag(std::string name);
  static HTMLToken makeComment(std::string text);
  static HTMLToken makeDoctype(std::string text);
  static HTMLToken makeRawText(std::string element, std::string content);

  // Equal when the same kind with equal payloads (unused fields are always empty).
  bool operator==(const HTMLToken&) const = default;
};

namespace HTMLTokenizer {

// The tokens of `html`, in source order. An empty input gives no tokens.
std::vector<HTMLToken> tokenize(std::string_view html);

// The same tokens handed to `onToken` one by one as they are read, for a caller that reads
// them once and need not keep the list.
void tokenize(std::string_view html, const std::function<void(HTMLToken&&)>& onToken);

// The tokens written back as HTML: text and raw text unchanged, tags with their attribute
// values in double quotes ("&", "\"" and "<" escaped), comments in "<!--" "-->", declarations
// in "<!" ">", void elements without "/>".
std::string serialize(const std::vector<HTMLToken>& tokens);

// Elements whose contents are read as raw text: script, style, textarea, title, xmp, noscript.
bool isRawTextElement(std::string_view name);
// Elements that never have contents: area, base, br, col, embed, hr, img, input, link, meta,
// param, source, track, wbr.
bool isVoidElement(std::string_view name);

}  // namespace HTMLTokenizer
}  // namespace lh
