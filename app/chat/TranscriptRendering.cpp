/*
 * Turns one chat message into formatted text at a cursor, and builds and reads the links that lead
 * from it to cited passages. render works from top to bottom through a Writer, which gives each
 * paragraph its block format when the first text arrives. A finished assistant message with
 * sources goes through groundedAnswer and is written segment by segment with quote boxes; other
 * assistant text is written as inline Markdown, and its citation markers are linked afterwards.
 * Fonts and colours are made once and shared, and grounded answers stay in a process-wide cache.
 */
#include "app/chat/TranscriptRendering.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QRegularExpression>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrlQuery>

#include <algorithm>
#include <map>
#include <set>

#include "app/shell/Icons.h"
#include "app/shell/SmallViews.h"
#include "core/assistant/HighStakes.h"
#include "core/assistant/RetrievalCoordinator.h"
#include "core/storage/DurationFormat.h"
#include "core/text/Unicode.h"

namespace lh::Transcript {
namespace {

// --- Looks ---------------------------------------------------------------------------------------

struct Looks {
  QFont body, label, small, marker, quote;
  QColor text, secondary, tertiary, accent, orange;
  QTextBlockFormat bodyStyle, labelStyle, boxHeaderStyle, quoteStyle, innerQuoteStyle, bannerStyle;
};

QTextBlockFormat paragraph(double before, double after, double lineSpacing = 0, double indent = 0) {
  QTextBlockFormat format;
  format.setTopMargin(before);
  format.setBottomMargin(after);
  // LineDistanceHeight adds the value to the line's natural height, so 2 means two extra pixels
  // between lines; without it the block keeps single spacing.
  if (lineSpacing > 0) format.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
  format.setLeftMargin(indent);
  format.setRightMargin(indent);
  return format;
}

const Looks& looks() {
  // Made once: the transcript is re-rendered many times a second while an answer streams.
  static const Looks made = [] {
    Looks l;
    // The application object must exist before the first call, since its font and palette are read
    // here and kept from then on.
    const QFont system = QGuiApplication::font();
    // A font whose size was set in pixels reports -1 points, so 10 stands in. From 10 the body
    // gets 11, quotes 10, and labels and small text 8.5.
    const double size = system.pointSizeF() > 0 ? system.pointSizeF() : 10;
    l.body = system;
    l.body.setPointSizeF(size + 1);
    l.small = system;
    l.small.setPointSizeF(std::max(size - 1.5, 7.0));
    l.label = l.small;
    l.label.setWeight(QFont::DemiBold);
    l.marker = l.body;
    l.marker.setWeight(QFont::DemiBold);
    l.quote = QFont(QStringLiteral("serif"));
    l.quote.setStyleHint(QFont::Serif);
    l.quote.setPointSizeF(size);
    l.quote.setItalic(true);

    const QPalette palette = QGuiApplication::palette();
    l.text = palette.color(QPalette::Text);
    l.secondary = secondaryColor(palette);
    l.tertiary = tertiaryColor(palette);
    l.accent = palette.color(QPalette::Highlight);
    l.orange = warningColor();

    l.bodyStyle = paragraph(0, 5, 2);
    l.labelStyle = paragraph(18, 0);
    l.boxHeaderStyle = paragraph(6, 2, 0, 12);
    l.quoteStyle = paragraph(0, 14, 2, 12);
    l.innerQuoteStyle = paragraph(0, 4, 2, 12);
    l.bannerStyle = paragraph(0, 6);
    return l;
  }();
  return made;
}

QTextCharFormat charFormat(const QFont& font, const QColor& color) {
  QTextCharFormat format;
  format.setFont(font);
  format.setForeground(color);
  return format;
}

// Replaces the foreground of the given format with the accent colour, so a caller that wants
// another colour must set it after this call.
QTextCharFormat linked(QTextCharFormat format, const QString& url) {
  format.setAnchor(true);
  format.setAnchorHref(url);
  format.setForeground(looks().accent);
  return format;
}

QString q(std::string_view text) { return toQString(text); }

// Appends text paragraph by paragraph: a paragraph takes the block format of its first text.
class Writer {
 public:
  // The cursor and the books are held by reference and must outlive the writer. A cursor already
  // at the start of a block lets the first text restyle that block; elsewhere the text joins the
  // paragraph as it is.
  Writer(QTextCursor& cursor, const std::vector<ZimBook>& books)
      : cursor_(cursor), books_(books), atStart_(cursor.atBlockStart()) {}

