#pragma once
// The chat screen's message field: plain text over several lines, with a placeholder while it
// is empty (wrapped, never cut). Return (or Ctrl+Return) asks to send and inserts nothing;
// Shift+Return inserts a line break; a Return that an input method is composing with is left to the
// input method. It grows with its text from 36 to 140 pixels and scrolls beyond that.
//
// Threads: GUI thread only.

#include <QPlainTextEdit>

namespace lh {

class ComposerTextView : public QPlainTextEdit {
  Q_OBJECT

 public:
  static constexpr int minimumHeight = 36;
  static constexpr int maximumHeight = 140;

  explicit ComposerTextView(QWidget* parent = nullptr);

  // Replaces the text only when it differs, so typing keeps its cursor and undo history.
  void setText(const QString& text);
  // Shown while the field is empty, wrapped over as many lines as the field's width needs (the
  // field grows for it, up to its maximum height).
  void setPlaceholder(const QString& placeholder);
  QString placeholder() const { return placeholder_; }

 signals:
  // Return was pressed; whether sending is possible is for the screen to decide.
  void sendRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitHeight();

  QString placeholder_;
  bool composing_ = false;
};

}  // namespace lh
