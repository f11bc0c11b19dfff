/*
 * Tests the dispatch layer under the task code: the process-wide queues, the default pool with
 * post and defer, serial queues, timers, the main queue pumped by the test thread, and blocking
 * scopes. A blocking scope on a pool worker counts that worker as blocked. The nested-wait tests
 * expect the pool to add workers while outer jobs wait on work queued behind them, then retire
 * those workers. Waits use Flag's bounded waitFor, so a deadlock fails a test instead of hanging
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TaskTestSupport.hpp"
#include "backend/internal/BKTask.hpp"
#include "backend/internal/BKTaskCompletionSource.hpp"
#include "platform/dispatch/DispatchBlockingScope.hpp"
#include "platform/dispatch/DispatchConcurrentQueue.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchSerialQueue.hpp"
#include "tests/support/Eventually.hpp"

namespace humvolt {
namespace {

using testing_support::Flag;
using testing_support::kWaitSeconds;
using testing_support::PumpMainUntil;

// Waits inside a blocking scope, as queued work must.
bool BlockingWait(const Flag& flag) {
  // Opened before the wait, so the worker counts as blocked for the whole wait.
  DispatchBlockingScope blocking;
  return flag.waitFor();
}

TEST(DispatchQueueTest, ProcessWideQueuesAreCreatedOnceAndRunJobs) {
  // Compares raw pointers: each accessor returns the same queue every time.
  EXPECT_EQ(DispatchQueue::defaultPriority().get(), DispatchQueue::defaultPriority().get());
  EXPECT_EQ(DispatchQueue::background().get(), DispatchQueue::background().get());
  EXPECT_NE(DispatchQueue::defaultPriority().get(), DispatchQueue::background().get());
  EXPECT_EQ(DispatchQueue::main().get(), DispatchQueue::main().get());

  std::vector<std::thread> racers;  // first use from many threads at once
  std::vector<DispatchQueue*> seen(8);
  for (size_t i = 0; i < seen.size(); ++i) {
    racers.emplace_back([&seen, i] { seen[i] = DispatchQueue::background().get(); });
  }
  for (std::thread& racer : racers) racer.join();
  // All eight racers must see one queue, so concurrent first use creates a single instance.
  for (DispatchQueue* queue : seen) EXPECT_EQ(queue, DispatchQueue::background().get());

  for (const auto& queue : {DispatchQueue::defaultPriority(), DispatchQueue::background()}) {
    SCOPED_TRACE(queue->label());
    Flag ran;
    queue->async([&ran] { ran.raise(); });
    EXPECT_TRUE(ran.waitFor());
  }
}

// defer() is post() for a job's last act: the deferred job still runs on the
// pool, never inside the job that deferred it, and from outside the pool too.
TEST(DispatchQueueTest, DeferredJobRunsOnThePoolAfterTheJobThatDeferredItReturns) {
  DispatchConcurrentQueue& pool = DispatchConcurrentQueue::defaultPriorityPool();
  // Fifty rounds, and every fifth sleeps 200 µs before returning, so a deferred job that ran early
  // would show on some round.
  for (int round = 0; round < 50; ++round) {
    std::atomic<bool> deferrerReturned{false};
    std::atomic<bool> ranAfterDeferrer{false};
    std::atomic<bool> ranOnPool{false};
    Flag ran;
    pool.post([&] {
      pool.defer([&] {
        // True only if the deferring job had already reached its last line when this job ran.
        ranAfterDeferrer = deferrerReturned.load();
        ranOnPool = pool.isWorkerThread();
        ran.raise();
      });
      std::this_thread::sleep_for(std::chrono::microseconds(round % 5 == 0 ? 200 : 0));
      deferrerReturned = true;
    });
    ASSERT_TRUE(ran.waitFor());
    EXPECT_TRUE(ranAfterDeferrer);
    EXPECT_TRUE(ranOnPool);
  }

  Flag ranFromOutside;
  // Deferred from the test thread, which is not a pool worker.
  pool.defer([&ranFromOutside] { ranFromOutside.raise(); });
  EXPECT_TRUE(ranFromOutside.waitFor());
}

TEST(DispatchQueueTest, NestedWaitsOnWorkQueuedLaterDoNotDeadlockASmallPool) {
  // A pool of its own with two base workers, so the default pool's load does not affect the thread
  // count.
  DispatchConcurrentQueue pool({.label = "test.nested", .baseThreads = 2});
  constexpr int kOuterJobs = 16;  // far more than the pool's two workers
  std::vector<std::unique_ptr<Flag>> innerRan, outerDone;
  for (int i = 0; i < kOuterJobs; ++i) {
    innerRan.push_back(std::make_unique<Flag>());
    outerDone.push_back(std::make_unique<Flag>());
  }
  std::atomic<int> mostThreads{0};
  for (int i = 0; i < kOuterJobs; ++i) {
    // Each outer job queues its inner job, then waits on it. With 16 outer jobs on two workers,
    // the inner jobs sit behind outer jobs that hold every worker unless the pool adds threads.
    pool.async([&, i] {
      pool.async([&, i] {  // queued behind every outer job
        // Records the largest thread count seen. compare_exchange retries until it stores now or
        // finds a value at least as large.
        int now = pool.threadCount();
        int seen = mostThreads.load();
        while (now > seen && !mostThreads.compare_exchange_weak(seen, now)) {
        }
        innerRan[i]->raise();
      });
      if (BlockingWait(*innerRan[i])) outerDone[i]->raise();
    });
  }
  for (int i = 0; i < kOuterJobs; ++i) ASSERT_TRUE(outerDone[i]->waitFor()) << i;
  // More than two threads at some point shows the pool grew past its base while workers were
  // blocked.
  EXPECT_GT(mostThreads.load(), 2);
  // The extra workers retire once nobody is blocked.
  EXPECT_TRUE(Eventually([&] { return pool.threadCount() == 2; }, kWaitSeconds));
  EXPECT_EQ(pool.blockedCount(), 0);
}

TEST(DispatchQueueTest, NestedTaskWaitsOnTheDefaultQueueDoNotDeadlock) {
  constexpr int kOuter = 64;
  std::vector<BKTaskPtr> outer;
  BKTaskCompletionSource start;
  for (int i = 0; i < kOuter; ++i) {
    outer.push_back(start.task()->continueWith([i](const BKTaskPtr&) -> std::any {
      // The inner continuation is queued after every outer one.
      BKTaskPtr inner = BKTask::taskWithResult(i)->continueWith(
          [](const BKTaskPtr& task) -> std::any { return task->resultAs<int>() * 2; });
      // A blocking wait inside a continuation on the default queue. It returns only if inner runs
      // despite the other outer blocks queued ahead of it.
      return inner->waitForResult();
    }));
  }
  start.setResult({});
  ASSERT_TRUE(testing_support::WaitFor(BKTask::whenAll(outer)));
  for (int i = 0; i < kOuter; ++i) EXPECT_EQ(outer[i]->resultAs<int>(), 2 * i);
}

TEST(DispatchQueueTest, SerialQueueRunsOneJobAtATimeInSubmissionOrder) {
  auto queue = DispatchQueue::createSerial("test.serial");
  constexpr int kJobs = 2000;
  std::vector<int> order;  // touched only by the queue's jobs
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> submitters;
  for (int i = 0; i < kJobs; ++i) {
    queue->async([&, i] {
      // fetch_add returns the count before this job entered; anything but 0 means another job was
      // inside at the same time.
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      inside.fetch_sub(1);
    });
  }
  queue->sync([] {});  // everything submitted before has run
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), static_cast<size_t>(kJobs));
  for (int i = 0; i < kJobs; ++i) ASSERT_EQ(order[i], i);
}

TEST(DispatchQueueTest, SyncRunsTheJobRethrowsAndRunsInlineOnItsOwnSerialQueue) {
  auto serial = std::make_shared<DispatchSerialQueue>("test.sync");
  // The same checks run on a serial queue and on the default queue.
  for (const std::shared_ptr<DispatchQueue>& queue :
       {std::static_pointer_cast<DispatchQueue>(serial), DispatchQueue::defaultPriority()}) {
    SCOPED_TRACE(queue->label());
    int value = 0;
    queue->sync([&] { value = 1; });
    EXPECT_EQ(value, 1);
    // The job's exception comes back out of sync() on the calling thread.
    EXPECT_THROW(queue->sync([] { throw std::out_of_range("job failed"); }), std::out_of_range);
  }
  bool nestedRan = false;
  serial->sync([&] {
    EXPECT_TRUE(serial->isCurrent());
    // A sync to the queue already running this job runs inline; queuing it instead would wait on
    // itself.
    serial->sync([&] { nestedRan = true; });
  });
  EXPECT_TRUE(nestedRan);
  EXPECT_FALSE(serial->isCurrent());
}

TEST(DispatchQueueTest, TimersFireOnTheirQueueNoEarlierThanAsked) {
  auto serial = std::make_shared<DispatchSerialQueue>("test.timers");
  struct Case {
    std::shared_ptr<DispatchQueue> queue;
    std::function<bool()> onQueue;
  };
  const std::vector<Case> cases = {
      {DispatchQueue::defaultPriority(),
       [] { return DispatchConcurrentQueue::defaultPriorityPool().isWorkerThread(); }},
      {serial, [serial] { return serial->isCurrent(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queue->label());
    // -1 and 0 fire as soon as possible; only 0.02 has its elapsed time checked.
    for (double seconds : {-1.0, 0.0, 0.02}) {
      Flag fired;
      std::atomic<bool> onQueue{false};
      auto start = std::chrono::steady_clock::now();
      std::atomic<std::chrono::steady_clock::duration> waited{};
      c.queue->after(seconds, [&] {
        waited = std::chrono::steady_clock::now() - start;
        onQueue = c.onQueue();
        fired.raise();
      });
      ASSERT_TRUE(fired.waitFor());
      EXPECT_TRUE(onQueue);
      if (seconds > 0) {
        EXPECT_GE(waited.load(), std::chrono::duration<double>(seconds));
      }
    }
  }
}

TEST(DispatchQueueTest, MainQueueJobsRunOnTheMainThreadWhenItIsPumped) {
  const std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<int> ran{0};
  std::atomic<bool> allOnMain{true};
  auto check = [&] {
    if (std::this_thread::get_id() != mainThread) allOnMain = false;
    ++ran;
  };
  // Submitted from a pool job because main()->sync there blocks until the test thread pumps. ran
  // reaches 4 from the three main-queue calls plus this job's own increment.
  DispatchQueue::defaultPriority()->async([&] {
    DispatchQueue::main()->async(check);
    DispatchQueue::main()->after(0.01, check);
    DispatchQueue::main()->sync(check);  // waits for the pumping test thread
    ++ran;
  });
  ASSERT_TRUE(PumpMainUntil([&] { return ran.load() == 4; }));
  EXPECT_TRUE(allOnMain);
  bool inline_ = false;
  DispatchQueue::main()->sync([&] { inline_ = true; });  // already on the main thread
  EXPECT_TRUE(inline_);
}

TEST(DispatchQueueTest, AThrowingJobIsLoggedAndTheWorkerGoesOn) {
  // One base worker, so the second job's running shows that the worker carried on after the throw.
  DispatchConcurrentQueue pool({.label = "test.throwing", .baseThreads = 1});
  testing_support::TakeLogLines();
  pool.async([] { throw std::runtime_error("job blew up"); });
  Flag next;
  pool.async([&] { next.raise(); });
  ASSERT_TRUE(next.waitFor());
  EXPECT_EQ(
      testing_support::TakeLogLines(),
      std::vector<std::string>{"Uncaught exception in a job on queue test.throwing: job blew up"});
}

TEST(DispatchQueueTest, BlockingScopeOffThePoolChangesNothing) {
  DispatchConcurrentQueue pool({.label = "test.offpool", .baseThreads = 2});
  {
    // Off the pool, the scope counts nothing.
    DispatchBlockingScope blocking;
    EXPECT_EQ(pool.blockedCount(), 0);
  }
  Flag inside, release, done;
  pool.async([&] {
    DispatchBlockingScope outer;
    DispatchBlockingScope nested;  // only the outermost scope counts
    inside.raise();
    release.waitFor();
    done.raise();
  });
  ASSERT_TRUE(inside.waitFor());
  // One blocked worker, although two scopes are open.
  EXPECT_EQ(pool.blockedCount(), 1);
  release.raise();
  ASSERT_TRUE(done.waitFor());
  // Polled, because the count drops only after the job returns, not at the moment done is raised.
  EXPECT_TRUE(Eventually([&] { return pool.blockedCount() == 0; }, kWaitSeconds));
}

}  // namespace
}  // namespace humvolt

namespace humvolt {
namespace {

TEST(DispatchQueueTest, SerialQueueDroppedWithJobsPendingStillRunsThemInOrder) {
  auto queue = DispatchQueue::createSerial("test.dropped");
  auto gate = std::make_shared<testing_support::Flag>();
  auto order = std::make_shared<std::vector<int>>();  // touched only by the queue's jobs
  auto done = std::make_shared<testing_support::Flag>();
  // The first job holds the queue until gate is raised, so the 101 jobs behind it are still
  // pending when the handle is dropped.
  queue->async([gate] {
    DispatchBlockingScope blocking;
    gate->waitFor();
  });
  for (int i = 0; i < 100; ++i) queue->async([order, i] { order->push_back(i); });
  queue->async([done] { done->raise(); });
  // Drops the test's only handle while jobs are pending; the test expects them all to run, in
  // order, anyway.
  queue.reset();
  gate->raise();
  ASSERT_TRUE(done->waitFor());
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[i] = i;
  EXPECT_EQ(*order, expected);
}

}  // namespace
}  // namespace humvolt
