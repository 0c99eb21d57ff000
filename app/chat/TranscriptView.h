#pragma once
// The transcript of the chat screen: the open conversation as one read-only, selectable rich
// text, made of the messages one after another as TranscriptRendering writes them.
//
// While an answer streams, each update re-renders only that last message in place (a cursor
// replaces its characters), so the cost of an update does not grow with the conversation, a
// selection in an earlier message stays, and the text above does not move. Any other change
// (a message added or removed, another conversation, an answer finished) rebuilds the whole
// text, keeping a selection that still fits. A reader near the bottom (within 60 pixels) follows
// new text; one who scrolled up stays where they are.
//
// A rounded box is painted behind every run of a quote box (the quote-box property), whole even
// when only part of it is on screen. A click on an "lhcite" link calls `onOpen` with the cited
// passage's source and highlight; links whose message or passage is gone do nothing.
//
// Threads: GUI thread only.

#include <QTextBrowser>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/assistant/ChatMessage.h"
#include "core/assistant/SourceRef.h"
#include "core/storage/ZimBook.h"

namespace lh {

class TranscriptView : public QTextBrowser {
  Q_OBJECT

 public:
  using OpenSource = std::function<void(const SourceRef&, const std::optional<std::string>&)>;

  explicit TranscriptView(QWidget* parent = nullptr);

  // Brings the text up to date with `messages` (see above).
  void setMessages(const std::vector<ChatMessage>& messages);
  void setOnOpen(OpenSource onOpen) { onOpen_ = std::move(onOpen); }
  // The library's reference books, which name the books that quotes cite; the text is made
  // again when they change.
  void setBooks(std::vector<ZimBook> books);
  // The items of the context menu.
  void setMenuActions(QList<QAction*> actions) { menuActions_ = std::move(actions); }

  // Where the last message's text lies, as (position, length), while it can be replaced in
  // place; none for an empty transcript.
  std::optional<std::pair<int, int>> streamingRange() const;
  // Opens the passage a citation link names, as a click on it does.
  void openLink(const QUrl& url);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void rebuild(const std::vector<ChatMessage>& messages);
  void paintQuoteBoxes();

  std::vector<ChatMessage> messages_;
  std::vector<ZimBook> books_;
  std::vector<std::string> renderedIds_;
  std::optional<int> streamingStart_;
  int streamingLength_ = 0;
  std::optional<std::string> streamingId_;
  OpenSource onOpen_ = [](const SourceRef&, const std::optional<std::string>&) {};
  QList<QAction*> menuActions_;
};

}  // namespace lh
