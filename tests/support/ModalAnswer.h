#pragma once
// Answering a modal dialog that a widget opens and then waits on: the test arms the answer
// before the action, and the answer runs once the dialog is the active modal widget.
//
// Threads: GUI thread only.

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>
#include <utility>

namespace lh::test {

class ModalAnswer {
 public:
  // Runs `answer` once, with the next dialog that becomes the active modal widget (looked for
  // every 20 ms while the event loop runs). The answer must close it: accept or reject it.
  explicit ModalAnswer(std::function<void(QDialog&)> answer) : answer_(std::move(answer)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      timer_.stop();
      answer_(*dialog);
    });
    timer_.start();
  }

 private:
  std::function<void(QDialog&)> answer_;
  QTimer timer_;
};

}  // namespace lh::test
