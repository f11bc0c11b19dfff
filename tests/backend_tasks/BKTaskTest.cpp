/*
 * Tests the task type's core rules, using the completion source to finish pending tasks. Each task
 * ends in one of four outcomes (result, error, exception, cancelled), set once by a factory or a
 * source. Continuations chain on a task, run on pool workers rather than inside the call that
 * completed the antecedent, and take the outcome of any task they return. The tests also cover
 * onSuccess pass-through, whenAll, delay, freeing abandoned tasks together with what their waiters
 * hold, and blocking waits. A blocking wait on the main thread logs a warning that some tests
 * drain. WaitFor bounds each wait, so a broken rule fails instead of hanging.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TaskTestSupport.hpp"
#include "backend/internal/BKExceptions.hpp"
#include "backend/internal/BKTask.hpp"
#include "backend/internal/BKTaskCompletionSource.hpp"
#include "platform/dispatch/DispatchConcurrentQueue.hpp"

namespace humvolt {
namespace {

using testing_support::Flag;
using testing_support::WaitFor;

// Stores the code and message in userInfo. The error case expects message() to return the text
// stored under "error".
BKError MakeError(long code, const std::string& message) {
  BKError error;
  error.domain = kBKErrorDomain;
  error.code = code;
  error.userInfo.set("code", BKValue(code));
  error.userInfo.set("error", BKValue(message));
  return error;
}

std::exception_ptr MakeException(const std::string& what) {
  return std::make_exception_ptr(std::runtime_error(what));
}

// Callers pass only pointers holding a std::exception, such as those made by MakeException or
// thrown as std::exception types; anything else would escape the catch.
std::string WhatOf(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& error) {
    return error.what();
  }
}

// The four outcomes, as the factories make them and as sources set them.
struct OutcomeCase {
  const char* name;
  // Builds a task that is already completed with this outcome.
  std::function<BKTaskPtr()> make;
  // Finishes a pending source with the same outcome.
  std::function<void(const BKTaskCompletionSource&)> complete;
  // Checks the outcome, and that the other three are absent.
  std::function<void(const BKTaskPtr&)> expect;
};

// One entry per outcome, so every test looping over the list checks result, error, exception and
// cancellation alike.
std::vector<OutcomeCase> OutcomeCases() {
  return {
      {"result", [] { return BKTask::taskWithResult(std::string("value")); },
       [](const BKTaskCompletionSource& source) { source.setResult(std::string("value")); },
       [](const BKTaskPtr& task) {
         EXPECT_EQ(task->resultAs<std::string>(), "value");
         EXPECT_FALSE(task->error());
         EXPECT_FALSE(task->exception());
         EXPECT_FALSE(task->isCancelled());
       }},
      {"error", [] { return BKTask::taskWithError(MakeError(101, "not found")); },
       [](const BKTaskCompletionSource& source) { source.setError(MakeError(101, "not found")); },
       [](const BKTaskPtr& task) {
         ASSERT_TRUE(task->error());
         EXPECT_EQ(task->error()->code, 101);
         EXPECT_EQ(task->error()->message(), "not found");
         EXPECT_FALSE(task->result().has_value());
         EXPECT_FALSE(task->exception());
         EXPECT_FALSE(task->isCancelled());
       }},
      {"exception", [] { return BKTask::taskWithException(MakeException("boom")); },
       [](const BKTaskCompletionSource& source) { source.setException(MakeException("boom")); },
       [](const BKTaskPtr& task) {
         ASSERT_TRUE(task->exception());
         EXPECT_EQ(WhatOf(task->exception()), "boom");
         EXPECT_FALSE(task->error());
         EXPECT_FALSE(task->isCancelled());
       }},
      {"cancelled", [] { return BKTask::cancelledTask(); },
       [](const BKTaskCompletionSource& source) { source.cancel(); },
       [](const BKTaskPtr& task) {
         EXPECT_TRUE(task->isCancelled());
         EXPECT_FALSE(task->error());
         EXPECT_FALSE(task->exception());
         EXPECT_FALSE(task->result().has_value());
       }},
  };
}

TEST(BKTaskTest, FactoriesAndSourcesMakeEachOutcome) {
  for (const OutcomeCase& outcome : OutcomeCases()) {
    SCOPED_TRACE(outcome.name);
    // Each outcome is checked twice: on the factory task, which is complete at once, and on a
    // source task that stays pending until complete() runs.
    BKTaskPtr made = outcome.make();
    EXPECT_TRUE(made->isCompleted());
    outcome.expect(made);

    BKTaskCompletionSource source;
    EXPECT_FALSE(source.task()->isCompleted());
    outcome.complete(source);
    EXPECT_TRUE(source.task()->isCompleted());
    outcome.expect(source.task());
  }
}

TEST(BKTaskTest, CompletingTwiceRaisesWithItsMessageAndKeepsTheFirstOutcome) {
  struct Case {
    const char* message;
    std::function<void(BKTask&)> raisingSetter;
    std::function<bool(BKTask&)> trySetter;
  };
  const std::vector<Case> cases = {
      {"Cannot set the result on a completed task.", [](BKTask& t) { t.setResult(2); },
       [](BKTask& t) { return t.trySetResult(2); }},
      {"Cannot set the error on a completed task.",
       [](BKTask& t) { t.setError(MakeError(1, "x")); },
       [](BKTask& t) { return t.trySetError(MakeError(1, "x")); }},
      {"Cannot set the exception on a completed task.",
       [](BKTask& t) { t.setException(MakeException("x")); },
       [](BKTask& t) { return t.trySetException(MakeException("x")); }},
      {"Cannot cancel a completed task.", [](BKTask& t) { t.cancel(); },
       [](BKTask& t) { return t.trySetCancelled(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case starts from a task already completed with 1.
    BKTaskPtr task = BKTask::taskWithResult(1);
    try {
      // The raising setter must throw BKInternalInconsistencyException. Reaching ADD_FAILURE means
      // it returned normally.
      c.raisingSetter(*task);
      ADD_FAILURE() << "no exception";
    } catch (const BKInternalInconsistencyException& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    // The try form reports false instead of throwing. Neither form replaces the first outcome, as
    // checked below.
    EXPECT_FALSE(c.trySetter(*task));
    EXPECT_EQ(task->resultAs<int>(), 1);
    EXPECT_FALSE(task->error());
    EXPECT_FALSE(task->exception());
    EXPECT_FALSE(task->isCancelled());
  }
}

TEST(BKTaskTest, TypedResultReadsLikeNilWhenAbsentOrOfAnotherType) {
  BKTaskPtr task = BKTask::taskWithResult(std::make_shared<std::string>("shared"));
  EXPECT_TRUE(task->resultIs<std::shared_ptr<std::string>>());
  EXPECT_EQ(*task->resultAs<std::shared_ptr<std::string>>(), "shared");
  // A wrong type reads as that type's empty value: a null shared_ptr here, 0 for int below, and ""
  // for a nil result.
  EXPECT_EQ(task->resultAs<std::shared_ptr<int>>(), nullptr);
  EXPECT_EQ(task->resultAs<int>(), 0);
  // {} is an empty std::any, so the result is nil.
  EXPECT_EQ(BKTask::taskWithResult({})->resultAs<std::string>(), "");
}

TEST(BKTaskTest, ContinuationNeverRunsInsideContinueWithNorOnTheCompletingThread) {
  // Already completed antecedent: the block is handed to a worker, not run
  // inside continueWith() on the calling thread.
  for (int round = 0; round < 50; ++round) {
    // Starts true, so a block that never ran cannot pass the check.
    std::atomic<bool> ranOnCaller{true};
    std::atomic<bool> ranOnPool{false};
    const std::thread::id caller = std::this_thread::get_id();
    // Fifty rounds, because an inline run that depended on timing would show only on some of them.
    BKTaskPtr next = BKTask::taskWithResult(1)->continueWith([&](const BKTaskPtr&) -> std::any {
      ranOnCaller = std::this_thread::get_id() == caller;
      ranOnPool = DispatchConcurrentQueue::defaultPriorityPool().isWorkerThread();
      return {};
    });
    ASSERT_TRUE(WaitFor(next));
    EXPECT_FALSE(ranOnCaller);
    EXPECT_TRUE(ranOnPool);
  }

  // Pending antecedent: the block runs on a worker, not inside setResult().
  BKTaskCompletionSource source;
  // The test thread both attaches the block and completes the source, so a block running inside
  // setResult() would see this id.
  std::thread::id completer = std::this_thread::get_id();
  std::atomic<bool> ranOnCompleter{true};
  BKTaskPtr next = source.task()->continueWith([&](const BKTaskPtr&) -> std::any {
    ranOnCompleter = std::this_thread::get_id() == completer;
    return {};
  });
  source.setResult(1);
  ASSERT_TRUE(WaitFor(next));
  EXPECT_FALSE(ranOnCompleter);
}

// Continuations scheduled from inside a continuation: still not inside the
// completing call, a wait for one of them ends, and fan-outs run in parallel.
TEST(BKTaskTest, ContinuationsScheduledInsideAContinuationKeepTheGuarantees) {
  // Not inside the completing call, even there.
  for (int round = 0; round < 20; ++round) {
    auto source = std::make_shared<BKTaskCompletionSource>();
    std::atomic<bool> inSetResult{false};
    std::atomic<std::thread::id> completer;
    std::atomic<bool> ranInsideSetResult{false};
    BKTaskPtr inner = source->task()->continueWith([&](const BKTaskPtr&) -> std::any {
      // True only when the block runs on the completing thread between the two flag writes around
      // setResult(), that is, inside it.
      ranInsideSetResult = inSetResult && std::this_thread::get_id() == completer.load();
      return {};
    });
    // The completion happens on a worker inside another continuation, which is the case this loop
    // checks.
    BKTaskPtr outer = BKTask::taskWithResult(1)->continueWith([&](const BKTaskPtr&) -> std::any {
      completer = std::this_thread::get_id();
      inSetResult = true;
      source->setResult(2);
      inSetResult = false;
      return {};
    });
    ASSERT_TRUE(WaitFor(outer));
    ASSERT_TRUE(WaitFor(inner));
    EXPECT_FALSE(ranInsideSetResult);
  }

  // A continuation that waits for the one it scheduled does not wait forever.
  BKTaskPtr waiting = BKTask::taskWithResult(1)->continueWith([](const BKTaskPtr&) -> std::any {
    BKTaskPtr scheduled = BKTask::taskWithResult(2)->continueWith(
        [](const BKTaskPtr& task) -> std::any { return task->resultAs<int>() + 1; });
    // A blocking wait inside a continuation returns only if the scheduled continuation can still
    // run while this worker waits. 2 + 1 gives 3.
    return scheduled->waitForResult();
  });
  ASSERT_TRUE(WaitFor(waiting));
  EXPECT_EQ(waiting->resultAs<int>(), 3);

  // Continuations fanned out from inside one still run in parallel: each
  // waits until the other has started.
  BKTaskCompletionSource gate;
  std::atomic<int> started{0};
  // Each block counts itself in, then spins for up to 10 seconds waiting for the other. Returning
  // true means both were running at the same time.
  auto meet = [&started](const BKTaskPtr&) -> std::any {
    ++started;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started.load() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    return started.load() >= 2;
  };
  BKTaskPtr first = gate.task()->continueWith(meet);
  BKTaskPtr second = gate.task()->continueWith(meet);
  // The gate is completed from inside a continuation, so both meet blocks are scheduled from a
  // worker.
  BKTask::taskWithResult(1)->continueWith([&gate](const BKTaskPtr&) -> std::any {
    gate.setResult(1);
    return {};
  });
  ASSERT_TRUE(WaitFor(first));
  ASSERT_TRUE(WaitFor(second));
  EXPECT_TRUE(first->resultAs<bool>());
  EXPECT_TRUE(second->resultAs<bool>());
}

TEST(BKTaskTest, ChainedContinuationsRunInChainOrderWithEachResult) {
  BKTaskCompletionSource source;
  BKTaskPtr task = source.task();
  std::vector<int> seen;  // each step runs after the previous one completed
  for (int step = 0; step < 20; ++step) {
    // Each step adds 1 to its antecedent's result. Starting from 0, step k sees k and the last
    // step returns 20.
    task = task->continueWith([&seen](const BKTaskPtr& previous) -> std::any {
      int value = previous->resultAs<int>();
      seen.push_back(value);
      return value + 1;
    });
  }
  // Completed only after all 20 steps are attached, so the whole chain runs from the pending path.
  source.setResult(0);
  ASSERT_TRUE(WaitFor(task));
  EXPECT_EQ(task->resultAs<int>(), 20);
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(seen, expected);
}

TEST(BKTaskTest, EveryContinuationAddedBeforeCompletionRunsOnce) {
  BKTaskCompletionSource source;
  std::atomic<int> runs{0};
  std::vector<BKTaskPtr> continuations;
  // A hundred continuations on one pending task. runs must reach exactly 100: none dropped, none
  // run twice.
  for (int i = 0; i < 100; ++i) {
    continuations.push_back(source.task()->continueWith([&runs](const BKTaskPtr&) -> std::any {
      ++runs;
      return {};
    }));
  }
  source.setResult(1);
  ASSERT_TRUE(WaitFor(BKTask::whenAll(continuations)));
  EXPECT_EQ(runs.load(), 100);
}

TEST(BKTaskTest, ReturnedTaskOutcomeBecomesTheContinuationOutcome) {
  for (const OutcomeCase& outcome : OutcomeCases()) {
    SCOPED_TRACE(outcome.name);
    BKTaskCompletionSource inner;
    BKTaskPtr outer = BKTask::taskWithResult(0)->continueWith(
        [inner](const BKTaskPtr&) -> std::any { return inner.task(); });
    outcome.complete(inner);  // completes later than the continuation returned
    ASSERT_TRUE(WaitFor(outer));
    outcome.expect(outer);
  }
}

TEST(BKTaskTest, ThrowingContinuationGivesTheExceptionAndItsContinuationsStillRun) {
  BKTaskPtr thrown = BKTask::taskWithResult(0)->continueWith(
      [](const BKTaskPtr&) -> std::any { throw BKInvalidArgumentException("bad argument"); });
  BKTaskPtr after = thrown->continueWith([](const BKTaskPtr& task) -> std::any {
    return std::string(task->exception() ? "saw exception" : "no exception");
  });
  ASSERT_TRUE(WaitFor(after));
  EXPECT_EQ(WhatOf(thrown->exception()), "bad argument");
  EXPECT_EQ(after->resultAs<std::string>(), "saw exception");
}

TEST(BKTaskTest, NullTaskOrNilFromAContinuationIsANilResult) {
  BKTaskPtr nullTask = BKTask::taskWithResult(1)->continueWith(
      [](const BKTaskPtr&) -> std::any { return BKTaskPtr(); });
  BKTaskPtr nil =
      BKTask::taskWithResult(1)->continueWith([](const BKTaskPtr&) -> std::any { return {}; });
  ASSERT_TRUE(WaitFor(nullTask));
  ASSERT_TRUE(WaitFor(nil));
  for (const BKTaskPtr& task : {nullTask, nil}) {
    EXPECT_FALSE(task->result().has_value());
    EXPECT_FALSE(task->error() || task->exception() || task->isCancelled());
  }
}

TEST(BKTaskTest, OnSuccessPassesFailuresThroughWithoutCallingTheBlock) {
  for (const OutcomeCase& outcome : OutcomeCases()) {
    SCOPED_TRACE(outcome.name);
    std::atomic<bool> called{false};
    BKTaskPtr next = outcome.make()->onSuccess([&called](const BKTaskPtr& task) -> std::any {
      called = true;
      // Runs only in the "result" case, giving "value!". In the other cases next must carry the
      // antecedent's own outcome, which expect checks.
      return task->resultAs<std::string>() + "!";
    });
    ASSERT_TRUE(WaitFor(next));
    if (std::string(outcome.name) == "result") {
      EXPECT_TRUE(called);
      EXPECT_EQ(next->resultAs<std::string>(), "value!");
    } else {
      EXPECT_FALSE(called);
      outcome.expect(next);
    }
  }
}

TEST(BKTaskTest, WhenAllCompletesWithNilOnceAllCompleteWhateverTheirOutcomes) {
  // An empty list completes at once with nil.
  BKTaskPtr none = BKTask::whenAll({});
  EXPECT_TRUE(none->isCompleted());
  EXPECT_FALSE(none->result().has_value());

  BKTaskCompletionSource succeeds, fails, cancelled;
  BKTaskPtr all = BKTask::whenAll({succeeds.task(), fails.task(), cancelled.task()});
  fails.setError(MakeError(100, "offline"));
  cancelled.cancel();
  // One input failed and one was cancelled, but whenAll still waits for the third.
  EXPECT_FALSE(all->isCompleted());
  succeeds.setResult(3);
  ASSERT_TRUE(WaitFor(all));
  // whenAll's own outcome is nil even though one input failed and one was cancelled.
  EXPECT_FALSE(all->result().has_value());
  EXPECT_FALSE(all->error() || all->exception() || all->isCancelled());
}

TEST(BKTaskTest, WhenAllOfTasksCompletedFromManyThreads) {
  std::vector<BKTaskCompletionSource> sources(64);
  std::vector<BKTaskPtr> tasks;
  for (const BKTaskCompletionSource& source : sources) tasks.push_back(source.task());
  BKTaskPtr all = BKTask::whenAll(tasks);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&sources, t] {
      // Thread t completes indices t, t+4, t+8 and so on, so each of the 64 sources is completed
      // exactly once, with completions arriving from four threads at once.
      for (size_t i = t; i < sources.size(); i += 4) sources[i].setResult(static_cast<int>(i));
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(WaitFor(all));
}

TEST(BKTaskTest, DelayCompletesLaterFromTheDefaultQueue) {
  // With 0 the task may already be complete when delay() returns; with 1 and 30 it must still be
  // pending.
  for (int64_t milliseconds : {0, 1, 30}) {
    SCOPED_TRACE(milliseconds);
    std::atomic<bool> onPool{false};
    auto start = std::chrono::steady_clock::now();
    BKTaskPtr delayed = BKTask::delay(milliseconds);
    // A continuation cannot observe which thread completed the task, but a
    // completion source's own thread can: completion from the pool means no
    // completion inside delay().
    EXPECT_TRUE(milliseconds == 0 || !delayed->isCompleted());
    BKTaskPtr seen = delayed->continueWith([&onPool](const BKTaskPtr& task) -> std::any {
      onPool = DispatchConcurrentQueue::defaultPriorityPool().isWorkerThread();
      return {};
    });
    ASSERT_TRUE(WaitFor(seen));
    EXPECT_TRUE(onPool);
    EXPECT_FALSE(delayed->result().has_value());
    // The time since before delay() must be at least the delay asked for.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(milliseconds));
  }
}

// A task that nobody holds any more is freed even though it never completed,
// and with it whatever its waiters hold, whichever kind of waiter they are.
TEST(BKTaskTest, AnAbandonedIncompleteTaskFreesWhatItsWaitersHold) {
  using MakeWaiters = std::function<void(const BKTaskPtr& task, const std::shared_ptr<int>& held)>;
  struct WaiterCase {
    const char* name;
    // Makes waiters on `task` that hold `held` until they run.
    MakeWaiters wait;
  };
  // `steps` steps chained on the task, and a last one holding `held`.
  auto chainOf = [](int steps) -> MakeWaiters {
    // The steps' returned tasks are kept only by the chain's links. Only the last step holds held.
    return [steps](const BKTaskPtr& task, const std::shared_ptr<int>& held) {
      BKTaskPtr step = task;
      for (int i = 0; i < steps; ++i) {
        step = step->continueWith([](const BKTaskPtr&) -> std::any { return {}; });
      }
      step->continueWith([held](const BKTaskPtr&) -> std::any { return {}; });
    };
  };
  const std::vector<WaiterCase> cases = {
      {"continueWith",
       [](const BKTaskPtr& task, const std::shared_ptr<int>& held) {
         task->continueWith([held](const BKTaskPtr&) -> std::any { return {}; });
       }},
      {"several continueWith and onSuccess",
       [](const BKTaskPtr& task, const std::shared_ptr<int>& held) {
         for (int i = 0; i < 3; ++i) {
           task->continueWith([held](const BKTaskPtr&) -> std::any { return {}; });
           task->onSuccess([held](const BKTaskPtr&) -> std::any { return {}; });
         }
       }},
      {"a chain of steps", chainOf(3)},
      {"whenAll",
       [](const BKTaskPtr& task, const std::shared_ptr<int>& held) {
         BKTask::whenAll({task})->continueWith([held](const BKTaskPtr&) -> std::any { return {}; });
       }},
      // Each step frees the next as it goes: one stack frame per step would
      // overflow the stack long before the end of this chain.
      {"a chain of 300,000 steps", chainOf(300000)},
  };
  for (const WaiterCase& waiterCase : cases) {
    SCOPED_TRACE(waiterCase.name);
    // held is shared with the waiters; watch reports when the last copy is gone.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    {
      BKTaskCompletionSource source;
      waiterCase.wait(source.task(), held);
      // Drops the test's own copy, so only the waiters keep the int alive, as the next check
      // confirms.
      held.reset();
      EXPECT_FALSE(watch.expired());
    }
    // Leaving the block destroys the source, so the test no longer holds the never-completed task.
    // The waiters, and held with them, must be freed.
    EXPECT_TRUE(watch.expired());
  }
}

TEST(BKTaskTest, WaitForResultGivesResultErrorRethrowsAndIgnoresCancellation) {
  std::optional<BKError> error;
  EXPECT_EQ(std::any_cast<int>(BKTask::taskWithResult(7)->waitForResult(&error)), 7);
  // A result leaves error empty.
  EXPECT_FALSE(error);

  EXPECT_FALSE(
      BKTask::taskWithError(MakeError(120, "cache miss"))->waitForResult(&error).has_value());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 120);
  // The out parameter is optional; without it an error still gives an empty result.
  EXPECT_FALSE(BKTask::taskWithError(MakeError(1, "x"))->waitForResult().has_value());

  // Preset error: a cancelled task must leave it as it was, not clear it.
  std::optional<BKError> untouched = MakeError(5, "earlier");
  EXPECT_FALSE(BKTask::cancelledTask()->waitForResult(&untouched).has_value());
  ASSERT_TRUE(untouched);
  EXPECT_EQ(untouched->code, 5);

  EXPECT_THROW(BKTask::taskWithException(MakeException("raised"))->waitForResult(),
               std::runtime_error);
  testing_support::TakeLogLines();  // the test thread is the main thread
}

TEST(BKTaskTest, WaitOnAnotherThreadReturnsWhenTheTaskCompletes) {
  BKTaskCompletionSource source;
  std::atomic<int> value{0};
  Flag done;
  std::thread waiter([&] {
    value = std::any_cast<int>(source.task()->waitForResult());
    done.raise();
  });
  source.setResult(42);
  // Flag waits with a bound, so a wait that never returns fails here instead of hanging join().
  ASSERT_TRUE(done.waitFor());
  waiter.join();
  EXPECT_EQ(value.load(), 42);
  EXPECT_TRUE(testing_support::TakeLogLines().empty());  // not the main thread: no warning
}

TEST(BKTaskTest, TimedWaitGivesUpOnAnOpenTaskAndReturnsOnceItCompletes) {
  BKTaskCompletionSource source;
  std::atomic<int> firstWait{-1}, secondWait{-1};  // -1 until the wait returns
  Flag done;
  std::thread waiter([&] {
    // 0.05 s on a task nobody completes yet: the wait must give up and return false, stored as 0.
    firstWait = source.task()->waitUntilFinishedFor(0.05);
    // Longer than the clock can count: waits without a deadline.
    secondWait = source.task()->waitUntilFinishedFor(1e308);
    done.raise();
  });
  while (firstWait == -1) std::this_thread::yield();
  EXPECT_EQ(firstWait.load(), 0);  // gave up on the open task
  // Gives the second wait 100 ms in which it must not return.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(secondWait.load(), -1);  // still waiting
  source.setResult(1);
  ASSERT_TRUE(done.waitFor());
  waiter.join();
  EXPECT_EQ(secondWait.load(), 1);
  // Zero, negative and NaN mean no wait: the answer is only whether the task is already complete.
  for (double none : {0.0, -1.0, std::nan("")}) {
    EXPECT_FALSE(BKTaskCompletionSource().task()->waitUntilFinishedFor(none)) << none;
    EXPECT_TRUE(BKTask::taskWithResult(1)->waitUntilFinishedFor(none)) << none;
  }
  testing_support::TakeLogLines();  // that last wait ran on the main thread
}

TEST(BKTaskTest, WaitingOnTheMainThreadLogsTheWarning) {
  testing_support::TakeLogLines();
  BKTask::taskWithResult(1)->waitUntilFinished();
  EXPECT_EQ(testing_support::TakeLogLines(),
            std::vector<std::string>{
                "Warning: A long-running Backend operation is being executed on the main thread. \n"
                " Break on warnBackendOperationOnMainThread() to debug."});
}

TEST(BKTaskTest, BoolValueOfResults) {
  struct Case {
    const char* name;
    std::any result;
    bool expected;
  };
  // Numbers and bools read by value (2L and 0.5 are true), strings read false even for "yes" or
  // "1", and BKValue follows the rule of the value it wraps.
  const std::vector<Case> cases = {
      {"nil", std::any(), false},
      {"true", true, true},
      {"false", false, false},
      {"int 0", 0, false},
      {"long 2", 2L, true},
      {"double 0.5", 0.5, true},
      {"string", std::string("yes"), false},
      {"backend true", BKValue(true), true},
      {"backend 0", BKValue(0), false},
      {"backend string", BKValue("1"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BKTask::taskWithResult(c.result)->resultBoolValue(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace humvolt
