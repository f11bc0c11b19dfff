#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "TaskTestSupport.hpp"
#include "platform/dispatch/BlockOperation.hpp"
#include "platform/dispatch/DispatchBlockingScope.hpp"
#include "platform/dispatch/OperationQueue.hpp"

namespace humvolt {
namespace {

using testing_support::Flag;

// Thread-safe record of what the operations did, in order.
class Journal {
 public:
  void add(std::string event) {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  size_t indexOf(const std::string& event) const {
    std::lock_guard<std::mutex> hold(lock_);
    return std::find(events_.begin(), events_.end(), event) - events_.begin();
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> events_;  // guarded by lock_
};

TEST(OperationQueueTest, NeverRunsMoreThanTheMaximumAtOnce) {
  for (int maximum : {1, 3}) {
    SCOPED_TRACE(maximum);
    OperationQueue queue("test.max", maximum);
    std::atomic<int> running{0}, mostAtOnce{0}, started{0};
    Flag full, release;
    for (int i = 0; i < 12; ++i) {
      queue.addOperationWithBlock([&] {
        int now = ++running;
        int seen = mostAtOnce.load();
        while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
        }
        if (++started == maximum) full.raise();
        {
          DispatchBlockingScope blocking;  // the first batch holds its slots until released
          release.waitFor();
        }
        --running;
      });
    }
    ASSERT_TRUE(full.waitFor());
    EXPECT_EQ(started.load(), maximum);  // no slot beyond the maximum was taken
    release.raise();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(started.load(), 12);
    EXPECT_EQ(mostAtOnce.load(), maximum);
    EXPECT_EQ(queue.operationCount(), 0u);
  }
}

TEST(OperationQueueTest, OperationsStartAfterTheirDependenciesAcrossQueues) {
  OperationQueue first("test.first"), second("test.second", 1);
  Journal journal;
  Flag gate;
  auto a = BlockOperation::create([&] {
    DispatchBlockingScope blocking;
    gate.waitFor();
    journal.add("a");
  });
  auto b = BlockOperation::create([&] { journal.add("b"); });
  auto c = BlockOperation::create([&] { journal.add("c"); });
  c->addDependency(a);
  c->addDependency(b);
  c->addDependency(b);  // a second time does nothing
  EXPECT_EQ(c->dependencies().size(), 2u);
  EXPECT_FALSE(c->isReady());

  second.addOperation(c);  // added first, and alone in its queue
  first.addOperation(a);
  first.addOperation(b);
  gate.raise();
  first.waitUntilAllOperationsAreFinished();
  second.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(journal.events().size(), 3u);
  EXPECT_EQ(journal.events().back(), "c");
}

TEST(OperationQueueTest, ReadyOperationsStartInTheOrderAdded) {
  OperationQueue queue("test.fifo", 1);
  Journal journal;
  Flag gate;
  auto prerequisite = BlockOperation::create([&] { journal.add("prerequisite"); });
  auto dependent = BlockOperation::create([&] { journal.add("dependent"); });
  dependent->addDependency(prerequisite);
  queue.addOperationWithBlock([&] {
    DispatchBlockingScope blocking;
    gate.waitFor();
    journal.add("first");
  });
  queue.addOperation(dependent);  // not ready: the ones behind it go first
  for (int i = 0; i < 5; ++i)
    queue.addOperationWithBlock([&, i] { journal.add(std::to_string(i)); });
  queue.addOperation(prerequisite);
  gate.raise();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(journal.events(), (std::vector<std::string>{"first", "0", "1", "2", "3", "4",
                                                        "prerequisite", "dependent"}));
}

TEST(OperationQueueTest, CancelledOperationsFinishWithoutRunningAndReleaseDependents) {
  OperationQueue queue("test.cancel");
  Journal journal;
  auto neverStarted = std::make_shared<BlockOperation>([] {});
  auto cancelled = BlockOperation::create([&] { journal.add("cancelled ran"); });
  cancelled->addDependency(neverStarted);  // cancellation makes it ready anyway
  auto dependent = BlockOperation::create([&] { journal.add("dependent ran"); });
  dependent->addDependency(cancelled);
  Flag completionRan;
  cancelled->setCompletionBlock([&] { completionRan.raise(); });

  queue.addOperation(cancelled);
  queue.addOperation(dependent);
  EXPECT_FALSE(cancelled->isReady());
  cancelled->cancel();
  cancelled->waitUntilFinished();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(cancelled->isCancelled());
  EXPECT_TRUE(cancelled->isFinished());
  EXPECT_EQ(journal.events(), std::vector<std::string>{"dependent ran"});
  EXPECT_TRUE(completionRan.waitFor());
  cancelled->cancel();  // cancelling a finished operation changes nothing
  EXPECT_TRUE(cancelled->isFinished());
}

TEST(OperationQueueTest, CancelAllOperationsSkipsThoseNotYetStarted) {
  OperationQueue queue("test.cancelall", 1);
  Journal journal;
  Flag running, release;
  queue.addOperationWithBlock([&] {
    running.raise();
    DispatchBlockingScope blocking;
    release.waitFor();
    journal.add("running one ends");
  });
  for (int i = 0; i < 3; ++i) queue.addOperationWithBlock([&] { journal.add("queued ran"); });
  ASSERT_TRUE(running.waitFor());
  queue.cancelAllOperations();
  release.raise();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(journal.events(), std::vector<std::string>{"running one ends"});
}

// Finishes on another thread long after start() returned, like a network request.
class AsynchronousOperation : public Operation {
 public:
  explicit AsynchronousOperation(Journal& journal) : journal_(journal) {}
  void start() override {
    if (!markExecuting()) return;
    journal_.add("async started");
    started.raise();
  }
  void finishLater() {
    journal_.add("async finished");
    markFinished();
  }
  Flag started;

