/*
 * Checks the GLib-backed main queue: posted jobs run in posting order, each in a later loop turn
 * and never inside post(), even when posted from another thread; timers fire no sooner than their
 * delay, cancelled ones never fire, and destroying the queue drops any job or timer that has not
 * yet run.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/gtk/GlibMainQueue.hpp"

namespace humvolt {
namespace {

TEST(GlibMainQueueTest, JobsRunInOrderEachInALaterTurnAndTimersAfterTheirDelay) {
  GlibMainQueue queue;
  std::string ran;
  int turns = 0;
  // The after-jobs hook counts turns; the job posted from inside the first job has to wait for a
  // later turn, hence at least two.
  queue.setAfterJobs([&] { ++turns; });

  queue.post([&] {
    ran += "a";
    queue.post([&] { ran += "c"; });  // after the current job, never inside it
    ran += "A";
  });
  queue.post([&] { ran += "b"; });
  std::thread other([&] { queue.post([&] { ran += "t"; }); });
  other.join();
  EXPECT_EQ(ran, "");  // nothing runs inside post()
  ASSERT_TRUE(GlibMainQueue::iterateUntil([&] { return ran.size() == 5; }, 5));
  EXPECT_EQ(ran, "aAbtc");
  EXPECT_GE(turns, 2);

  double start = queue.now();
  double firedAt = -1;
  queue.postAfter(0.05, [&] { firedAt = queue.now(); });
  MainQueue::TimerId cancelled = queue.postAfter(0.01, [&] { ran += "x"; });
  queue.cancelTimer(cancelled);
  ASSERT_TRUE(GlibMainQueue::iterateUntil([&] { return firedAt >= 0; }, 5));
  EXPECT_GE(firedAt - start, 0.05);
  EXPECT_EQ(ran, "aAbtc");
  EXPECT_TRUE(queue.isMainThread());
}

TEST(GlibMainQueueTest, DestroyingTheQueueDropsWhatHasNotRun) {
  bool ran = false;
  {
    GlibMainQueue queue;
    queue.post([&] { ran = true; });
    queue.postAfter(0.01, [&] { ran = true; });
  }
  bool waited = false;
  // Nothing ever sets waited, so this simply spins the loop for the full 0.1 s, long enough for a
  // surviving job or the 0.01 s timer to run.
  GlibMainQueue::iterateUntil([&] { return waited; }, 0.1);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace humvolt
