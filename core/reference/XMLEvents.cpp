/*
 * Turns expat's callbacks into calls on an XMLEventReader. A Session on readXML's stack travels as
 * user data; its buffers mirror the open elements, pushed at a start tag, filled by character data
 * and popped at the end tag. A child's end is therefore reported before its parent's.
 */
#include "core/reference/XMLEvents.h"

#include <expat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace lh {

std::optional<std::string_view> XMLAttributes::operator[](std::string_view name) const {
  for (const char** pair = pairs_; pair && *pair; pair += 2) {
    if (name == pair[0]) return std::string_view(pair[1]);
  }
  return std::nullopt;
}

namespace {

// One text buffer per open element; an ended element's text joins its parent's.
struct Session {
  XMLEventReader& reader;
  std::vector<std::string> openTexts;
};

void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& session = *static_cast<Session*>(data);
  session.openTexts.emplace_back();
  session.reader.elementStarted(name, XMLAttributes(attributes));
}

void onEnd(void* data, const XML_Char* name) {
  auto& session = *static_cast<Session*>(data);
  std::string text = std::move(session.openTexts.back());
  session.openTexts.pop_back();
  session.reader.elementEnded(name, text);
  // Joined at the child's end tag, so the text keeps document order: "a " gains "word" before "
  // here" arrives.
  if (!session.openTexts.empty()) session.openTexts.back() += text;
}

void onCharacters(void* data, const XML_Char* characters, int length) {
  auto& session = *static_cast<Session*>(data);
  // Appends because expat may deliver one run of text in several calls.
  if (!session.openTexts.empty()) session.openTexts.back().append(characters, length);
}

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

void readXML(std::string_view document, XMLEventReader& reader) {
  const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
  if (!parser) return;
  Session session{reader, {}};
  XML_SetUserData(parser.get(), &session);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onCharacters);

  constexpr std::size_t piece = 1 << 20;  // expat takes lengths as int
  // The body runs once even for an empty document, which expat then rejects as having no root
  // element. A document of 1048581 bytes goes in as 1048576 with last false, then 5 with last
  // true.
  do {
    const std::size_t length = std::min(piece, document.size());
    const bool last = length == document.size();
    if (XML_Parse(parser.get(), document.data(), static_cast<int>(length), last) != XML_STATUS_OK) {
      return;  // a malformed document keeps what was read before the error
    }
    document.remove_prefix(length);
  } while (!document.empty());
}

}  // namespace lh
