#pragma once
// The event-driven XML reading that the catalogue and search readers share, on expat.
//
// Namespace processing is off, so element names arrive as written, prefixes included
// ("opds:entry"). No external entity is ever loaded. Reading stops at the first error without
// reporting it: the events before that point have been delivered, which lets a reader keep the
// records it completed before a malformed tail.

#include <optional>
#include <string_view>

namespace lh {

// The attributes of one start tag.
class XMLAttributes {
 public:
  explicit XMLAttributes(const char** pairs) : pairs_(pairs) {}
  // The value of the attribute written `name`, if present.
  std::optional<std::string_view> operator[](std::string_view name) const;

 private:
  const char** pairs_;  // name, value, name, value, …, null
};

class XMLEventReader {
 public:
  virtual ~XMLEventReader() = default;
  virtual void elementStarted(std::string_view name, const XMLAttributes& attributes) = 0;
  // `text` is all character data inside the element, that of its child elements included
  // ("<description>a <b>word</b> here</description>" gives "a word here"), with entities and
  // character references already decoded.
  virtual void elementEnded(std::string_view name, std::string_view text) = 0;
};

// Streams the document's events to `reader`.
void readXML(std::string_view document, XMLEventReader& reader);

}  // namespace lh
