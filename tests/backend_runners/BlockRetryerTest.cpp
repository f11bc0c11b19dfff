/*
 * Checks that BKBlockRetryer::retryBlock calls a task-producing block again after every failed
 * outcome until it succeeds or runs out of attempts. The first test drives the block from a table
 * of outcomes and checks the call count and the final task state for each case. The second test
 * checks the jitter bounds and the initial-delay setting. The initial delay is static state shared
 * with any other test, so the second test sets it back to 1.0 at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/internal/BKBlockRetryer.hpp"
#include "backend/internal/BKInternalUtils.hpp"
#include "tests/backend_runners/RunnerTestSupport.hpp"

namespace humvolt {
namespace {

// How one call of the block ends; kThrow throws out of the block itself instead of returning a
// failed task.
enum class Outcome { kSuccess, kError, kException, kThrow, kCancelled };

TEST(BlockRetryerTest, RetriesEveryFailureUntilSuccessOrTheLastAttempt) {
  struct Case {
    const char* what;
    std::vector<Outcome> outcomes;  // per call; the last repeats
    int attempts;
    int calls;
    Outcome final;
  };
  // Example: "errors then success" with 5 attempts takes 3 calls, and "zero attempts still calls
  // once" shows that an attempt count of 0 still gives one call.
  const std::vector<Case> cases = {
      {"success at once", {Outcome::kSuccess}, 5, 1, Outcome::kSuccess},
      {"errors then success",
       {Outcome::kError, Outcome::kError, Outcome::kSuccess},
       5,
       3,
       Outcome::kSuccess},
      {"exceptions are retried too",
       {Outcome::kException, Outcome::kSuccess},
       5,
       2,
       Outcome::kSuccess},
      {"a block that throws is retried",
       {Outcome::kThrow, Outcome::kSuccess},
       5,
       2,
       Outcome::kSuccess},
      {"errors throughout", {Outcome::kError}, 5, 5, Outcome::kError},
      {"one attempt", {Outcome::kError}, 1, 1, Outcome::kError},
      {"zero attempts still calls once", {Outcome::kError}, 0, 1, Outcome::kError},
      {"cancellation is an outcome", {Outcome::kCancelled}, 5, 1, Outcome::kCancelled},
      {"exceptions throughout", {Outcome::kException}, 3, 3, Outcome::kException},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Held by shared_ptr so that each copy of the block bumps the same counter that the assertions
    // read after the task finishes.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto outcomes = c.outcomes;
    BKTaskPtr task = BKBlockRetryer::retryBlock(
        [calls, outcomes]() -> BKTaskPtr {
          // The index is clamped to the last outcome, so {kError} with 5 attempts returns kError
          // on calls 0 through 4.
          const size_t call = static_cast<size_t>((*calls)++);
          switch (outcomes[std::min(call, outcomes.size() - 1)]) {
            case Outcome::kSuccess:
              return BKTask::taskWithResult(std::string("done"));
            case Outcome::kError:
              return BKTask::taskWithError(
                  BKInternalUtils::errorWithCode(100, "Download failed.", false));
            case Outcome::kException:
              return BKTask::taskWithException(std::make_exception_ptr(std::runtime_error("boom")));
            case Outcome::kThrow:
              throw std::runtime_error("thrown");
            case Outcome::kCancelled:
              return BKTask::cancelledTask();
          }
          // Not reached for the listed enumerators; it gives the lambda a return on every path.
          return nullptr;
        },
        c.attempts);
    // Waits for the whole retry chain, including the delays between attempts, before counting
    // calls.
    ASSERT_TRUE(AwaitTask(task));
    EXPECT_EQ(calls->load(), c.calls);
    switch (c.final) {
      case Outcome::kSuccess:
        EXPECT_EQ(task->resultAs<std::string>(), "done");
        break;
      case Outcome::kError:
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->message(), "Download failed.");
        break;
      case Outcome::kException:
      // An exception thrown by the block ends up on the task just like a returned exception task.
      case Outcome::kThrow:
        EXPECT_TRUE(task->exception());
        break;
      case Outcome::kCancelled:
        EXPECT_TRUE(task->isCancelled());
        break;
    }
  }
}

TEST(BlockRetryerTest, TheInitialDelayIsJitteredByUpToItself) {
  EXPECT_EQ(BKBlockRetryer::initialDelay(), 1.0);
  // The jitter is sampled 100 times; with a base of 1.0 every delay must fall in [1.0, 2.0].
  for (int i = 0; i < 100; ++i) {
    double delay = BKBlockRetryer::jitteredDelay(1.0);
    EXPECT_GE(delay, 1.0);
    EXPECT_LE(delay, 2.0);
  }
  BKBlockRetryer::setInitialDelay(0.5);
  EXPECT_EQ(BKBlockRetryer::initialDelay(), 0.5);
  // Puts the default back so later tests see 1.0.
  BKBlockRetryer::setInitialDelay(1.0);
}

}  // namespace
}  // namespace humvolt
