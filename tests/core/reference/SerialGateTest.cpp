#include "core/reference/SerialGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/storage/Error.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

using test::waitUntil;

// Callers that queue at a held gate one after another; each records its name once admitted.
class QueuedCallers {
 public:
  explicit QueuedCallers(SerialGate& gate) : gate_(gate) {}
  ~QueuedCallers() {
    for (auto& thread : threads_) thread.join();
  }

  // Starts a caller and returns once it waits at the gate, so arrival order is known.
  void arrive(char name) {
    const int before = gate_.waiting();
    threads_.emplace_back([this, name] {
      gate_.enter();
      std::lock_guard lock(mutex_);
      admitted_.push_back(name);
    });
    ASSERT_TRUE(waitUntil([&] { return gate_.waiting() == before + 1; }));
  }

  std::vector<char> admitted() const {
    std::lock_guard lock(mutex_);
    return admitted_;
  }

 private:
  SerialGate& gate_;
  std::vector<std::thread> threads_;
  mutable std::mutex mutex_;
  std::vector<char> admitted_;
};

TEST(SerialGateTest, AdmitsWaitersInArrivalOrderOnePerLeave) {
  SerialGate gate;
  gate.enter();
  QueuedCallers callers(gate);
  for (char name : {'a', 'b', 'c'}) callers.arrive(name);

  for (std::size_t n = 1; n <= 3; ++n) {
    gate.leave();
    ASSERT_TRUE(waitUntil([&] { return callers.admitted().size() == n; }));
    EXPECT_EQ(gate.waiting(), static_cast<int>(3 - n));
  }
  EXPECT_EQ(callers.admitted(), (std::vector<char>{'a', 'b', 'c'}));

  // The last caller still holds the gate: a newcomer waits until it leaves.
  std::atomic<bool> entered = false;
  std::thread late([&] {
    gate.enter();
    entered = true;
    gate.leave();
  });
  ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
  EXPECT_FALSE(entered);
  gate.leave();
  late.join();
  EXPECT_TRUE(entered);
}

TEST(SerialGateTest, CancelledWaiterLeavesTheQueueWithoutTakingTheGate) {
  SerialGate gate;
  gate.enter();
  std::stop_source stop;
  std::atomic<bool> cancelled = false;
  std::thread first([&] {
    try {
      gate.enter(stop.get_token());
    } catch (const Cancelled&) {
      cancelled = true;
    }
  });
  ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
  QueuedCallers callers(gate);
  callers.arrive('b');

  stop.request_stop();
  first.join();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(gate.waiting(), 1);

  gate.leave();  // goes to b, not to the caller that gave up
  ASSERT_TRUE(waitUntil([&] { return callers.admitted().size() == 1; }));
  gate.leave();
  // Open again: entering does not wait.
  gate.enter();
  gate.leave();
}

TEST(SerialGateTest, PassLeavesWhenAnErrorUnwindsTheHolder) {
  SerialGate gate;
  try {
    SerialGate::Pass pass(gate);
    throw std::runtime_error("request failed");
  } catch (const std::runtime_error&) {
  }
  std::thread other([&] { SerialGate::Pass pass(gate); });
  other.join();  // would hang if the failed holder had kept the gate
  EXPECT_EQ(gate.waiting(), 0);
}

}  // namespace
}  // namespace lh
