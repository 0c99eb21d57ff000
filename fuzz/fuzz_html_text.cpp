// Feeds arbitrary bytes to text extraction and the chunker (with small target and maximum
// lengths taken from the input, so that short inputs reach the sentence splitting). Beyond
// not crashing, hanging or reading out of bounds, it checks: results are well-formed UTF-8;
// the body has no blank line at either end and no run of blank lines; no passage is shorter
// than 20 characters; every passage is stable (chunking it again gives itself) and within
// the maximum unless it is one sentence; passages change no character of the text (only
// white space between sentences); the focused window and the excerpt keep to their lengths,
// whatever ends the lines (LF, CR LF or CR).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/HTMLText.h"
#include "core/text/Unicode.h"
#include "core/text/Utf8.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

std::string withoutWhitespace(std::string_view text) {
  std::string out;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const auto decoded = lh::Utf8::decode(text, offset);
    if (!lh::Unicode::isWhitespace(decoded.codePoint))
      out.append(text.substr(offset, decoded.length));
    offset += decoded.length;
  }
  return out;
}

// Whether a sentence ends inside the passage: a run of ".", "!" or "?" followed by white space.
bool endsASentenceInside(std::string_view passage) {
  for (std::size_t k = 0; k + 1 < passage.size(); ++k) {
    const bool terminator = passage[k] == '.' || passage[k] == '!' || passage[k] == '?';
    if (terminator && lh::Unicode::isWhitespace(lh::Utf8::decode(passage, k + 1).codePoint)) {
      return true;
    }
  }
  return false;
}

void checkPassages(std::string_view text, std::size_t target, std::size_t maximum) {
  const std::vector<std::string> passages = lh::HTMLText::chunk(text, target, maximum);
  const std::string source = withoutWhitespace(text);
  std::size_t searchFrom = 0;
  for (const std::string& passage : passages) {
    require(lh::isValidUtf8(passage), "passages are well-formed UTF-8");
    require(lh::Unicode::characterCount(passage) >= 20, "no passage under 20 characters");
    require(lh::HTMLText::chunk(passage, target, maximum) == std::vector<std::string>{passage},
            "a passage chunks to itself");
    require(lh::Unicode::characterCount(passage) <= maximum || !endsASentenceInside(passage),
            "only a single sentence passes the maximum");
    const std::size_t found = source.find(withoutWhitespace(passage), searchFrom);
    require(found != std::string::npos, "passages keep the text's characters, in order");
    searchFrom = found;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t target = 1 + data[0] % 64;
  const std::size_t maximum = target + data[1] % 64;
  const std::string_view html(reinterpret_cast<const char*>(data + 2), size - 2);

  const lh::HTMLText::Extraction extraction = lh::HTMLText::extract(html);
  require(lh::isValidUtf8(extraction.title) && lh::isValidUtf8(extraction.body),
          "extraction is well-formed UTF-8");
  require(extraction.title.find('\n') == std::string::npos, "the title is one line");
  const std::string& body = extraction.body;
  require(body.empty() || (body.front() != '\n' && body.back() != '\n'),
          "no blank line opens or closes the body");
  require(body.find("\n\n\n") == std::string::npos, "blank lines never run together");
  require(lh::HTMLText::collapseWhitespace(body) == body, "the body is already tidy");

  checkPassages(body, target, maximum);
  checkPassages(lh::utf8Repairing(html), target, maximum);
  checkPassages(body, 900, 1400);

  const std::vector<std::string> terms = lh::Unicode::alphanumericWords(extraction.title);
  const std::string window = lh::HTMLText::focusedWindow(body, terms, maximum);
  require(lh::Unicode::characterCount(window) <= maximum + 1, "the window keeps to its length");
  for (const std::string& text : {body, lh::utf8Repairing(html)}) {
    const std::string excerpt = lh::HTMLText::excerpt(text);
    require(lh::Unicode::characterCount(excerpt) <= 240, "the excerpt keeps to 240 characters");
    require(excerpt.find_first_of("\r\n") == std::string::npos, "the excerpt is one line");
  }
  return 0;
}