  // A newline ends the current paragraph and leaves the next one open for a format. "a\n" followed
  // by "b" in another block format therefore gives two paragraphs, each with its own format, while
  // "a" followed by "b" shares the format of "a".
  void text(const QString& text, const QTextCharFormat& format, const QTextBlockFormat& block) {
    qsizetype from = 0;
    while (true) {
      const qsizetype end = text.indexOf(QLatin1Char('\n'), from);
      const QString piece = text.mid(from, end < 0 ? -1 : end - from);
      if (!piece.isEmpty()) {
        startParagraph(block);
        cursor_.insertText(piece, format);
      }
      if (end < 0) return;
      // A line without text has not claimed its block yet, so the format is applied here before
      // the paragraph is closed.
      startParagraph(block);
      // The new block starts with this paragraph's format only for the time being; with atStart_
      // set, the next text or image replaces it.
      cursor_.insertBlock(block, format);
      atStart_ = true;
      from = end + 1;
    }
  }

  void image(const QTextImageFormat& image, const QTextBlockFormat& block) {
    startParagraph(block);
    cursor_.insertImage(image);
  }

  QTextCursor& cursor() { return cursor_; }
  // The library's reference books, which name the books that quote boxes cite.
  const std::vector<ZimBook>& books() const { return books_; }

 private:
  void startParagraph(const QTextBlockFormat& block) {
    if (!atStart_) return;
    cursor_.setBlockFormat(block);
    atStart_ = false;
  }

