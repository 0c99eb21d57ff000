/*
 * Turns frames into single text lines and back, for a stream that a reader cuts at line feeds.
 * encode picks the layout by kind and passes page and title texts through escape, so a text can't
 * end its line early. decode takes the line apart word by word with splitWord, reads numbers with
 * parseNumber and restores the text with unescape; the first piece that does not fit makes the
 * whole frame none. cutToLimit stands apart from these and works on raw text before it is escaped.
 */
#include "core/documents/PDFTextFrames.h"

#include <charconv>

namespace lh::PDFTextFrames {

namespace {

// A whole non-negative decimal number, nothing else.
std::optional<std::int64_t> parseNumber(std::string_view text) {
  std::int64_t value = 0;
  // from_chars would read "-5" as a number, so the sign is refused first. The check after it turns
  // away "12a", where reading stops early, and a number too big for 64 bits.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The word before the first blank and what follows that blank (none without a blank).
std::pair<std::string_view, std::optional<std::string_view>> splitWord(std::string_view text) {
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos) return {text, std::nullopt};
  return {text.substr(0, blank), text.substr(blank + 1)};
}

}  // namespace

std::string escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::optional<std::string> unescape(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      plain += text[i];
      continue;
    }
    // Stepping onto the character after the backslash uses up both, so an escaped backslash
    // followed by an n gives a backslash and an n, not a line feed. A backslash at the end of the
    // line has no partner and gives none.
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        plain += '\\';
        break;
      case 'n':
        plain += '\n';
        break;
      case 'r':
        plain += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return plain;
}

std::string encode(const Frame& frame) {
  const std::string number = std::to_string(frame.number);
  switch (frame.kind) {
    case Frame::Kind::pages:
      return "pages " + number;
    case Frame::Kind::none:
      return "none " + number;
    case Frame::Kind::cut:
      return "cut " + number + " " + std::to_string(frame.bytes);
    case Frame::Kind::title:
      return "title " + escape(frame.text);
    case Frame::Kind::page:
      break;
  }
  return "page " + number + " " + escape(frame.text);
}

std::optional<Frame> decode(std::string_view line) {
  const auto [word, rest] = splitWord(line);
  if (!rest) return std::nullopt;
  Frame frame;
  if (word == "page") {
    // Split at the first blank, so blanks inside the page's text stay in it. "page 3 " is page 3
    // with an empty text, while "page 3" lacks the second blank and is no frame.
    const auto [number, text] = splitWord(*rest);
    const auto page = parseNumber(number);
    if (!page || !text) return std::nullopt;
    auto plain = unescape(*text);
    if (!plain) return std::nullopt;
    return Frame{Frame::Kind::page, *page, std::move(*plain), 0};
  }
  if (word == "title") {
    auto plain = unescape(*rest);
    if (!plain) return std::nullopt;
    return Frame{Frame::Kind::title, 0, std::move(*plain), 0};
  }
  if (word == "cut") {
    const auto [number, bytes] = splitWord(*rest);
    const auto page = parseNumber(number);
    const auto length = bytes ? parseNumber(*bytes) : std::nullopt;
    if (!page || !length) return std::nullopt;
    return Frame{Frame::Kind::cut, *page, {}, *length};
  }
  const auto number = parseNumber(*rest);
  if (!number) return std::nullopt;
  if (word == "pages") return Frame{Frame::Kind::pages, *number, {}, 0};
  if (word == "none") return Frame{Frame::Kind::none, *number, {}, 0};
  return std::nullopt;
}

std::string_view cutToLimit(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  const auto continuesCharacter = [&](std::size_t at) {
    return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  // Back off the continuation bytes (10xxxxxx) of a character the limit falls inside: at most
  // three follow a lead byte, so more of them are no UTF-8 (Latin-1 text) and the limit holds.
  std::size_t end = limit;
  while (end > 0 && limit - end < 3 && continuesCharacter(end)) --end;
  return text.substr(0, continuesCharacter(end) ? limit : end);
}

}  // namespace lh::PDFTextFrames
