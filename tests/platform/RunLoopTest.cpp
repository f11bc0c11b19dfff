/*
 * Tests RunLoop's ordering rules: posted jobs run in post order, and a job posted from inside a
 * job waits behind those already queued. On the virtual clock, timers fire at their deadlines, the
 * clock can be moved with advanceTo, and cancelled timers never fire. A real-clock loop takes jobs
 * from another thread until one of them calls stop.
 */
#include "platform/dispatch/RunLoop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace humvolt {
namespace {

TEST(RunLoopTest, JobsRunInPostOrderAndNeverInsideTheJobThatPostsThem) {
  RunLoop loop(RunLoop::Clock::kVirtual);
  std::vector<std::string> order;
  loop.post([&] {
    order.push_back("a");
    // "c" is queued behind "b", which was posted before "a" ran, so it runs last.
    loop.post([&] { order.push_back("c"); });
    order.push_back("a-end");
  });
  loop.post([&] { order.push_back("b"); });
  loop.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "a-end", "b", "c"}));
}

TEST(RunLoopTest, VirtualTimersFireAtTheirDeadlinesInOrder) {
  RunLoop loop(RunLoop::Clock::kVirtual);
  std::vector<std::pair<std::string, double>> fired;
  loop.postAfter(2.0, [&] { fired.push_back({"two", loop.now()}); });
  loop.postAfter(1.0, [&] { fired.push_back({"one", loop.now()}); });
  // Cancelling before any advance means this timer never fires.
  MainQueue::TimerId cancelled = loop.postAfter(1.5, [&] { fired.push_back({"cancelled", loop.now()}); });
  loop.cancelTimer(cancelled);

  // Only the 1.0 timer falls due. Inside the job, now() reports the deadline 1.0, while afterwards
  // it reads 1.9.
  loop.advanceTo(1.9);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0], (std::pair<std::string, double>{"one", 1.0}));
  EXPECT_DOUBLE_EQ(loop.now(), 1.9);

  loop.run();  // virtual clock: jumps to the last timer and returns when idle
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[1], (std::pair<std::string, double>{"two", 2.0}));
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(RunLoopTest, RealClockRunsJobsPostedFromOtherThreadsUntilStopped) {
  RunLoop loop(RunLoop::Clock::kReal);
  int ran = 0;
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) loop.post([&] { ++ran; });
    // stop is posted after the 100 increments from the same thread, so run() returns only after
    // all of them have run.
    loop.post([&] { loop.stop(); });
  });
  loop.run();
  worker.join();
  EXPECT_EQ(ran, 100);
  EXPECT_TRUE(loop.isMainThread());
}

}  // namespace
}  // namespace humvolt
