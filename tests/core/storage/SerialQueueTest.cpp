#include "core/storage/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace lh {
namespace {

using test::waitUntil;

// Holds a queue's turn on a thread of its own until released.
class Holder {
 public:
  explicit Holder(SerialQueue& queue) {
    thread_ = std::thread([&] {
      queue.sync([&] {
        held_ = true;
        // Released by the test or at the latest by the destructor: a deadline here would only
        // let the queue go early on a busy machine and garble what the test sees.
        waitUntil([&] { return released_.load(); }, std::chrono::minutes(10));
      });
    });
    waitUntil([&] { return held_.load(); });
  }
  ~Holder() {
    release();
    thread_.join();
  }
  void release() { released_ = true; }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> released_{false};
  std::thread thread_;
};

TEST(SerialQueue, ServesCallsAndJobsInTheOrderTheyCameIn) {
  SerialQueue queue("test.order");
  std::mutex mutex;
  std::vector<int> order;
  auto record = [&](int n) {
    const std::lock_guard lock(mutex);
    order.push_back(n);
  };

  std::vector<std::thread> callers;
  {
    Holder holder(queue);
    for (int n = 0; n < 8; ++n) {
      if (n % 3 == 1) {
        queue.async([&, n] { record(n); });
      } else {
        callers.emplace_back([&, n] { queue.sync([&] { record(n); }); });
      }
      // The next caller comes in only once this one waits for its turn.
      EXPECT_TRUE(waitUntil([&] { return queue.waiting() == n + 1; }));
    }
    const std::lock_guard lock(mutex);
    EXPECT_TRUE(order.empty());
  }
  for (auto& caller : callers) caller.join();
  // The last one is a job: nothing waits any more once it has its turn, which is before it
  // has run, so wait for its record.
  ASSERT_TRUE(waitUntil([&] {
    const std::lock_guard lock(mutex);
    return order.size() == 8;
  }));
  EXPECT_EQ(queue.waiting(), 0);
  const std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(SerialQueue, WorkOnTheQueueCallsItInline) {
  SerialQueue queue("test.inline");
  SerialQueue other("test.other");
  EXPECT_FALSE(queue.isCurrent());

  const int result = queue.sync([&] {
    EXPECT_TRUE(queue.isCurrent());
    EXPECT_FALSE(other.isCurrent());
    // Waiting for another queue while holding this one, and coming back to this one from
    // there, both go through without waiting on ourselves.
    return other.sync([&] {
      EXPECT_TRUE(other.isCurrent());
      return queue.sync([] { return 7; });
    });
  });
  EXPECT_EQ(result, 7);
  EXPECT_FALSE(queue.isCurrent());

  std::atomic<bool> ranInline{false};
  queue.async([&] { ranInline = queue.sync([&] { return queue.isCurrent(); }); });
  EXPECT_TRUE(waitUntil([&] { return ranInline.load(); }));
}

TEST(SerialQueue, AnErrorReachesTheCallerAndFreesTheQueue) {
  SerialQueue queue("test.error");
  EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_FALSE(queue.isCurrent());
  std::thread other([&] { EXPECT_EQ(queue.sync([] { return 3; }), 3); });
  other.join();
}

TEST(SerialQueue, DestructionRunsTheQueuedJobsFirst) {
  std::atomic<int> ran{0};
  {
    SerialQueue queue("test.drain");
    Holder holder(queue);
    for (int n = 0; n < 5; ++n) queue.async([&] { ++ran; });
    holder.release();
  }
  EXPECT_EQ(ran.load(), 5);
}

TEST(SerialQueue, MayBeReleasedByItsOwnJob) {
  auto queue = std::make_shared<SerialQueue>("test.release");
  std::weak_ptr<SerialQueue> watch = queue;
  std::atomic<bool> ran{false};
  queue->async([&ran, keep = queue] { ran = true; });
  queue.reset();
  EXPECT_TRUE(waitUntil([&] { return ran.load() && watch.expired(); }));
}

}  // namespace
}  // namespace lh
