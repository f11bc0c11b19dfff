/*
 * Tests how a task's outcome is handed to a callback on the main thread. The test thread is the
 * main thread, and it pumps the suite's main loop until the task returned by
 * thenCallBackOnMainThreadAsync completes. A result reaches the callback with no error, and an
 * error reaches it with an empty result. A cancelled task skips the callback, and a stored
 * exception is rethrown out of the loop's run instead of calling it. An empty callback gives back
 * the receiving task itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "TaskTestSupport.hpp"
#include "backend/internal/BKTask.hpp"
#include "backend/internal/BKTaskCompletionSource.hpp"

namespace humvolt {
namespace {

using testing_support::MainLoop;
using testing_support::PumpMainUntil;

// Main-queue delivery through the suite's run loop, pumped by the test thread.
class BKTaskMainThreadTest : public ::testing::Test {
 protected:
  void TearDown() override { testing_support::TakeLogLines(); }
};

TEST_F(BKTaskMainThreadTest, CallbackRunsOnTheMainThreadAndThenTheReturnedTaskCompletes) {
  // Read before any pumping: the pumping happens on this same thread, so delivery on the main
  // thread means calledOn equals this id.
  const std::thread::id mainThread = std::this_thread::get_id();
  BKTaskCompletionSource source;
  std::thread::id calledOn;
  std::string received;
  std::optional<BKError> receivedError;
  BKTaskPtr delivered = source.task()->thenCallBackOnMainThreadAsync(
      [&](const std::any& result, const std::optional<BKError>& error) {
        calledOn = std::this_thread::get_id();
        received = std::any_cast<std::string>(result);
        receivedError = error;
      });
  // The callback is attached while the source is still pending. It can run only while
  // PumpMainUntil pumps the loop below.
  source.setResult(std::string("apps"));
  ASSERT_TRUE(PumpMainUntil([&] { return delivered->isCompleted(); }));
  EXPECT_EQ(calledOn, mainThread);
  EXPECT_EQ(received, "apps");
  EXPECT_FALSE(receivedError);
  // The callback returns nothing, so the delivered task completes with nil rather than with
  // "apps".
  EXPECT_FALSE(delivered->result().has_value());
}

TEST_F(BKTaskMainThreadTest, ErrorsAreDeliveredAndCancellationCallsNothing) {
  BKError offline{kBKErrorDomain, 100, {}};
  long receivedCode = 0;
  BKTaskPtr failed = BKTask::taskWithError(offline)->thenCallBackOnMainThreadAsync(
      [&](const std::any& result, const std::optional<BKError>& error) {
        // -1 marks a call made without an error, so receivedCode stays 0 only if the callback
        // never ran.
        receivedCode = error ? error->code : -1;
        EXPECT_FALSE(result.has_value());
      });
  bool calledForCancelled = false;
  BKTaskPtr cancelled = BKTask::cancelledTask()->thenCallBackOnMainThreadAsync(
      [&](const std::any&, const std::optional<BKError>&) { calledForCancelled = true; });
  // Waiting for both shows that cancellation still settles the returned task, even though its
  // callback is skipped.
  ASSERT_TRUE(PumpMainUntil([&] { return failed->isCompleted() && cancelled->isCompleted(); }));
  EXPECT_EQ(receivedCode, 100);
  EXPECT_FALSE(calledForCancelled);
}

TEST_F(BKTaskMainThreadTest, EmptyCallbackReturnsTheSameTask) {
  BKTaskPtr task = BKTask::taskWithResult(1);
  // Compares pointers: a null callback returns the receiver itself, not a new task that completes
  // later.
  EXPECT_EQ(task->thenCallBackOnMainThreadAsync(nullptr), task);
  EXPECT_EQ(task->thenCallBackOnMainThreadWithBoolValueAsync(nullptr), task);
}

TEST_F(BKTaskMainThreadTest, BoolCallbackReadsTheResultsTruthValue) {
  struct Case {
    std::any result;
    bool expected;
  };
  // true reads true, while an empty std::any and int 0 both read false. So the bool is the
  // result's truth value, not whether a result exists.
  for (const Case& c : {Case{true, true}, Case{std::any(), false}, Case{0, false}}) {
    // Fresh each round, so a callback that never ran leaves nullopt and fails the comparison
    // instead of reusing the previous round's value.
    std::optional<bool> received;
    BKTaskPtr delivered =
        BKTask::taskWithResult(c.result)->thenCallBackOnMainThreadWithBoolValueAsync(
            [&](bool value, const std::optional<BKError>&) { received = value; });
    ASSERT_TRUE(PumpMainUntil([&] { return delivered->isCompleted(); }));
    EXPECT_EQ(received, c.expected);
  }
}

TEST_F(BKTaskMainThreadTest, StoredExceptionIsRaisedOnTheMainThreadInsteadOfTheCallback) {
  bool called = false;
  BKTaskPtr delivered =
      BKTask::taskWithException(std::make_exception_ptr(std::runtime_error("worker failed")))
          ->thenCallBackOnMainThreadAsync(
              [&](const std::any&, const std::optional<BKError>&) { called = true; });
  std::string raised;
  // The loop is pumped by hand rather than with PumpMainUntil so that the rethrown exception can
  // be caught here. The deadline bounds the wait at 20 seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (raised.empty() && std::chrono::steady_clock::now() < deadline) {
    try {
      MainLoop().runUntilIdle();  // the exception leaves the main loop's run
    } catch (const std::runtime_error& error) {
      raised = error.what();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(raised, "worker failed");
  EXPECT_FALSE(called);
  // The returned task is settled too, so that nobody waits on it forever.
  ASSERT_TRUE(testing_support::WaitFor(delivered));
  // The returned task keeps the antecedent's exception rather than completing with nil.
  EXPECT_TRUE(delivered->exception());
}

}  // namespace
}  // namespace humvolt
