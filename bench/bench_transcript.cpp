// The chat transcript while an answer streams: 2,000 tokens published at the chat controller's
// rate (one update every 50 ms, about 20 tokens each) into transcripts that already hold 0, 50
// and 200 earlier messages with grounded answers and quote boxes. Per size it prints the median
// and worst cost of one update (the text change and a repaint) and the longest stall of the GUI
// thread while the tokens stream (how late a 5 ms timer fired). Beside it, the floor: the same
// pieces appended to a QPlainTextEdit over the same earlier text.
//
// Runs offscreen: bench_transcript

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/chat/ChatController.h"
#include "app/chat/TranscriptView.h"

namespace {

using lh::ChatMessage;
using lh::RetrievedPassage;
using lh::SourceRef;

// One stream is 2000 / 20 = 100 updates, so at 50 ms apart it lasts about five seconds, whatever
// the updates themselves cost.
constexpr int totalTokens = 2000;
constexpr int tokensPerUpdate = 20;
constexpr int publishMs = 50;

std::vector<RetrievedPassage> passages() {
  // The leading 1, 2 and 3 pair with the [1], [2] and [3] markers in the message texts, so a new
  // marker there needs a passage here.
  return {
      {1, SourceRef::document("d1", "Field manual", 4),
       "Boil the water for at least 1 minute. Let it cool before drinking.", 0.9, "documents",
       std::nullopt},
      {2, SourceRef::page("p1", "Water storage", "https://example.org"),
       "Store four litres of water per person per day in sealed containers.", 0.8, "pages",
       std::nullopt},
      {3, SourceRef::zimArticle("encyclopedia", "A/Fire.html", "Fire"), "Fire needs air.", 0.5,
       "reference", std::nullopt},
  };
}

// Even positions are questions and odd ones answers, so 50 gives 25 of each and 0 gives an empty
// list. The ids M0000, M0001 and so on stay distinct from the "Q" and "A" that transcript() adds.
std::vector<ChatMessage> earlier(int count) {
  std::vector<ChatMessage> messages;
  for (int i = 0; i < count; ++i) {
    ChatMessage m;
    m.id = fmt::format("M{:04d}", i);
    if (i % 2 == 0) {
      m.role = ChatMessage::Role::user;
      m.content = "How much water should I store, and how do I make it safe?";
    } else {
      m.role = ChatMessage::Role::assistant;
      m.content =
          "Boil water for 1 minute [1]. Store four litres per person per day [2]. Keep a "
          "*spare* kit in the car, since **roads** close [3].";
      m.sources = passages();
    }
    messages.push_back(m);
  }
  return messages;
}

struct Figures {
  double median = 0;
  double worst = 0;
  double stall = 0;
};

// Streams the tokens into `publish` once every 50 ms and measures it.
Figures stream(const std::function<void(const std::string& piece)>& publish) {
  std::vector<double> costs;
  double stall = 0;
  QElapsedTimer clock;
  clock.start();
  // Start of the first interval; each timeout then measures from the one before.
  qint64 lastTick = clock.nsecsElapsed();
  QTimer watch;
  watch.setTimerType(Qt::PreciseTimer);
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    // Takes the 5 ms interval off the gap between ticks, so a tick 42 ms after the last counts as
    // a 37 ms stall. An early tick gives a negative number, which the maximum drops. The 5 must
    // match the interval set above.
    stall = std::max(stall, (now - lastTick) / 1e6 - 5);
    lastTick = now;
  });
  QTimer publisher;
  publisher.setTimerType(Qt::PreciseTimer);
  publisher.setInterval(publishMs);
  int sent = 0;
  QEventLoop loop;
  QObject::connect(&publisher, &QTimer::timeout, [&] {
    std::string piece;
    // `sent` lives outside the handler and counts across updates. Indexes 16, 33, 50 and so on
    // become a citation, so markers keep arriving in the middle of the stream.
    for (int i = 0; i < tokensPerUpdate && sent < totalTokens; ++i, ++sent) {
      piece += sent % 17 == 16 ? "water [1]. " : "word ";
    }
    // Started after the piece is built, so only the work in `publish` is timed.
    QElapsedTimer cost;
    cost.start();
    publish(piece);
    costs.push_back(cost.nsecsElapsed() / 1e6);
    // Quits only after the cost is stored, so `costs` holds at least one entry when it is indexed
    // below.
    if (sent >= totalTokens) loop.quit();
  });
  watch.start();
  publisher.start();
  loop.exec();
  std::sort(costs.begin(), costs.end());
  // The costs are sorted upward: of 100 values, index 50 is the median and the last is the worst.
  return {costs[costs.size() / 2], costs.back(), stall};
}

Figures transcript(int earlierCount) {
  lh::TranscriptView view;
  view.resize(900, 700);
  view.show();
  auto messages = earlier(earlierCount);
  ChatMessage question;
  question.id = "Q";
  question.content = "And how long does it keep?";
  messages.push_back(question);
  ChatMessage answer;
  answer.id = "A";
  answer.role = ChatMessage::Role::assistant;
  answer.isStreaming = true;
  answer.sources = passages();
  messages.push_back(answer);
  view.setMessages(messages);
  // Handles the events pending from showing and filling the view, so that work doesn't fall into
  // the first timed update.
  QCoreApplication::processEvents();
  return stream([&](const std::string& piece) {
    // The streaming answer was pushed last, so back() is that message. The whole list is handed
    // over each time, which puts any work on the earlier messages into the cost.
    messages.back().content += piece;
    view.setMessages(messages);
    // repaint() paints before it returns; update() would only queue the paint and leave it out of
    // the measured cost.
    view.viewport()->repaint();
  });
}

Figures floor(int earlierCount) {
  QPlainTextEdit edit;
  edit.setReadOnly(true);
  edit.resize(900, 700);
  edit.show();
  edit.setPlainText(QString::fromStdString(lh::conversationText(earlier(earlierCount))));
  QCoreApplication::processEvents();
  return stream([&](const std::string& piece) {
    QTextCursor end(edit.document());
    end.movePosition(QTextCursor::End);
    end.insertText(QString::fromStdString(piece));
    // Keeps the end in view, so the repaint covers the text just inserted.
    edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum());
    edit.viewport()->repaint();
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform plugin when constructed. A platform
  // already set in the environment wins.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  fmt::print("{} tokens, {} per update every {} ms; times in ms\n", totalTokens, tokensPerUpdate,
             publishMs);
  fmt::print("{:>9}  {:>24}  {:>24}\n", "", "transcript", "floor: QPlainTextEdit");
  fmt::print("{:>9}  {:>7} {:>7} {:>8}  {:>7} {:>7} {:>8}\n", "earlier", "median", "worst", "stall",
             "median", "worst", "stall");
  double atZero = 0;
  double atLargest = 0;
  for (const int size : {0, 50, 200}) {
    const Figures t = transcript(size);
    const Figures f = floor(size);
    if (size == 0) atZero = t.median;
    // Overwritten on each pass, so it ends as the median for the last size. The sizes must stay in
    // ascending order, with 0 among them for the divisor.
    atLargest = t.median;
    fmt::print("{:>9}  {:>7.2f} {:>7.2f} {:>8.2f}  {:>7.2f} {:>7.2f} {:>8.2f}\n", size, t.median,
               t.worst, t.stall, f.median, f.worst, f.stall);
  }
  fmt::print("median update at 200 earlier messages / at 0: {:.2f} (goal: at most 1.2)\n",
             atLargest / atZero);
  return 0;
}
