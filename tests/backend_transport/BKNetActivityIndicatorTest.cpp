#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "backend/internal/transport/BKNetActivityIndicatorManager.hpp"
#include "backend/internal/transport/BKNetHTTPClient.hpp"
#include "backend/internal/transport/BKNetJSONRequestOperation.hpp"
#include "platform/headless/HeadlessPlatform.hpp"
#include "tests/support/LoopbackBackend.hpp"
#include "tests/support/PumpedMainLoop.hpp"

namespace humvolt {
namespace {

using Reply = LoopbackBackend::Reply;
using Change = RecordingNetworkActivityIndicator::Change;

MATCHER_P2(IsChange, visible, time, "") { return arg.visible == visible && arg.time == time; }

// A headless platform (virtual main-queue clock, recording indicator) and the
// shared manager, enabled.
class BKNetActivityIndicatorTest : public testing::Test {
 protected:
  void SetUp() override {
    platform_.install();
    manager_.setEnabled(true);
    ASSERT_EQ(manager_.activityCount(), 0);
  }
  void TearDown() override {
    manager_.setEnabled(false);
    Platform::install(Platform());
  }

  std::vector<Change> changes() const { return platform_.networkActivity->changes(); }

  // Runs main-queue jobs until `done` holds (operations finish on other
  // threads in real time); false after ten seconds.
  bool pumpUntil(const std::function<bool()>& done) {
    return PumpUntil(*platform_.runLoop, done, 10);
  }

  std::shared_ptr<BKNetJSONRequestOperation> Operation(const std::string& operation) {
    return BKNetJSONRequestOperation::create(
        BKNetURLRequest(*BKNetURL::fromString(server_.baseURL() + operation)));
  }

  HeadlessPlatform platform_{HUMVOLT_RESOURCES_DIR};
  BKNetActivityIndicatorManager& manager_ = BKNetActivityIndicatorManager::sharedManager();
  LoopbackBackend server_;
};

TEST_F(BKNetActivityIndicatorTest, OverlappingOperationsKeepItOnUntilAfterTheLastEnds) {
  server_.setRequireSignature(false);
  server_.enqueueReply("quick", Reply::Result("1"));
  server_.enqueueReply("slow", Reply::Result("2").delayedBy(30));
  auto quick = Operation("quick");
  auto slow = Operation("slow");
  slow->start();
  quick->start();
  quick->waitUntilFinished();
  ASSERT_TRUE(pumpUntil([&] { return server_.requestCount() == 2; }));
  EXPECT_EQ(manager_.activityCount(), 1);
  EXPECT_THAT(changes(), testing::ElementsAre(IsChange(true, 0.0)));

  platform_.runLoop->advanceTo(1.0);  // the slow one still runs: no timer, still on
  EXPECT_TRUE(platform_.networkActivity->isVisible());

  slow->cancel();
  slow->waitUntilFinished();
  EXPECT_EQ(manager_.activityCount(), 0);
  platform_.runLoop->advanceTo(1.169);
  EXPECT_TRUE(platform_.networkActivity->isVisible());
  platform_.runLoop->advanceTo(1.17);
  EXPECT_THAT(changes(), testing::ElementsAre(IsChange(true, 0.0), IsChange(false, 1.17)));
}

TEST_F(BKNetActivityIndicatorTest, ActivityWithinTheDelayKeepsItOn) {
  manager_.incrementActivityCount();
  platform_.runLoop->runUntilIdle();
  manager_.decrementActivityCount();
  platform_.runLoop->advanceTo(0.1);
  manager_.incrementActivityCount();  // the timer is still running
  platform_.runLoop->advanceTo(0.5);
  EXPECT_TRUE(manager_.isNetworkActivityIndicatorVisible());
  manager_.decrementActivityCount();
  platform_.runLoop->advanceTo(1.0);
  EXPECT_THAT(changes(), testing::ElementsAre(IsChange(true, 0.0), IsChange(false, 0.67)));
}

TEST_F(BKNetActivityIndicatorTest, CountNeverDropsBelowZeroAndDisabledShowsNothing) {
  manager_.setEnabled(false);
  manager_.decrementActivityCount();
  EXPECT_EQ(manager_.activityCount(), 0);
  manager_.incrementActivityCount();
  EXPECT_TRUE(manager_.isNetworkActivityIndicatorVisible());
  manager_.decrementActivityCount();
  platform_.runLoop->advanceTo(1.0);
  EXPECT_THAT(changes(), testing::IsEmpty());
}

TEST_F(BKNetActivityIndicatorTest, BatchReportsProgressAndCompletionOnTheMainQueue) {
  server_.setRequireSignature(false);
  server_.setDefaultReply("op", Reply::Result("1"));
  BKNetHTTPClient client(*BKNetURL::fromString(server_.baseURL()));
  std::vector<std::shared_ptr<BKNetHTTPRequestOperation>> operations = {
      Operation("op"), Operation("op"), Operation("op")};
  std::vector<std::pair<size_t, size_t>> progress;
  size_t completed = 0;
  bool onMainThread = true;
  client.enqueueBatchOfHTTPRequestOperations(
      operations,
      [&](size_t finished, size_t total) {
        onMainThread = onMainThread && platform_.runLoop->isMainThread();
        progress.emplace_back(finished, total);
      },
      [&](const std::vector<std::shared_ptr<BKNetHTTPRequestOperation>>& done) {
        onMainThread = onMainThread && platform_.runLoop->isMainThread();
        completed = done.size();
      });
  ASSERT_TRUE(pumpUntil([&] { return completed != 0; }));
  EXPECT_EQ(completed, 3u);
  EXPECT_EQ(progress, (std::vector<std::pair<size_t, size_t>>{{1, 3}, {2, 3}, {3, 3}}));
  EXPECT_TRUE(onMainThread);
  for (const auto& operation : operations) EXPECT_TRUE(operation->isFinished());
}

// Operations start and finish on other threads while the main thread may
// install another platform: the manager must read the installed main queue
// safely (a data race here shows under ThreadSanitizer).
TEST_F(BKNetActivityIndicatorTest, CountingWhileAnotherPlatformIsInstalledIsSafe) {
  std::atomic<bool> done{false};
  std::thread counting([&] {
    for (int i = 0; i < 2000; ++i) {
      manager_.incrementActivityCount();
      manager_.decrementActivityCount();
    }
    done = true;
  });
  while (!done) {
    Platform::install(Platform());
    platform_.install();
  }
  counting.join();
  EXPECT_EQ(manager_.activityCount(), 0);
}

}  // namespace
}  // namespace humvolt
