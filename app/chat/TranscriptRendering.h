#pragma once
// How one chat message reads in the transcript: a role label, an error line, the human-checked
// field-guide procedure above the answer, the body, and, for a finished answer, what the library
// backs: supported claims each followed by a boxed verbatim quote from the cited passage,
// unverified claims behind an orange badge, the passages considered but not quoted, and a note
// when no library source was used.
//
// Citations are "lhcite" links: "lhcite://<message id>/<label>", and a quote box's link adds
// "?q=<highlight text>" (the quote, cut to 80 characters at a space). Every character of a quote
// box carries `quoteBoxProperty` with its link as value; the transcript view paints one rounded
// box behind each run of it.
//
// The body's Markdown is the inline kind only (emphasis, strong, code spans; a link keeps its
// text and loses its target); block syntax stays as typed.
//
// Grounding an answer is the costly step, so grounded answers are cached by message id and
// content; a message still streaming is never grounded.
//
// Threads: GUI thread only (fonts, palettes, the cache).

#include <QString>
#include <QTextFormat>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/ChatMessage.h"
#include "core/assistant/Grounding.h"
#include "core/storage/ZimBook.h"

class QTextCursor;

namespace lh::Transcript {

// The char-format property of every character of a quote box: the box's link (a QString).
inline constexpr int quoteBoxProperty = QTextFormat::UserProperty + 1;

// "lhcite://<message id>/<label>"
QString citeURL(const std::string& messageId, std::int64_t label);
// The quote's citation link with "q" = highlightText(quote text).
QString quoteURL(const std::string& messageId, const Quote& quote);
// The text a reader marks for a quote: at most 80 characters, cut back to just before the last
// space among them when it had to be cut and has one.
std::string highlightText(const std::string& quote);

// A clicked "lhcite" link read back. The message id is as the link carries it, which for an
// address parsed by QUrl is lower-cased: compare ids without regard to case.
struct CiteLink {
  std::string messageId;
  std::int64_t label = -1;  // -1 when the path is not a number: it matches no passage
  std::optional<std::string> highlight;
};
// None for a link of another scheme.
std::optional<CiteLink> readCiteLink(const QUrl& url);

// The message's answer cut into prose, supported and unverified claims; none unless it is a
// finished assistant message with sources.
std::optional<GroundedAnswer> groundedAnswer(const ChatMessage& message);

// The name a quote box gives a reference book: the title of the first of `books` with that
// name, or its file name when it has no title; the name itself when no book matches (a book
// removed since the answer).
std::string bookTitle(std::string_view book, const std::vector<ZimBook>& books);

// Appends the message at the cursor; `first` marks the transcript's first message; `books` names
// the reference books its quote boxes cite (see bookTitle). The text ends with a paragraph break,
// so messages follow one another.
void render(QTextCursor& cursor, const ChatMessage& message, bool first,
            const std::vector<ZimBook>& books = {});

// The inline Markdown of a text: runs of plain, emphasised, strong or code text.
struct InlineRun {
  QString text;
  bool emphasis = false;
  bool strong = false;
  bool code = false;
  bool operator==(const InlineRun&) const = default;
};
std::vector<InlineRun> inlineMarkdown(const QString& text);

}  // namespace lh::Transcript
