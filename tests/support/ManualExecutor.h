#pragma once
// A main-thread executor for core tests without an event loop: jobs posted from any thread wait
// until the test's thread runs them.

#include <deque>
#include <functional>
#include <mutex>

#include "core/updates/DownloadManager.h"
#include "tests/support/TestSupport.h"

namespace lh::test {

class ManualExecutor : public MainExecutor {
 public:
  void post(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  void runPending() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  // Runs jobs until `condition` holds.
  bool runUntil(const std::function<bool()>& condition) {
    return waitUntil([&] {
      runPending();
      return condition();
    });
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace lh::test
