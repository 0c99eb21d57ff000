/*
 * Keeps a plain-text field as tall as its content and decides what Return does. Changes to the
 * text, the placeholder or the width all end in fitHeight, which counts visual lines and fixes the
 * widget's height. The input method handler records whether a composition is open, and the key
 * handler reads that flag before it treats Return as a request to send.
 */
#include "app/chat/ComposerTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace lh {

ComposerTextView::ComposerTextView(QWidget* parent) : QPlainTextEdit(parent) {
  QFont larger = font();
  larger.setPointSizeF(larger.pointSizeF() + 1);
  setFont(larger);
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAccessibleName(tr("Message"));
  setStyleSheet(
      QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); "
                     "border-radius: 8px; padding: 4px 4px; }"));
  connect(document(), &QTextDocument::contentsChanged, this, &ComposerTextView::fitHeight);
  fitHeight();
}

void ComposerTextView::setText(const QString& text) {
  if (toPlainText() == text) return;
  setPlainText(text);
  moveCursor(QTextCursor::End);
}

void ComposerTextView::setPlaceholder(const QString& placeholder) {
  placeholder_ = placeholder;
  setPlaceholderText(placeholder);
  fitHeight();
}

void ComposerTextView::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (!enter || composing_) {
    QPlainTextEdit::keyPressEvent(event);
    return;
  }
  if (event->modifiers() & Qt::ShiftModifier) {
    insertPlainText(QStringLiteral("\n"));
  } else {
    emit sendRequested();
  }
  event->accept();
}

void ComposerTextView::inputMethodEvent(QInputMethodEvent* event) {
  // An event with an empty preedit string, as when text is committed, ends the composition, so the
  // next Return sends again.
  composing_ = !event->preeditString().isEmpty();
  QPlainTextEdit::inputMethodEvent(event);
}

void ComposerTextView::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  // The width decides how many lines the placeholder wraps to.
  if (event->oldSize().width() != event->size().width()) fitHeight();
}

// Setting the height can cause another resizeEvent, but its width is unchanged, so the comparison
// there stops the two from calling each other endlessly.
void ComposerTextView::fitHeight() {
  const QFontMetrics metrics(font());
  int lines = 0;
  if (document()->isEmpty() && !placeholder_.isEmpty()) {
    // The placeholder wraps rather than being cut: the whole hint shows while there is no text.
    const int room =
        std::max(viewport()->width() - static_cast<int>(2 * document()->documentMargin()), 40);
    const QRect wrapped = metrics.boundingRect(QRect(0, 0, room, 100'000),
                                               Qt::AlignTop | Qt::TextWordWrap, placeholder_);
    // Rounds up to whole lines: with a line spacing of 20, a wrapped height of 41 gives (41 + 19)
    // / 20 = 3.
    lines = std::max(1, (wrapped.height() + metrics.lineSpacing() - 1) / metrics.lineSpacing());
  } else {
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
      // A paragraph counts once per wrapped line, and one without laid-out lines still counts as
      // one.
      lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    }
  }
  const QMargins margins = contentsMargins();
  const int wanted = lines * metrics.lineSpacing() + margins.top() + margins.bottom() +
                     static_cast<int>(2 * document()->documentMargin()) + 8;
  // With a line spacing of 17, no contents margins and a document margin of 4, one line wants 17 +
  // 8 + 8 = 33 and gets 36; eight want 152 and get 140.
  setFixedHeight(std::clamp(wanted, minimumHeight, maximumHeight));
}

}  // namespace lh
