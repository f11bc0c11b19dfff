// The offline command queue against bkserver: commands queued while the
// server is down wait on disk, then reach it once it is back; a command
// whose reply was lost is resent with its uuid and applied only once.
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "backend/internal/BKCommandCache.hpp"
#include "tests/server/ClientFixture.hpp"
#include "tests/support/Eventually.hpp"

namespace humvolt::bkserver {
namespace {

using nlohmann::json;

// Polls `condition` for up to `seconds`.

// A queue of its own over a temp directory, waiting a few milliseconds
// after a connection failure and retrying for as long as the test runs.
class OfflineQueueIntegrationTest : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    cache_ = BKCommandCache::create(queueDir_.path() + "/Command Cache", nullptr);
    cache_->setTimeoutRetryWaitSeconds(0.02f);
    // A pass that runs out of retries waits for the next connectivity
    // change: enough of them for every cut-off reply below.
    cache_->setTimeoutMaxRetries(1000);
    cache_->resume();
  }
  void TearDown() override {
    cache_->pause();
    ClientFixture::TearDown();
  }

  TempDir queueDir_;
  std::shared_ptr<BKCommandCache> cache_;
};

TEST_F(OfflineQueueIntegrationTest, CommandsQueuedWhileTheServerIsDownAreEachAppliedOnce) {
  std::string counter = stored("Counter", {{"n", 0}});
  server_->stop();

  // The host looks reachable, but nothing answers: every send fails to
  // connect and the commands stay queued.
  cache_->setConnected(true);
  constexpr int kNotes = 6;
  constexpr int kIncrements = 6;
  std::vector<BKTaskPtr> tasks;
  for (int i = 0; i < kNotes; ++i) {
    tasks.push_back(cache_->runEventuallyAsync(
        Command("create", R"({"classname":"Note","data":{"m":)" + std::to_string(i) + "}}"),
        nullptr));
  }
  for (int i = 0; i < kIncrements; ++i) {
    tasks.push_back(cache_->runEventuallyAsync(
        Command("update", R"({"classname":"Counter","data":{"objectId":")" + counter +
                              R"(","n":{"__op":"Increment","amount":1}}})"),
        nullptr));
  }
  cache_->waitForPendingWrites();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(cache_->pendingCount(), kNotes + kIncrements);
  for (const BKTaskPtr& task : tasks) EXPECT_FALSE(task->isCompleted());

  // Back, but cutting off replies after running their commands: the queue
  // resends those, with the uuid each was first written with.
  startServer("reset:0.4", 7);
  useServer();
  // Having run out of retries, the queue waits for the reachability source
  // to report the host again.
  cache_->setConnected(false);
  cache_->setConnected(true);
  ASSERT_TRUE(Eventually([&] { return cache_->pendingCount() == 0; }, 60));
  for (const BKTaskPtr& task : tasks) {
    std::string outcome = Outcome(task);
    EXPECT_EQ(outcome.rfind("{\"result\"", 0), 0u) << outcome;
  }
  std::map<int, int> notes;
  for (const json& note : everything("Note")) notes[note["m"].get<int>()]++;
  EXPECT_EQ(notes.size(), static_cast<size_t>(kNotes));
  for (const auto& [m, count] : notes) EXPECT_EQ(count, 1) << m;
  EXPECT_EQ(everything("Counter").at(0)["n"], kIncrements);
  {
    std::lock_guard<std::mutex> hold(logLock_);
    EXPECT_GT(log_.size(), static_cast<size_t>(1 + kNotes + kIncrements)) << "no reply was cut";
  }
}

}  // namespace
}  // namespace humvolt::bkserver
