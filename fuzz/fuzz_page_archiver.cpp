// Rewrites arbitrary text as a saved page, with a fetcher that refuses everything (nothing
// leaves the process). Beyond not crashing or hanging, it checks the promise of the saved-page
// format: read back by the tokenizer, the document holds no script, iframe, object, embed,
// noscript, template, applet or base element, no comment, no attribute named on… and no
// attribute whose value is a javascript: address, however the input disguised them; and the
// text of every style element stays inside it (no "</" that could close it early).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/pages/PageArchiver.h"
#include "core/text/HTMLTokenizer.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool isScriptAddress(std::string_view value) {
  std::string squeezed;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte != 0x7F) squeezed.push_back(static_cast<char>(std::tolower(byte)));
  }
  return squeezed.starts_with("javascript:");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const lh::PageArchiver archiver(
      lh::PageArchiver::Options{},
      [](const lh::WebRequest&, std::stop_token) -> lh::WebResponse {
        throw std::runtime_error("offline");
      });
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const auto capture = archiver.archive(html, "https://example.com/dir/page.html");
  for (const auto& token : lh::HTMLTokenizer::tokenize(capture.html)) {
    require(token.kind != lh::HTMLToken::Kind::comment, "a comment");
    if (token.kind == lh::HTMLToken::Kind::rawText && token.name == "style")
      require(token.text.find("</") == std::string::npos, "a style element that can be closed");
    if (token.kind != lh::HTMLToken::Kind::startTag) continue;
    for (const char* name :
         {"script", "iframe", "object", "embed", "noscript", "template", "applet", "base"}) {
      require(token.name != name, "an active or base element");
    }
    for (const auto& attribute : token.attributes) {
      require(!attribute.name.starts_with("on"), "an event attribute");
      require(!attribute.value || !isScriptAddress(*attribute.value), "a javascript: address");
    }
  }
  return 0;
}
