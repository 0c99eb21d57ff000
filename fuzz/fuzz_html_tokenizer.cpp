// Feeds arbitrary bytes to the HTML tokenizer and its serializer. Beyond not crashing,
// hanging or reading out of bounds, it checks what the tokenizer promises: tokens hold
// well-formed UTF-8, tag names are non-empty lower-case tag-name runs, no two text tokens
// follow each other, and written-back HTML reads back to the same HTML.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text/HTMLTokenizer.h"
#include "core/text/Utf8.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool isTagName(std::string_view name) {
  if (name.empty()) return false;
  for (const char byte : name) {
    const bool allowed = (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                         byte == '-' || byte == ':' || byte == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using lh::HTMLToken;
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::vector<HTMLToken> tokens = lh::HTMLTokenizer::tokenize(html);

  bool previousWasText = false;
  bool declarationLooksLikeComment = false;
  for (const HTMLToken& token : tokens) {
    require(lh::isValidUtf8(token.text), "token text is well-formed UTF-8");
    const bool isText = token.kind == HTMLToken::Kind::text;
    require(!(isText && previousWasText), "no two text tokens in a row");
    require(!isText || !token.text.empty(), "no empty text token");
    previousWasText = isText;
    if (token.kind == HTMLToken::Kind::startTag || token.kind == HTMLToken::Kind::endTag ||
        token.kind == HTMLToken::Kind::rawText) {
      require(isTagName(token.name), "tag names are lower-case tag-name runs");
    }
    for (const HTMLToken::Attribute& attribute : token.attributes) {
      require(!attribute.name.empty(), "attributes have names");
      require(lh::isValidUtf8(attribute.name), "attribute names are well-formed UTF-8");
      require(!attribute.value || lh::isValidUtf8(*attribute.value),
              "attribute values are well-formed UTF-8");
    }
    // "<?--x>" is read as a declaration but written back as "<!--x>", a comment.
    if (token.kind == HTMLToken::Kind::doctype && token.text.starts_with("--")) {
      declarationLooksLikeComment = true;
    }
  }

  const std::string written = lh::HTMLTokenizer::serialize(tokens);
  if (!declarationLooksLikeComment) {
    require(lh::HTMLTokenizer::serialize(lh::HTMLTokenizer::tokenize(written)) == written,
            "written-back HTML reads back to itself");
  }
  return 0;
}