  QTextCursor& cursor_;
  const std::vector<ZimBook>& books_;
  bool atStart_;
};

// --- Inline Markdown -----------------------------------------------------------------------------

struct RunStyle {
  bool emphasis = false;
  bool strong = false;
};

bool isSpace(QChar c) { return c.isSpace(); }

// Joins text to the previous run when the style is the same, so the list holds no empty run and no
// two neighbours that look alike.
void add(std::vector<InlineRun>& runs, const QString& text, RunStyle style, bool code = false) {
  if (text.isEmpty()) return;
  if (!runs.empty() && runs.back().emphasis == style.emphasis &&
      runs.back().strong == style.strong && runs.back().code == code) {
    runs.back().text += text;
    return;
  }
  runs.push_back({text, style.emphasis, style.strong, code});
}

// The position of the delimiter that closes one opened at `open` (`width` characters of `mark`),
// or -1. The closer follows a non-blank, and an underscore closer ends a word.
qsizetype closer(const QString& s, qsizetype open, qsizetype to, QChar mark, int width) {
  // Starts one character past the opener's end, so a span holds at least one character: in "*a*"
  // the search begins at the second star.
  for (qsizetype j = open + width + 1; j + width <= to; ++j) {
    if (s[j] == QLatin1Char('`')) {
      // Code spans bind first.
      qsizetype n = 0;
      while (j + n < to && s[j + n] == QLatin1Char('`')) ++n;
      const qsizetype end = s.indexOf(QString(n, QLatin1Char('`')), j + n);
      // Leaves j on the last backtick of the code span, and the loop steps past it. In "*a `*` b*"
      // the star between the backticks is thus passed over and the last one closes.
      if (end >= 0 && end + n <= to) j = end + n - 1;
      continue;
    }
    bool match = true;
    for (int k = 0; k < width; ++k) match = match && s[j + k] == mark;
    if (!match || isSpace(s[j - 1])) continue;
    const bool longerRun = j + width < to && s[j + width] == mark;
    if (longerRun && width == 1) {
      // "**" inside emphasis belongs to a strong span: step over it.
      ++j;
      continue;
    }
    // In "_a_b_" the middle underscore is followed by a letter and is passed over, so the span
    // runs to the last one.
    if (mark == QLatin1Char('_') && j + width < to && s[j + width].isLetterOrNumber()) continue;
    return j;
  }
  return -1;
}

// The width (2 for strong, 1 for emphasis) of a span that opens at `i` and is closed before
// `to`, or 0 when none does.
int emphasisAt(const QString& s, qsizetype i, qsizetype to) {
  const QChar c = s[i];
  // An underscore inside a word opens nothing, which keeps names such as snake_case as typed.
  if (c == QLatin1Char('_') && i > 0 && s[i - 1].isLetterOrNumber()) return 0;
  // The double mark is tried first, so "**a**" becomes strong; with "**a*" no double closer is
  // found, and the single width is tried next.
  for (int width : {2, 1}) {
    if (i + width >= to) continue;
    bool run = true;
    for (int k = 0; k < width; ++k) run = run && s[i + k] == c;
    // A mark followed by a blank is no opener, so the star in "2 * 3" stays a star.
    if (!run || isSpace(s[i + width])) continue;
    if (closer(s, i, to, c, width) >= 0) return width;
  }
  return 0;
}

// Appends the runs of s between from and to. Nested spans call it again on the same string with
// narrower bounds, so positions are absolute and a lookahead must be checked against to, not
// against the string's end.
void parse(const QString& s, qsizetype from, qsizetype to, RunStyle style,
           std::vector<InlineRun>& runs) {
  QString literal;
  // Plain characters gather in literal until the style changes. It has to be flushed before any
  // other run is added, or the text would come out in the wrong order.
  const auto flush = [&] { add(runs, std::exchange(literal, {}), style); };
  qsizetype i = from;
  while (i < to) {
    const QChar c = s[i];
    // An escaped mark is taken as plain text and skipped as a pair, so "\*" yields a star that
    // opens no emphasis. Before a letter the backslash stays as typed.
    if (c == QLatin1Char('\\') && i + 1 < to && s[i + 1].unicode() < 128 && s[i + 1].isPunct()) {
      literal += s[i + 1];
      i += 2;
      continue;
    }
    if (c == QLatin1Char('`')) {
      qsizetype n = 0;
      while (i + n < to && s[i + n] == QLatin1Char('`')) ++n;
      qsizetype end = i + n;
      while (true) {
        end = s.indexOf(QString(n, QLatin1Char('`')), end);
        if (end < 0 || end + n > to) {
          end = -1;
          break;
        }
        // Only a run of exactly n backticks closes the span, so a longer one is stepped over
        // whole. In "`a``b`" the double run is skipped and the code is "a``b".
        if (end + n < to && s[end + n] == QLatin1Char('`')) {
          while (end < to && s[end] == QLatin1Char('`')) ++end;
          continue;
        }
        break;
      }
      if (end < 0) {
        // Without a closer the whole run becomes plain text at once, so its remaining backticks
        // cannot open a shorter span.
        literal += s.mid(i, n);
        i += n;
        continue;
      }
      QString code = s.mid(i + n, end - i - n);
      // One blank is dropped from each end, which lets code begin or end with a backtick: "`` `a`
      // ``" gives "`a`". Code made only of blanks is kept whole.
      if (code.size() >= 2 && code.front() == QLatin1Char(' ') && code.back() == QLatin1Char(' ') &&
          !code.trimmed().isEmpty()) {
        code = code.mid(1, code.size() - 2);
      }
      flush();
      add(runs, code, style, true);
      i = end + n;
      continue;
    }
    if (c == QLatin1Char('*') || c == QLatin1Char('_')) {
      const auto width = emphasisAt(s, i, to);
      if (width == 0) {
        literal += c;
        ++i;
        continue;
      }
      flush();
      // emphasisAt returned a width because this same search succeeded, so close is not -1 here.
      const qsizetype close = closer(s, i, to, c, width);
      // Starts from the surrounding style, so nested spans add up: in "**a _b_**" the "a" is
      // strong and the "b" is both strong and emphasised.
      RunStyle inner = style;
      (width == 2 ? inner.strong : inner.emphasis) = true;
      parse(s, i + width, close, inner, runs);
      i = close + width;
      continue;
    }
    // An image is handled like a link, which leaves its alternative text.
    if (c == QLatin1Char('[') || (c == QLatin1Char('!') && i + 1 < to && s[i + 1] == '[')) {
      const qsizetype open = c == QLatin1Char('[') ? i : i + 1;
      int depth = 0;
      qsizetype close = -1;
      // Counts nested brackets, so in "[a [b] c](x)" the label ends at the bracket before the
      // parenthesis.
      for (qsizetype j = open; j < to; ++j) {
        if (s[j] == QLatin1Char('[')) ++depth;
        if (s[j] == QLatin1Char(']') && --depth == 0) {
          close = j;
          break;
        }
      }
      // A bracket pair needs a parenthesis directly after it to be a link. A citation such as
      // "[3]" falls through and stays literal, which lets linkCitations find it later.
      if (close > 0 && close + 1 < to && s[close + 1] == QLatin1Char('(')) {
        const qsizetype end = s.indexOf(QLatin1Char(')'), close + 2);
        if (end > 0 && end < to) {
          flush();
          parse(s, open + 1, close, style, runs);
          i = end + 1;
          continue;
        }
      }
    }
    literal += c;
    ++i;
  }
  flush();
}

void writeMarkdown(Writer& writer, const QString& text, const QFont& font, const QColor& color,
                   const QTextBlockFormat& block) {
  for (const InlineRun& run : inlineMarkdown(text)) {
    QFont runFont = font;
    if (run.code) {
      // Code takes the system's fixed font instead of the paragraph's, one point smaller but at
      // least 6, and ignores strong and emphasis.
      runFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      runFont.setPointSizeF(std::max(font.pointSizeF() - 1, 6.0));
    } else {
      if (run.strong) runFont.setWeight(QFont::Bold);
      if (run.emphasis) runFont.setItalic(true);
    }
    writer.text(run.text, charFormat(runFont, color), block);
  }
}

// Links the "[n]" and "[n, m]" markers between `from` and `to` to their first passage, when the
// message has one with that label.
void linkCitations(QTextCursor& cursor, int from, int to, const ChatMessage& message) {
  static const QRegularExpression marker(QStringLiteral("\\[(\\d{1,2}(?:\\s*,\\s*\\d{1,2})*)\\]"));
  QTextCursor range(cursor.document());
  range.setPosition(from);
  range.setPosition(to, QTextCursor::KeepAnchor);
  // The text is read back from the document because the Markdown pass has removed marks, so
  // offsets in the message would not fit. A match offset plus from is a document position.
  const QString text = range.selectedText();
  auto matches = marker.globalMatch(text);
  while (matches.hasNext()) {
    const auto match = matches.next();
    bool ok = false;
    // A list links as a whole to its first number: "[2, 5]" leads to passage 2.
    const std::int64_t label =
        match.captured(1).split(QLatin1Char(',')).front().trimmed().toLongLong(&ok);
    if (!ok) continue;
    const bool known = std::any_of(message.sources.begin(), message.sources.end(),
                                   [&](const RetrievedPassage& p) { return p.label == label; });
    // Bracketed numbers that match no source, such as a "[9]" in a message with three passages
    // labelled 1 to 3, stay plain text.
    if (!known) continue;
    QTextCursor link(cursor.document());
    link.setPosition(from + static_cast<int>(match.capturedStart()));
    link.setPosition(from + static_cast<int>(match.capturedEnd()), QTextCursor::KeepAnchor);
    QTextCharFormat format = linked({}, citeURL(message.id, label));
    format.setFont(looks().marker, QTextCharFormat::FontPropertiesSpecifiedOnly);
    format.setFontWeight(QFont::DemiBold);
    // Merging changes only the properties set in format and inserts no text, so the offsets of
    // later matches stay right.
    link.mergeCharFormat(format);
  }
}

// --- Quote boxes ---------------------------------------------------------------------------------

struct Kind {
  const char* symbol;
  QString text;
};

// The last branch takes whatever alternative the others leave and reads its page, so a new kind of
// source without a page will not compile until it has a branch of its own.
Kind kindOf(const SourceRef& source, const std::vector<ZimBook>& books) {
  return std::visit(
      [&books](const auto& item) -> Kind {
        using Item = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<Item, SourceRef::ZimArticle>) {
          return {"books.vertical", QObject::tr("Reference") + QStringLiteral(" · ") +
                                        q(bookTitle(item.book, books))};
        } else if constexpr (std::is_same_v<Item, SourceRef::Page>) {
          return {"doc.text", QObject::tr("Saved page")};
        } else if constexpr (std::is_same_v<Item, SourceRef::Video>) {
          QString text = QObject::tr("Video");
          if (item.startSeconds) {
            text += QStringLiteral(" · ") + q(DurationFormat::string(item.startSeconds));
          }
          return {"play.rectangle", text};
        } else {
          return {"doc.richtext", QObject::tr("Document") + QStringLiteral(" · page ") +
                                      QString::number(item.page)};
        }
      },
      source.value);
}

// The symbol as an image resource of the document, tinted with the accent colour.
QString symbolResource(QTextDocument* document, const char* symbol) {
  const QString name = QStringLiteral("lhsymbol:") + QLatin1String(symbol);
  // The document keeps the image under this name, so a symbol is drawn once per document however
  // many boxes use it.
  if (document->resource(QTextDocument::ImageResource, QUrl(name)).isNull()) {
    const qreal scale = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QImage image = icon(symbol, looks().accent).pixmap(QSize(13, 13), scale).toImage();
    // An empty name tells writeQuoteBox to leave out the symbol and the space after it.
    if (image.isNull()) return {};
    document->addResource(QTextDocument::ImageResource, QUrl(name), image);
  }
  return name;
}

void writeQuoteBox(Writer& writer, const std::string& quoteText, const QString& link,
                   const RetrievedPassage& passage, bool multiLine) {
  const Looks& l = looks();
  // Every format used in the box must pass through here or set the property itself, as the image
  // does; a piece without it would split the run that is painted as one box.
  const auto boxed = [&](QTextCharFormat format) {
    format.setProperty(quoteBoxProperty, link);
    return format;
  };
  const Kind kind = kindOf(passage.source, writer.books());
  const QString tip = QObject::tr("Open and highlight this passage");

  const QString symbol = symbolResource(writer.cursor().document(), kind.symbol);
  if (!symbol.isEmpty()) {
    QTextImageFormat image;
    image.setName(symbol);
    image.setWidth(13);
    image.setHeight(13);
    image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    image.setProperty(quoteBoxProperty, link);
    writer.image(image, l.boxHeaderStyle);
    writer.text(QStringLiteral(" "), boxed(charFormat(l.small, l.text)), l.boxHeaderStyle);
  }
  QTextCharFormat title = boxed(linked(charFormat(l.label, l.text), link));
  title.setToolTip(tip);
  writer.text(q(passage.source.title()), title, l.boxHeaderStyle);
  writer.text(QStringLiteral("  ") + kind.text, boxed(charFormat(l.small, l.secondary)),
              l.boxHeaderStyle);
  QTextCharFormat open = boxed(linked(charFormat(l.small, l.text), link));
  open.setToolTip(tip);
  // The newline belongs to the boxed text, so the paragraph break is inserted with the box
  // property too and the header stays joined to the quote below.
  writer.text(QStringLiteral("   ") + QObject::tr("Open") + QStringLiteral(" ↗\n"), open,
              l.boxHeaderStyle);

  // "\r\n" comes first in the pattern so that the pair counts as one break and not two.
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|[\n\r\v\f\u0085\u2028\u2029]"));
  QStringList lines = q(quoteText).split(lineBreak);
  // A single-line quote gets its breaks replaced by spaces, which leaves one entry for the loop
  // below.
  if (!multiLine) lines = QStringList{lines.join(QLatin1Char(' '))};
  const QTextCharFormat quote = boxed(charFormat(l.quote, l.text));
  // The first line gets the opening mark and the last the closing one, so a lone line gets both.
  // The last also takes quoteStyle, whose bottom margin of 14 sets the box apart from what
  // follows; inner lines have 4.
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const bool last = i + 1 == lines.size();
    QString line = lines[i];
    if (i == 0) line.prepend(QStringLiteral("“"));
    if (last) line.append(QStringLiteral("”"));
    writer.text(line + QLatin1Char('\n'), quote, last ? l.quoteStyle : l.innerQuoteStyle);
  }
}

