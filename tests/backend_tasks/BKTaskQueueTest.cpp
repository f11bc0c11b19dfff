/*
 * Tests the serial task queue and the multicast delegate. Each enqueued block gets the task it
 * must wait behind and returns the task that ends its work. The test chains its work on that task,
 * so one piece starts only after the previous returned task has completed, whatever its outcome.
 * The delegate test checks that invoke() calls subscribers in subscription order over a snapshot.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "TaskTestSupport.hpp"
#include "backend/internal/BKMulticastDelegate.hpp"
#include "backend/internal/BKTaskCompletionSource.hpp"
#include "backend/internal/BKTaskQueue.hpp"

namespace humvolt {
namespace {

using testing_support::WaitFor;

// Each piece of work starts as a continuation of what it must wait for and
// ends when the test completes its source.
struct Work {
  // Completed by the test to end the work. The continuation returns its task, so the work's
  // returned task takes its outcome.
  BKTaskCompletionSource finish;
  BKTaskPtr started;  // completes (with nil) when the work has begun
};

TEST(BKTaskQueueTest, WorkRunsOneAfterAnotherInEnqueueOrderEvenAfterFailures) {
  BKTaskQueue queue;
  std::mutex lock;
  std::vector<std::string> events;  // guarded by lock
  auto record = [&](std::string event) {
    std::lock_guard<std::mutex> hold(lock);
    events.push_back(std::move(event));
  };
  auto snapshot = [&] {
    std::lock_guard<std::mutex> hold(lock);
    return events;
  };

  // Four pieces, so that the failed piece (1) and the cancelled piece (2) each have work behind
  // them.
  std::vector<Work> work(4);
  std::vector<BKTaskPtr> returned;
  for (size_t i = 0; i < work.size(); ++i) {
    BKTaskCompletionSource begun;
    work[i].started = begun.task();
    // The test later completes work[i].finish and relies on this copy completing the same task.
    BKTaskCompletionSource finish = work[i].finish;
    // i, begun and finish are captured by value because the continuation runs after this loop
    // iteration has ended.
    returned.push_back(queue.enqueue([&, i, begun, finish](const BKTaskPtr& toAwait) {
      return toAwait->continueWith([&, i, begun, finish](const BKTaskPtr&) -> std::any {
        record("start " + std::to_string(i));
        begun.setResult({});
        // Returning a task makes the continuation take that task's outcome, so the work ends only
        // when the test completes finish.
        return finish.task();
      });
    }));
  }

  // Work 1 fails, work 2 is cancelled: neither stops the work behind it.
  for (size_t i = 0; i < work.size(); ++i) {
    ASSERT_TRUE(WaitFor(work[i].started)) << i;
    // Before piece i finishes, the log holds the 2*i entries of earlier pieces plus "start i". For
    // example, i = 2 expects 5 entries, so a sixth would mean piece 3 started early.
    EXPECT_EQ(snapshot().size(), 2 * i + 1) << "work behind " << i << " started early";
    // Recorded before completing finish so that "finish i" precedes "start i+1" in the log.
    record("finish " + std::to_string(i));
    if (i == 1) {
      work[i].finish.setError(BKError{kBKErrorDomain, 100, {}});
    } else if (i == 2) {
      work[i].finish.cancel();
    } else {
      work[i].finish.setResult(static_cast<int>(i));
    }
  }
  // whenAll completes whatever the outcomes, so this covers the failed and cancelled pieces too.
  ASSERT_TRUE(WaitFor(BKTask::whenAll(returned)));
  EXPECT_EQ(snapshot(), (std::vector<std::string>{"start 0", "finish 0", "start 1", "finish 1",
                                                  "start 2", "finish 2", "start 3", "finish 3"}));
  EXPECT_TRUE(returned[1]->error());
  EXPECT_TRUE(returned[2]->isCancelled());
  EXPECT_EQ(returned[3]->resultAs<int>(), 3);
}

TEST(BKTaskQueueTest, FirstWorkWaitsOnACompletedTask) {
  BKTaskQueue queue;
  BKTaskPtr seen;
  BKTaskPtr returned = queue.enqueue([&](const BKTaskPtr& toAwait) {
    seen = toAwait;
    // Already completed, so the test reads the enqueue's result below without waiting.
    return BKTask::taskWithResult(1);
  });
  // seen is set before enqueue() returns, so the block ran inside enqueue().
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->isCompleted());
  EXPECT_FALSE(seen->result().has_value());
  EXPECT_EQ(returned->resultAs<int>(), 1);
}

TEST(BKMulticastDelegateTest, InvokesInSubscriptionOrderOverASnapshot) {
  BKMulticastDelegate delegate;
  std::vector<std::string> calls;
  // Assigned by the second subscribe below; the first subscriber reads it by reference only when
  // invoked, after it is set.
  BKMulticastDelegate::SubscriptionId second = 0;
  delegate.subscribe([&](const std::any& result, const std::optional<BKError>& error) {
    calls.push_back("first " + std::to_string(std::any_cast<int>(result)) +
                    (error ? " error" : ""));
    // Changes made while invoking show from the next invoke().
    delegate.unsubscribe(second);
    delegate.subscribe(
        [&](const std::any&, const std::optional<BKError>&) { calls.push_back("late"); });
  });
  second = delegate.subscribe(
      [&](const std::any&, const std::optional<BKError>&) { calls.push_back("second"); });

  delegate.invoke(1, std::nullopt);
  // The first subscriber removed second and added "late", yet this invoke still calls second and
  // not "late".
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "second"}));

  calls.clear();
  delegate.invoke(2, BKError{kBKErrorDomain, 101, {}});
  // Now second is gone and "late" is in; a present error shows as " error".
  EXPECT_EQ(calls, (std::vector<std::string>{"first 2 error", "late"}));

  delegate.clear();
  calls.clear();
  delegate.invoke(3, std::nullopt);
  EXPECT_TRUE(calls.empty());
  delegate.unsubscribe(12345);  // unknown ids are ignored
}

}  // namespace
}  // namespace humvolt
