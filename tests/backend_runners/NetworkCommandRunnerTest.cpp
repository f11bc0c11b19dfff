/*
 * Tests BKNetworkCommandRunner, which sends one command to the loopback server and completes a
 * task with either a decoded BKCommandResult or a Backend error. Each test queues replies on the
 * fixture's server_, starts the command with runCommandAsync, waits with AwaitTask, then checks
 * the task and the requests the server recorded. The tests cover what is sent and how the reply is
 * decoded, how each kind of failure maps to a code and a temporary flag, and a refused connection.
 * They also cover cancelling before and during a transfer, many commands on a queue limited to
 * three at a time, and the shared HTTP client's reply size limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/internal/BKCommandResult.hpp"
#include "backend/internal/BKNetworkCommandRunner.hpp"
#include "backend/internal/transport/BKNetHTTPClient.hpp"
#include "platform/dispatch/BlockOperation.hpp"
#include "tests/backend_runners/RunnerTestSupport.hpp"

namespace humvolt {
namespace {

using Reply = LoopbackBackend::Reply;

class NetworkCommandRunnerTest : public RunnerTest {};

TEST_F(NetworkCommandRunnerTest, PostsTheSignedCommandAndReturnsTheDecodedResultWithTheReplyText) {
  // The result holds a date in its encoded map form, so the test can check that the raw text is
  // kept while the decoded value becomes a real date.
  server_.enqueueReply(
      "find",
      Reply::Result(
          R"([{"name":"Lamp","when":{"__type":"Date","iso":"2024-01-02T03:04:05.678Z"}}])"));
  auto command = FindCommand();
  BKTaskPtr task = BKNetworkCommandRunner::runCommandAsync(command);
  ASSERT_TRUE(AwaitTask(task));
  // The streamed message is evaluated only when the assertion fails, that is, only when an error
  // exists to dereference.
  ASSERT_FALSE(task->error()) << task->error()->message();

  auto result = ResultOf(task);
  ASSERT_TRUE(result);
  // resultString is the whole reply body wrapped as {"result":...}, not just the result part
  // re-serialized.
  EXPECT_EQ(
      result->resultString(),
      R"({"result":[{"name":"Lamp","when":{"__type":"Date","iso":"2024-01-02T03:04:05.678Z"}}]})");
  ASSERT_TRUE(result->result().isList());
  const BKValue first = (*result->result().list())[0];
  EXPECT_EQ(first.get("name"), BKValue("Lamp"));
  EXPECT_TRUE(first.get("when").isDate());  // decoded, not the raw map

  std::vector<LoopbackBackend::Request> requests = server_.requests();
  // Exactly one request shows that this runner sends once and never retries on its own.
  ASSERT_EQ(requests.size(), 1u);
  const LoopbackBackend::Request& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/2/find");
  // The loopback server checks the signature itself and puts its reason in signatureProblem when
  // the check fails.
  EXPECT_TRUE(sent.signatureValid) << sent.signatureProblem;
  EXPECT_EQ(sent.params().get("className"), BKValue("Apps"));
  EXPECT_EQ(sent.params().get("v"), BKValue("i1.2.19"));
  EXPECT_EQ(sent.params().get("iid"), BKValue(BKInternalUtils::installationId()));
  // The uuid sent must be the one already in the command's params, so every send of the same
  // command carries the same uuid.
  EXPECT_EQ(sent.params().get("uuid"), command->params()->get("uuid"));
}

TEST_F(NetworkCommandRunnerTest, MapsEveryKindOfFailureToItsCodeAndTemporaryFlag) {
  // One failure kind: the reply to serve, the expected error code, the expected temporary flag,
  // and the exact message unless it is empty.
  struct Case {
    const char* what;
    Reply reply;
    long code;
    bool temporary;
    std::string message;  // "" when not checked exactly
  };
  // Rejected statuses give code 100, with 404 and 503 temporary and 401 and 500 not. A non-JSON
  // content type is also temporary. A body that cannot be read as JSON, or JSON with neither
  // result nor error, gives code 0 and is not temporary.
  const std::vector<Case> cases = {
      {"server error reply", Reply::Error(101, "object not found for get"), 101, false,
       "object not found for get"},
      {"HTTP 401", Reply::Status(401), 100, false, "Expected status code in (200-299), got 401"},
      {"HTTP 500", Reply::Status(500), 100, false, "Expected status code in (200-299), got 500"},
      {"HTTP 404", Reply::Status(404), 100, true, "Expected status code in (200-299), got 404"},
      {"HTTP 503", Reply::Status(503), 100, true, "Expected status code in (200-299), got 503"},
      {"HTML reply", Reply::WrongContentType(), 100, true, ""},
      {"body that is not JSON", Reply::NotJSON(), 0, false, ""},
      {"JSON without result or error", Reply::Raw(200, "application/json", "{}"), 0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.enqueueReply("find", c.reply);
    BKTaskPtr task = BKNetworkCommandRunner::runCommandAsync(FindCommand());
    ASSERT_TRUE(AwaitTask(task));
    std::optional<BKError> error = task->error();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "Backend");
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(error->isTemporary(), c.temporary);
    if (!c.message.empty()) {
      EXPECT_EQ(error->message(), c.message);
    }
    // Every code-100 error carries a "temporary" entry in userInfo, even when its value is false.
    if (c.code == 100) {
      EXPECT_TRUE(error->userInfo.contains("temporary"));
    }
  }
  // One request per case: none of these failures is retried at this layer.
  EXPECT_EQ(server_.requestCount("find"), cases.size());
}

TEST_F(NetworkCommandRunnerTest, ARefusedConnectionIsATemporaryTransportFailure) {
  // Nothing listens on the refused port, so the failure comes from the transport rather than from
  // a reply.
  takeNetworkDown();
  BKTaskPtr task = BKNetworkCommandRunner::runCommandAsync(FindCommand());
  ASSERT_TRUE(AwaitTask(task));
  ASSERT_TRUE(task->error());
  EXPECT_EQ(task->error()->code, 100);
  EXPECT_TRUE(task->error()->isTemporary());
  EXPECT_FALSE(task->error()->message().empty());
}

TEST_F(NetworkCommandRunnerTest, AnAlreadyCancelledOperationSendsNothing) {
  auto token = BlockOperation::create([] {});
  token->cancel();
  BKTaskPtr task = BKNetworkCommandRunner::runCommandAsync(FindCommand(), token);
  // The check runs without AwaitTask, so the task is already cancelled when runCommandAsync
  // returns, and no request is made.
  EXPECT_TRUE(task->isCancelled());
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(NetworkCommandRunnerTest, CancellingWhileTheRequestRunsCancelsTheTask) {
  // The 0.3 s delay keeps the request open long enough to cancel after the server has received it.
  server_.enqueueReply("find", Reply::Result("1").delayedBy(0.3));
  auto token = BlockOperation::create([] {});
  BKTaskPtr task = BKNetworkCommandRunner::runCommandAsync(FindCommand(), token);
  ASSERT_TRUE(server_.waitForRequestCount(1));
  token->cancel();
  ASSERT_TRUE(AwaitTask(task));
  EXPECT_TRUE(task->isCancelled());
}

TEST_F(NetworkCommandRunnerTest, ManyCommandsAtOnceAllComplete) {
  // A default reply answers every request, so the test needs no per-request enqueue.
  server_.setDefaultReply("find", Reply::Result(R"("ok")"));
  // At most three commands run at once, so the remaining 21 wait in the queue until earlier ones
  // finish.
  EXPECT_EQ(BKNetworkCommandRunner::queue().maxConcurrentOperationCount(), 3);
  std::vector<BKTaskPtr> tasks;
  for (int i = 0; i < 24; ++i) {
    // Distinct markers give each command its own className.
    tasks.push_back(BKNetworkCommandRunner::runCommandAsync(FindCommand(std::to_string(i))));
  }
  for (const BKTaskPtr& task : tasks) {
    ASSERT_TRUE(AwaitTask(task));
    ASSERT_FALSE(task->error());
    EXPECT_EQ(ResultOf(task)->result(), BKValue("ok"));
  }
  EXPECT_EQ(server_.requestCount("find"), 24u);
}

// A server that accepts the request and then stays silent would hold the
// command until the idle time-out; cancelling the token ends it at once.
TEST_F(NetworkCommandRunnerTest, CancellingTheTokenAbortsATransferInFlight) {
  // The 60 s delay is far beyond the 5 s wait below, so the task can complete in time only if
  // cancelling aborts the transfer.
  server_.enqueueReply("find", Reply::Result("1").delayedBy(60));
  auto token = BlockOperation::create([] {});
  BKTaskPtr task = BKNetworkCommandRunner::runCommandAsync(FindCommand(), token);
  ASSERT_TRUE(server_.waitForRequestCount(1));
  token->cancel();
  ASSERT_TRUE(AwaitTask(task, 5));
  EXPECT_TRUE(task->isCancelled());
}

TEST_F(NetworkCommandRunnerTest, AReplyOverTheClientsLimitFailsWithCode100AndSaysSo) {
  const std::shared_ptr<BKNetHTTPClient> client = BKInternalUtils::httpClient();
  // The default limit is 16 MiB, that is, 16,777,216 bytes.
  EXPECT_EQ(client->maximumResponseLength(), 16u << 20);
  client->setMaximumResponseLength(1000);
  // Builds a JSON body of exactly `length` bytes. The head is 11 bytes and the tail 2, so
  // Body(1000) holds 987 'x' characters.
  auto Body = [](size_t length) {
    const std::string head = "{\"result\":\"";
    const std::string tail = "\"}";
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
  };
  struct Case {
    const char* what;
    Reply reply;
    bool fits;
  };
  // A body one byte over the limit is caught from its announced length. A chunked body has no
  // announced length, so the limit is found while it streams. Bodies of exactly 1000 bytes pass
  // either way, so the limit is inclusive.
  const std::vector<Case> cases = {
      {"announced by its length", Reply::Raw(200, "application/json", Body(1001)), false},
      {"found while it streams", Reply::Raw(200, "application/json", Body(300000)).chunked(),
       false},
      {"exactly the limit", Reply::Raw(200, "application/json", Body(1000)), true},
      {"exactly the limit, streamed", Reply::Raw(200, "application/json", Body(1000)).chunked(),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.enqueueReply("find", c.reply);
    BKTaskPtr task = BKNetworkCommandRunner::runCommandAsync(FindCommand());
    ASSERT_TRUE(AwaitTask(task));
    if (c.fits) {
      ASSERT_FALSE(task->error()) << task->error()->message();
      EXPECT_EQ(ResultOf(task)->resultString(), c.reply.body);
      continue;
    }
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code, 100);
    EXPECT_EQ(task->error()->message(), "The reply is larger than the limit of 1000 bytes.");
    // Not temporary, because retrying would bring the same oversized reply again.
    EXPECT_FALSE(task->error()->isTemporary()) << "the same reply would come again";
  }
  // The client is shared by all tests, so the default limit is restored for the ones that follow.
  client->setMaximumResponseLength(BKNetHTTPClient::kDefaultMaximumResponseLength);
}

}  // namespace
}  // namespace humvolt