// The result points into message.sources, so it is valid only while that list is unchanged. Among
// equal labels the first passage wins.
const RetrievedPassage* sourceLabelled(const ChatMessage& message, std::int64_t label) {
  const auto found = std::find_if(message.sources.begin(), message.sources.end(),
                                  [&](const RetrievedPassage& p) { return p.label == label; });
  return found == message.sources.end() ? nullptr : &*found;
}

// --- Segments ------------------------------------------------------------------------------------

void writeBadge(Writer& writer) {
  const Looks& l = looks();
  QTextCharFormat badge = charFormat(l.label, l.orange);
  QColor fill = l.orange;
  fill.setAlphaF(0.16f);
  badge.setBackground(fill);
  writer.text(QStringLiteral(" ") + QObject::tr("Unverified") + QStringLiteral(" "), badge,
              l.bodyStyle);
  // This space has no background, so the badge's tint ends before the text begins.
  writer.text(QStringLiteral(" "), charFormat(l.body, l.text), l.bodyStyle);
}

void writeSegments(Writer& writer, const GroundedAnswer& answer, const ChatMessage& message) {
  const Looks& l = looks();
  bool afterClaim = false;
  for (const AnswerSegment& segment : answer.segments) {
    if (const auto* prose = std::get_if<AnswerSegment::Prose>(&segment.value)) {
      QString text = q(prose->text);
      // A claim has already ended its paragraph, so leading blanks and newlines in the prose after
      // it would add an indent or empty paragraphs.
      if (afterClaim) {
        qsizetype start = 0;
        while (start < text.size() && text[start].isSpace()) ++start;
        text = text.mid(start);
      }
      // Skipping leaves afterClaim set, so the next prose segment is trimmed as well.
      if (text.isEmpty()) continue;
      writeMarkdown(writer, text, l.body, l.text, l.bodyStyle);
      afterClaim = false;
    } else if (const auto* claim = std::get_if<AnswerSegment::Claim>(&segment.value)) {
      writeMarkdown(writer, q(claim->text), l.body, l.text, l.bodyStyle);
      // Ends the claim's paragraph; otherwise the first box would continue it and not get the
      // header's block format.
      writer.text(QStringLiteral("\n"), charFormat(l.body, l.text), l.bodyStyle);
      for (const Quote& quote : claim->quotes) {
        // A quote whose label matches no source gets no box, since there is no passage to name or
        // open.
        if (const RetrievedPassage* passage = sourceLabelled(message, quote.label)) {
          writeQuoteBox(writer, quote.text, quoteURL(message.id, quote), *passage, false);
        }
      }
      afterClaim = true;
    } else {
      const auto& unverified = std::get<AnswerSegment::Unverified>(segment.value);
      writeBadge(writer);
      std::string_view text = unverified.text;
      if (text.starts_with("Unverified:")) {
        // 11 is the length of "Unverified:", which the badge already says: "Unverified: boil it"
        // is written as "boil it" behind the badge.
        text = Unicode::trimmingHorizontalWhitespace(text.substr(11));
      }
      writeMarkdown(writer, q(text), l.body, l.secondary, l.bodyStyle);
      afterClaim = false;
    }
  }
}

