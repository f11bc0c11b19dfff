#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend/internal/transport/BKNetErrors.hpp"
#include "backend/internal/transport/BKNetHTTPClient.hpp"
#include "backend/internal/transport/BKNetJSONRequestOperation.hpp"
#include "backend/internal/transport/BKNetNotificationCenter.hpp"
#include "tests/support/LoopbackBackend.hpp"

namespace humvolt {
namespace {

using Reply = LoopbackBackend::Reply;

// Many operations from several threads through one client queue, some of
// them cancelled, paused and resumed while they run: every one finishes,
// each as it should, and every start is matched by a finish.
TEST(BKNetConcurrencyTest, OperationsFromManyThreadsWithCancelsAndPausesAllFinish) {
  LoopbackBackend::Options options;
  options.keepAlive = true;
  LoopbackBackend server(options);
  server.setRequireSignature(false);
  server.setDefaultReply("fast", Reply::Result(R"({"ok":true})"));
  server.setDefaultReply("slow", Reply::Result(R"({"ok":true})").delayedBy(0.05));
  BKNetHTTPClient client(*BKNetURL::fromString(server.baseURL()));

  std::atomic<int> starts{0}, finishes{0};
  auto& center = BKNetNotificationCenter::defaultCenter();
  auto started = center.addObserver(kBKNetOperationDidStartNotification,
                                    [&](BKNetURLConnectionOperation&) { ++starts; });
  auto finished = center.addObserver(kBKNetOperationDidFinishNotification,
                                     [&](BKNetURLConnectionOperation&) { ++finishes; });

  constexpr int kThreads = 4;
  constexpr int kPerThread = 12;
  std::vector<std::shared_ptr<BKNetJSONRequestOperation>> operations(kThreads * kPerThread);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        int index = t * kPerThread + i;
        auto operation = BKNetJSONRequestOperation::create(BKNetURLRequest(
            *BKNetURL::fromString(server.baseURL() + (index % 2 ? "slow" : "fast"))));
        operations[index] = operation;
        client.enqueueHTTPRequestOperation(operation);
        if (index % 3 == 0) operation->cancel();
        if (index % 5 == 0) {
          operation->pause();
          operation->resume();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  client.operationQueue().waitUntilAllOperationsAreFinished();
  center.removeObserver(started);
  center.removeObserver(finished);

  for (size_t index = 0; index < operations.size(); ++index) {
    const auto& operation = operations[index];
    ASSERT_TRUE(operation->isFinished()) << index;
    if (operation->isCancelled()) {
      if (std::optional<BKError> error = operation->error()) {
        EXPECT_EQ(error->code, kBKNetURLErrorCancelled) << index;
      }
    } else {
      EXPECT_FALSE(operation->error()) << index << " " << BKNetErrors::localizedDescription(*operation->error());
      EXPECT_EQ(operation->responseString(), R"({"result":{"ok":true}})") << index;
    }
  }
  EXPECT_EQ(starts.load(), finishes.load());
}

}  // namespace
}  // namespace humvolt
