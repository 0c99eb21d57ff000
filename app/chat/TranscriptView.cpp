/*
 * Keeps one text document in step with a list of messages and paints quote boxes beneath its text.
 * setMessages either replaces the characters of the last message or hands everything to rebuild,
 * which also serves setBooks. Both paths record where the last message starts and how long it is,
 * and the next setMessages relies on that range only if it still reaches the document's end.
 * Clicked links are looked up in the stored messages, so messages_ must match what is shown.
 */
#include "app/chat/TranscriptView.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <map>

#include "app/chat/TranscriptRendering.h"

namespace lh {
namespace {

// How far from the bottom a reader still counts as following the conversation.
constexpr int followDistance = 60;

// Reads the box value from the block's first fragment only; a block without text gives an empty
// string, which callers take as no box.
QString boxOf(const QTextBlock& block) {
  const auto fragment = block.begin();
  if (fragment.atEnd()) return {};
  return fragment.fragment().charFormat().property(Transcript::quoteBoxProperty).toString();
}

bool sameId(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

TranscriptView::TranscriptView(QWidget* parent) : QTextBrowser(parent) {
  setReadOnly(true);
  // The browser would otherwise load a clicked link in place of the transcript; anchorClicked is
  // still emitted and leads to openLink.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setUndoRedoEnabled(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  document()->setDocumentMargin(16);
  setAccessibleName(tr("Conversation"));
  connect(this, &QTextBrowser::anchorClicked, this, &TranscriptView::openLink);
}

std::optional<std::pair<int, int>> TranscriptView::streamingRange() const {
  if (!streamingStart_) return std::nullopt;
  return std::pair{*streamingStart_, streamingLength_};
}

void TranscriptView::setMessages(const std::vector<ChatMessage>& messages) {
  QScrollBar* bar = verticalScrollBar();
  // Measured before the text changes, because the maximum moves with it: with a maximum of 1000, a
  // value of 940 follows and 939 does not.
  const bool following = bar->value() >= bar->maximum() - followDistance;
  const int scrolled = bar->value();

  std::vector<std::string> ids;
  ids.reserve(messages.size());
  for (const auto& message : messages) ids.push_back(message.id);
  // characterCount includes the final paragraph separator, so an empty document counts 1 and its
  // end is position 0.
  const int end = document()->characterCount() - 1;
  // The range must end exactly at the document's end, since the replacement deletes from the last
  // message's start to there. Once the answer has stopped streaming, the same ids still lead to a
  // rebuild.
  const bool inPlace = !messages.empty() && ids == renderedIds_ && messages.back().isStreaming &&
                       streamingStart_ && streamingId_ == messages.back().id &&
                       *streamingStart_ + streamingLength_ == end;
  messages_ = messages;
  if (inPlace) {
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(*streamingStart_);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    Transcript::render(cursor, messages.back(), messages.size() == 1, books_);
    cursor.endEditBlock();
    streamingLength_ = cursor.position() - *streamingStart_;
  } else {
    rebuild(messages);
    renderedIds_ = std::move(ids);
    bar->setValue(scrolled);
  }
  if (following) bar->setValue(bar->maximum());
}

void TranscriptView::setBooks(std::vector<ZimBook> books) {
  if (books == books_) return;
  books_ = std::move(books);
  const QScrollBar* bar = verticalScrollBar();
  const int scrolled = bar->value();
  rebuild(messages_);
  verticalScrollBar()->setValue(scrolled);
}

void TranscriptView::rebuild(const std::vector<ChatMessage>& messages) {
  // Positions, not a cursor: a cursor would follow the text it is about to lose.
  const QTextCursor shown = textCursor();
  const bool hadSelection = shown.hasSelection();
  const int anchor = shown.anchor();
  const int position = shown.position();
  QTextCursor cursor(document());
  cursor.beginEditBlock();
  cursor.select(QTextCursor::Document);
  cursor.removeSelectedText();
  // Deleting all text leaves one block with its old format, which the first message would
  // otherwise start from.
  cursor.setBlockFormat({});
  streamingStart_.reset();
  streamingLength_ = 0;
  streamingId_.reset();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const int start = cursor.position();
    Transcript::render(cursor, messages[i], i == 0, books_);
    // The range is recorded whether or not the last message is streaming, so one that starts to
    // stream under the same id can be replaced in place.
    if (i + 1 == messages.size()) {
      streamingStart_ = start;
      streamingLength_ = cursor.position() - start;
      streamingId_ = messages[i].id;
    }
  }
  cursor.endEditBlock();

  const int length = document()->characterCount() - 1;
  QTextCursor selection(document());
  // Setting anchor and position in turn keeps the selection's direction; if either lies past the
  // new end, the cursor goes to the start with nothing selected.
  if (hadSelection && std::max(anchor, position) <= length) {
    selection.setPosition(anchor);
    selection.setPosition(position, QTextCursor::KeepAnchor);
  }
  setTextCursor(selection);
}

void TranscriptView::openLink(const QUrl& url) {
  const auto link = Transcript::readCiteLink(url);
  if (!link) return;  // the transcript makes no other links
  const auto message = std::find_if(messages_.begin(), messages_.end(),
                                    [&](const auto& m) { return sameId(m.id, link->messageId); });
  if (message == messages_.end()) return;
  const auto passage = std::find_if(message->sources.begin(), message->sources.end(),
                                    [&](const auto& p) { return p.label == link->label; });
  if (passage == message->sources.end()) return;
  onOpen_(passage->source, link->highlight);
}

void TranscriptView::paintEvent(QPaintEvent* event) {
  paintQuoteBoxes();
  QTextBrowser::paintEvent(event);
}

void TranscriptView::paintQuoteBoxes() {
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  const int top = verticalScrollBar()->value();
  const int bottom = top + viewport()->height();
  QTextBlock block = document()->findBlock(layout->hitTest(QPointF(0, top), Qt::FuzzyHit));
  if (!block.isValid()) return;
  // A box that began above the visible part is still drawn whole.
  const QString first = boxOf(block);
  while (!first.isEmpty() && block.previous().isValid() && boxOf(block.previous()) == first) {
    block = block.previous();
  }
  std::vector<std::pair<QString, QRectF>> boxes;
  for (; block.isValid(); block = block.next()) {
    const QString box = boxOf(block);
    const QRectF rect = layout->blockBoundingRect(block);
    // Below the visible part the walk ends, except while blocks still belong to the last box,
    // whose rectangle needs them for its lower edge.
    if (rect.top() > bottom && (box.isEmpty() || boxes.empty() || boxes.back().first != box)) {
      break;
    }
    if (box.isEmpty()) continue;
    if (!boxes.empty() && boxes.back().first == box) {
      boxes.back().second |= rect;
    } else {
      boxes.emplace_back(box, rect);
    }
  }
  if (boxes.empty()) return;

  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(0, -top);
  QColor accent = palette().color(QPalette::Highlight);
  QColor fill = accent;
  fill.setAlphaF(0.07f);
  accent.setAlphaF(0.35f);
  const qreal margin = document()->documentMargin();
  // With a text width of 600 and a margin of 16 this is 568, and the box below runs from 14 to
  // 586.
  const qreal width = document()->textWidth() - 2 * margin;
  for (const auto& [link, rect] : boxes) {
    // Block rectangles hold the lines without the paragraph spacing: the box adds a little air.
    const QRectF box(margin - 2, rect.top() - 3, width + 4, rect.height() + 6);
    if (box.height() <= 0) continue;
    QPainterPath path;
    path.addRoundedRect(box, 6, 6);
    painter.fillPath(path, fill);
    painter.setPen(QPen(accent, 1));
    painter.drawPath(path);
  }
}

void TranscriptView::contextMenuEvent(QContextMenuEvent* event) {
  // With no actions nothing opens, not even the text browser's standard menu.
  if (menuActions_.isEmpty()) return;
  QMenu menu(this);
  menu.addActions(menuActions_);
  menu.exec(event->globalPos());
}

}  // namespace lh