// --- Grounding cache -----------------------------------------------------------------------------

struct Grounded {
  // The text the answer was made from; groundedAnswer compares it to notice that a message with
  // the same id has changed.
  std::string content;
  GroundedAnswer answer;
};

// Bounded, so a long session does not keep every answer it ever showed; a full cache starts
// again, and the next rebuild grounds what is on screen once more.
constexpr std::size_t groundingCacheLimit = 2000;

std::map<std::string, Grounded>& groundingCache() {
  static std::map<std::string, Grounded> cache;
  return cache;
}

}  // namespace

// --- Links ---------------------------------------------------------------------------------------

QString citeURL(const std::string& messageId, std::int64_t label) {
  return QStringLiteral("lhcite://") + q(messageId) + QLatin1Char('/') + QString::number(label);
}

std::string highlightText(const std::string& quote) {
  // Counts characters, not bytes, so text outside ASCII is not cut early or in the middle of a
  // character.
  if (Unicode::characterCount(quote) <= 80) return quote;
  const std::string_view cut = Unicode::prefix(quote, 80);
  const auto space = cut.rfind(' ');
  // If the last space among the first 80 characters of an ASCII quote is the 77th, the result is
  // the 76 characters before it.
  return std::string(space == std::string_view::npos ? cut : cut.substr(0, space));
}

