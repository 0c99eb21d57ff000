#pragma once
// Waiting in Qt tests: the app model and the screens publish their results as queued calls, so
// a test runs the event loop while it waits.

#include <QCoreApplication>
#include <QEventLoop>
#include <QThreadPool>

#include <chrono>
#include <functional>

#include "tests/support/TestSupport.h"

namespace lh::test {

// Runs the event loop until `condition` holds or `timeout` has passed; returns whether it held.
inline bool whileEventsRun(const std::function<bool()>& condition,
                           std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  return waitUntil(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
      },
      timeout);
}

// Runs the background work of the global pool and the results it hands back here until none is
// left: a result may start more work (opening a library recovers what an install cut short, and
// only then indexes loose files). Returns false when work is still going after `timeout`.
inline bool settle(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  auto* pool = QThreadPool::globalInstance();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Idle twice in a row: a result handled in one round may post what starts work in the next.
  for (int idleRounds = 0; idleRounds < 2;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || !pool->waitForDone(static_cast<int>(left))) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    idleRounds = pool->activeThreadCount() == 0 ? idleRounds + 1 : 0;
  }
  return true;
}

}  // namespace lh::test
