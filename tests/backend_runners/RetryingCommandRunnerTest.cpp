/*
 * Tests BKRetryingCommandRunner, which reruns a command while it fails with a temporary error and
 * sleeps between tries with a doubling back-off. The fixture sets a 1 ms initial delay, and a
 * LogCapture lets the tests read each retry's attempt number and sleep time from its log line. The
 * cases check how many requests reach the server, which error or result comes back, how a later
 * starting attempt shortens the run, and how cancelling during a wait stops the retries.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "backend/internal/BKRetryingCommandRunner.hpp"
#include "platform/dispatch/BlockOperation.hpp"
#include "tests/backend_runners/RunnerTestSupport.hpp"
#include "tests/support/LogCapture.hpp"

namespace humvolt {
namespace {

using Reply = LoopbackBackend::Reply;

class RetryingCommandRunnerTest : public RunnerTest {};

// The retry lines of the log: (attempt number, seconds slept).
std::vector<std::pair<int, double>> RetryLines(const LogCapture& log) {
  std::vector<std::pair<int, double>> retries;
  for (const std::string& line : log.lines()) {
    int attempt = 0;
    double seconds = 0;
    if (std::sscanf(line.c_str(),
                    "Network connection failed. Making attempt %d after sleeping for %lf seconds.",
                    &attempt, &seconds) == 2) {
      retries.emplace_back(attempt, seconds);
    }
  }
  return retries;
}

TEST_F(RetryingCommandRunnerTest, RetriesOnlyTemporaryFailuresAtMostFiveTimesInAll) {
  struct Case {
    const char* what;
    // The replies are queued in order, and the last one is also set as the default so it answers
    // every further try.
    std::vector<Reply> replies;  // one per try; the last repeats
    size_t tries;
    std::optional<long> code;  // nothing: success
  };
  // Temporary failures stop at five tries in all and then return code 100. Two temporary failures
  // followed by success take three tries. A permanent failure stops after one try. A temporary
  // failure followed by error 141 stops at the second try with that error.
  const std::vector<Case> cases = {
      {"success", {Reply::Result("1")}, 1, std::nullopt},
      {"temporary failures throughout", {Reply::Status(503)}, 5, 100},
      {"two temporary failures, then success",
       {Reply::Status(404), Reply::WrongContentType(), Reply::Result("1")},
       3,
       std::nullopt},
      {"HTTP 401", {Reply::Status(401)}, 1, 100},
      {"HTTP 500", {Reply::Status(500)}, 1, 100},
      {"server error reply", {Reply::Error(101, "object not found")}, 1, 101},
      {"temporary, then a server error reply",
       {Reply::Status(502), Reply::Error(141, "boom")},
       2,
       141},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh server per case keeps request counts and queued replies from leaking between cases.
    // It replaces the fixture's server as the backend.
    LoopbackBackend server;
    BKInternalUtils::setBackendServer(server.serverURL());
    for (const Reply& reply : c.replies) server.enqueueReply("find", reply);
    server.setDefaultReply("find", c.replies.back());

    LogCapture log;
    BKTaskPtr task = BKRetryingCommandRunner::runCommandAsync(FindCommand());
    ASSERT_TRUE(AwaitTask(task));
    EXPECT_EQ(server.requestCount("find"), c.tries);
    if (c.code) {
      ASSERT_TRUE(task->error());
      EXPECT_EQ(task->error()->code, *c.code);
    } else {
      EXPECT_FALSE(task->error());
      EXPECT_TRUE(ResultOf(task));
    }

    std::vector<std::pair<int, double>> retries = RetryLines(log);
    // One retry line is logged for each try after the first.
    ASSERT_EQ(retries.size(), c.tries - 1);
    for (size_t i = 0; i < retries.size(); ++i) {
      // Numbering starts at 2 because the first try is not logged as a retry.
      EXPECT_EQ(retries[i].first, static_cast<int>(i) + 2);
      if (i == 0) {
        // The first wait is the initial delay with up to 100% jitter.
        EXPECT_GE(retries[0].second, 0.001 - 1e-7);
        // The 1e-7 margin allows for rounding in the printed seconds.
        EXPECT_LE(retries[0].second, 0.002 + 1e-7);
      } else {
        // Each later wait is twice the one before, so the jitter picked for the first wait carries
        // through. For example: 0.0015, 0.003, 0.006, 0.012.
        EXPECT_NEAR(retries[i].second, retries[i - 1].second * 2, 2e-6);
      }
    }
  }
}

TEST_F(RetryingCommandRunnerTest, TheLastTemporaryErrorIsReturnedUnchanged) {
  // The refused connection fails the same way on every try, so all five tries are used up.
  takeNetworkDown();
  BKTaskPtr task = BKRetryingCommandRunner::runCommandAsync(FindCommand());
  ASSERT_TRUE(AwaitTask(task));
  ASSERT_TRUE(task->error());
  EXPECT_EQ(task->error()->code, 100);
  EXPECT_TRUE(task->error()->isTemporary());
}

TEST_F(RetryingCommandRunnerTest, StartingFromALaterAttemptLeavesFewerTries) {
  server_.setDefaultReply("find", Reply::Status(503));
  // The command starts at attempt 4 with a 0.001 s delay. Out of five tries in all, only attempts
  // 4 and 5 remain, giving two requests.
  BKTaskPtr task = BKRetryingCommandRunner::runCommandAsync(FindCommand(), nullptr, 4, 0.001);
  ASSERT_TRUE(AwaitTask(task));
  EXPECT_EQ(server_.requestCount("find"), 2u);
}

TEST_F(RetryingCommandRunnerTest, CancellingBetweenTriesStopsTheRetries) {
  // The fixture's destructor restores the previous delay, so this longer one does not outlive the
  // test.
  BKRetryingCommandRunner::setInitialDelay(0.2);  // room to cancel during the wait
  server_.setDefaultReply("find", Reply::Status(503));
  auto token = BlockOperation::create([] {});
  BKTaskPtr task = BKRetryingCommandRunner::runCommandAsync(FindCommand(), token);
  ASSERT_TRUE(server_.waitForRequestCount(1));
  token->cancel();
  ASSERT_TRUE(AwaitTask(task));
  EXPECT_TRUE(task->isCancelled());
  // The cancel may land during the wait, leaving one request, or just as the second try begins,
  // leaving two.
  EXPECT_LE(server_.requestCount("find"), 2u);
}

}  // namespace
}  // namespace humvolt
