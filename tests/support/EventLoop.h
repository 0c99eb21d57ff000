#pragma once
// Waiting in Qt tests: the app model and the screens publish their results as queued calls, so
// a test runs the event loop while it waits.

#include <QCoreApplication>
#include <QEventLoop>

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

}  // namespace lh::test
