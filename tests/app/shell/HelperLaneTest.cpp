// The queue of one helper's starts and stops: jobs never overlap, they end in the order they
// were asked for, and only the newest one's result counts.

#include "app/shell/HelperLane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "tests/app/shell/AppTestSupport.h"

namespace lh {
namespace {

struct Ending {
  int job;
  bool ok;
  bool isNewest;
};

TEST(HelperLane, TheNewestJobDecidesAndASupersededWaitingJobNeverRuns) {
  QObject context;
  HelperLane lane(&context);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<int> ran;  // written by one job at a time
  std::vector<Ending> endings;

  const auto job = [&](int number, bool blocks) {
    return [&, number, blocks](std::stop_token stop) {
      if (++running > 1) overlapped = true;
      ran.push_back(number);
      if (blocks) {
        // Waits for the test, or for a newer job to ask it to stop.
        while (!stop.stop_requested() &&
               released.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        }
      }
      --running;
      if (stop.stop_requested()) throw Cancelled();
      return number;
    };
  };
  const auto record = [&](int number) {
    return [&, number](Outcome<int>& outcome, bool isNewest) {
      endings.push_back({number, outcome.ok(), isNewest});
    };
  };

  lane.submit(job(1, true), record(1));
  EXPECT_TRUE(lane.busy());
  lane.submit(job(2, true), record(2));   // asks job 1 to stop, then waits
  lane.submit(job(3, false), record(3));  // replaces job 2, which never runs
  ASSERT_TRUE(test::waitForEvents([&] { return endings.size() == 3; }));
  release.set_value();

  EXPECT_FALSE(overlapped);
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  EXPECT_FALSE(lane.busy());
  // Job 2 hears of its end first (on the next turn of the loop), job 1 when its work returns.
  ASSERT_EQ(endings.size(), 3u);
  std::map<int, Ending> byJob;
  for (const auto& ending : endings) byJob[ending.job] = ending;
  EXPECT_FALSE(byJob[1].ok);
  EXPECT_FALSE(byJob[1].isNewest);
  EXPECT_FALSE(byJob[2].ok);
  EXPECT_FALSE(byJob[2].isNewest);
  EXPECT_TRUE(byJob[3].ok);
  EXPECT_TRUE(byJob[3].isNewest);
  EXPECT_EQ(endings.back().job, 3);
}

TEST(HelperLane, ShutdownStopsTheRunningJobAndWaitsForIt) {
  std::atomic<bool> workEnded{false};
  bool completed = false;
  {
    QObject context;
    HelperLane lane(&context);
    lane.submit(
        [&](std::stop_token stop) {
          while (!stop.stop_requested()) std::this_thread::yield();
          workEnded = true;
        },
        [&](Outcome<Done>&, bool) { completed = true; });
    lane.shutdown();
    EXPECT_TRUE(workEnded);
  }
  // The owner is gone: its completion is dropped.
  QCoreApplication::processEvents();
  EXPECT_FALSE(completed);
}

}  // namespace
}  // namespace lh