 private:
  Journal& journal_;
};

TEST(OperationQueueTest, AsynchronousOperationHoldsItsSlotUntilItMarksItselfFinished) {
  OperationQueue queue("test.async", 1);
  Journal journal;
  auto request = std::make_shared<AsynchronousOperation>(journal);
  queue.addOperation(request);
  queue.addOperationWithBlock([&] { journal.add("next"); });
  ASSERT_TRUE(request->started.waitFor());
  EXPECT_TRUE(request->isExecuting());
  EXPECT_EQ(queue.operationCount(), 2u);
  std::thread network([&] { request->finishLater(); });
  queue.waitUntilAllOperationsAreFinished();
  network.join();
  EXPECT_EQ(journal.events(),
            (std::vector<std::string>{"async started", "async finished", "next"}));
}

TEST(OperationQueueTest, RejectsOperationsItCannotRun) {
  OperationQueue queue("test.reject");
  EXPECT_THROW(queue.addOperation(nullptr), std::invalid_argument);
  auto operation = BlockOperation::create([] {});
  operation->start();
  EXPECT_TRUE(operation->isFinished());
  EXPECT_THROW(queue.addOperation(operation), std::invalid_argument);

  OperationQueue paused("test.paused", 1);
  Flag release;
  paused.addOperationWithBlock([&] {
    DispatchBlockingScope blocking;
    release.waitFor();
  });
  auto queued = BlockOperation::create([] {});
  paused.addOperation(queued);
  EXPECT_THROW(queue.addOperation(queued), std::invalid_argument);
  release.raise();
  paused.waitUntilAllOperationsAreFinished();
}

TEST(OperationQueueTest, ExceptionInAnOperationIsLoggedAndItFinishes) {
  OperationQueue queue("test.throw", 1);
  testing_support::TakeLogLines();
  auto failing = queue.addOperationWithBlock([] { throw std::runtime_error("disk full"); });
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(failing->isFinished());
  EXPECT_EQ(testing_support::TakeLogLines(),
            std::vector<std::string>{"Uncaught exception in operation: disk full"});
}

TEST(OperationQueueTest, RaisingTheMaximumStartsWaitingOperations) {
  OperationQueue queue("test.raise", 1);
  Flag bothRunning, release;
  std::atomic<int> running{0};
  for (int i = 0; i < 2; ++i) {
    queue.addOperationWithBlock([&] {
      if (++running == 2) bothRunning.raise();
      DispatchBlockingScope blocking;
      release.waitFor();
    });
  }
  queue.setMaxConcurrentOperationCount(2);
  EXPECT_EQ(queue.maxConcurrentOperationCount(), 2);
  EXPECT_TRUE(bothRunning.waitFor());
  release.raise();
  queue.waitUntilAllOperationsAreFinished();
}

}  // namespace
}  // namespace humvolt

namespace humvolt {
namespace {

TEST(OperationQueueTest, QueueDroppedWithOperationsPendingStillRunsThem) {
  auto gate = std::make_shared<testing_support::Flag>();
  auto ran = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Operation> last;
  {
    OperationQueue queue("test.dropped", 1);
    queue.addOperationWithBlock([gate] {
      DispatchBlockingScope blocking;
      gate->waitFor();
    });
    for (int i = 0; i < 5; ++i) last = queue.addOperationWithBlock([ran] { ++*ran; });
  }
  gate->raise();
  last->waitUntilFinished();
  EXPECT_EQ(ran->load(), 5);
  testing_support::TakeLogLines();
}

}  // namespace
}  // namespace humvolt