// The highlight is percent-encoded, so a "&" or "#" in a quote cannot end the "q" value;
// readCiteLink decodes it again.
QString quoteURL(const std::string& messageId, const Quote& quote) {
  // Written out rather than through QUrl, which would lower-case the message id.
  return citeURL(messageId, quote.label) + QStringLiteral("?q=") +
         QString::fromLatin1(QUrl::toPercentEncoding(q(highlightText(quote.text))));
}

std::optional<CiteLink> readCiteLink(const QUrl& url) {
  if (url.scheme() != QStringLiteral("lhcite")) return std::nullopt;
  CiteLink link;
  link.messageId = url.host().toStdString();
  // The path arrives as "/12", so the slashes have to go before it can be read as a number.
  QString path = url.path();
  while (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  bool ok = false;
  const qlonglong label = path.toLongLong(&ok);
  link.label = ok ? label : -1;
  const QUrlQuery query(url);
  // A link without "q" leaves highlight unset, which tells a plain citation from a quote box's
  // link.
  if (query.hasQueryItem(QStringLiteral("q"))) {
    link.highlight = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).toStdString();
  }
  return link;
}

// --- Messages ------------------------------------------------------------------------------------

std::optional<GroundedAnswer> groundedAnswer(const ChatMessage& message) {
  // While an answer streams its content keeps changing, so grounding it would repeat the work on
  // each render and fill no lasting cache entry.
  if (message.role != ChatMessage::Role::assistant || message.isStreaming ||
      message.sources.empty()) {
    return std::nullopt;
  }
  auto& cache = groundingCache();
  const auto found = cache.find(message.id);
  if (found != cache.end() && found->second.content == message.content) {
    return found->second.answer;
  }
  // Clearing comes before the insertion, so the cache never holds more than the limit.
  if (cache.size() >= groundingCacheLimit) cache.clear();
  GroundedAnswer answer = Grounding::ground(message.content, message.sources);
  cache[message.id] = {message.content, answer};
  // The caller gets its own copy, which stays valid when a later call clears or replaces the
  // entry.
  return answer;
}

std::vector<InlineRun> inlineMarkdown(const QString& text) {
  std::vector<InlineRun> runs;
  parse(text, 0, text.size(), {}, runs);
  return runs;
}

std::string bookTitle(std::string_view book, const std::vector<ZimBook>& books) {
  const auto found = std::find_if(books.begin(), books.end(),
                                  [&](const ZimBook& entry) { return entry.name == book; });
  if (found == books.end()) return std::string(book);
  return found->title && !found->title->empty() ? *found->title : found->fileName;
}

void render(QTextCursor& cursor, const ChatMessage& message, bool first,
            const std::vector<ZimBook>& books) {
  const Looks& l = looks();
  Writer writer(cursor, books);
  const bool user = message.role == ChatMessage::Role::user;
  const bool assistant = message.role == ChatMessage::Role::assistant;

  QFont labelFont = l.label;
  labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  // The label ends its own paragraph. The first message uses bodyStyle, which has no top margin,
  // while later ones get 18 to stand apart from the message above.
  writer.text(user ? QStringLiteral("YOU\n") : QStringLiteral("LARKSPURHOLD\n"),
              charFormat(labelFont, user ? l.secondary : l.accent),
              first ? l.bodyStyle : l.labelStyle);

  if (message.error) {
    writer.text(QStringLiteral("⚠︎ ") + q(*message.error) + QLatin1Char('\n'),
                charFormat(l.small, l.orange), l.bodyStyle);
  }

  const auto lead = message.leadingPassage();
  if (lead) {
    writer.text(QObject::tr("From the Field Guide, human-checked: ") + q(lead->source.title()) +
                    QLatin1Char('\n'),
                charFormat(l.label, l.accent), l.bodyStyle);
    // Wraps the whole passage as a quote just to build the link; quoteURL reads only its label and
    // text, so the other two values do not affect it.
    const Quote whole{lead->label, lead->text, {}, 1.0};
    // Passing true keeps the passage's own line breaks, so the steps of a procedure stay on
    // separate lines.
    writeQuoteBox(writer, lead->text, quoteURL(message.id, whole), *lead, true);
    writer.text(QObject::tr("The assistant adds:") + QLatin1Char('\n'),
                charFormat(l.label, l.secondary), l.bodyStyle);
  }

  // Asked again at each render, streaming included, so the banner can appear as soon as the text
  // so far calls for it.
  if (assistant && Prompting::isSafetyCritical(message.content)) {
    writer.text(
        QObject::tr("⚠︎ Safety-critical topic — follow the cited source text, not just "
                    "this summary.") +
            QLatin1Char('\n'),
        charFormat(l.label, l.orange), l.bannerStyle);
  }
  // Empty for user messages, for streaming ones and for those without sources; the result is used
  // again below to find the quoted labels.
  const auto grounded = groundedAnswer(message);
  if (user) {
    writer.text(q(message.content), charFormat(l.body, l.text), l.bodyStyle);
  } else if (grounded) {
    writeSegments(writer, *grounded, message);
  } else {
    // The writer moves this same cursor, so the two positions enclose just the body, and brackets
    // in the label or the passage above are not turned into links.
    const int start = cursor.position();
    writeMarkdown(writer, q(message.content), l.body, l.text, l.bodyStyle);
    linkCitations(cursor, start, cursor.position(), message);
  }

  if (message.isStreaming) {
    writer.text(QStringLiteral(" ▍"), charFormat(l.body, l.tertiary), l.bodyStyle);
  }
  // Ends the body's paragraph, so the lines below or the next message can set a format of their
  // own.
  writer.text(QStringLiteral("\n"), charFormat(l.body, l.text), l.bodyStyle);

  if (!assistant || message.isStreaming) return;

  // Past the return above, grounded is empty only when there are no sources, so the list below is
  // then empty too.
  std::set<std::int64_t> quoted;
  if (grounded) {
    for (const AnswerSegment& segment : grounded->segments) {
      if (const auto* claim = std::get_if<AnswerSegment::Claim>(&segment.value)) {
        for (const Quote& quote : claim->quotes) quoted.insert(quote.label);
      }
    }
  }
  std::vector<const RetrievedPassage*> considered;
  for (const RetrievedPassage& passage : message.sources) {
    // Passages already shown in a box, under a claim or above the answer, are left out.
    if (quoted.contains(passage.label) || passage.label == message.leadingPassageLabel) continue;
    // The pointers refer to message.sources, which does not change during this call.
    considered.push_back(&passage);
  }
  if (!considered.empty()) {
    writer.text(QObject::tr("Also considered: "), charFormat(l.small, l.tertiary), l.bodyStyle);
    for (std::size_t i = 0; i < considered.size(); ++i) {
      const RetrievedPassage& passage = *considered[i];
      if (i > 0) {
        writer.text(QStringLiteral("  ·  "), charFormat(l.small, l.tertiary), l.bodyStyle);
      }
      QTextCharFormat entry =
          linked(charFormat(l.small, l.secondary), citeURL(message.id, passage.label));
      // linked has set the accent colour; this puts the quieter one back while the link itself
      // stays.
      entry.setForeground(l.secondary);
      entry.setToolTip(q(passage.text));
      // The number is filled in before the title is appended, so a "%1" in a title is left alone.
      writer.text(QStringLiteral("[%1] ").arg(passage.label) + q(passage.source.title()), entry,
                  l.bodyStyle);
    }
    writer.text(QStringLiteral("\n"), charFormat(l.small, l.text), l.bodyStyle);
  }

  // A message that starts with this sentence gets no note. The comparison is with the exact text,
  // so a change to that wording has to be made here too.
  if (message.sources.empty() && !message.error &&
      !message.content.starts_with("I can't answer this from memory")) {
    QString note;
    if (!message.usedLibrary) {
      note = QObject::tr("Answered from the model only — unverified.");
    } else if (RetrievalCoordinator::hasSearchTerms(message.content)) {
      note = QObject::tr("No library sources matched this question.");
    }
    // The note stays empty when the library was used but the content has no search terms, and then
    // no line is written.
    if (!note.isEmpty()) {
      writer.text(note + QLatin1Char('\n'), charFormat(l.small, l.tertiary), l.bodyStyle);
    }
  }
}

}  // namespace lh::Transcript
